#include "platform/driver_file.h"

#include <charconv>

namespace {

std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

bool ParseInt(std::string_view field, int lo, int hi, int* out) {
  int value = 0;
  auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
  if (ec != std::errc() || end != field.data() + field.size()) return false;
  if (value < lo || value > hi) return false;
  *out = value;
  return true;
}

}  // namespace

bool ParseDriverFile(std::string_view text, DriverFile* out) {
  out->name.clear();
  out->modes.clear();
  bool have_name = false;
  while (!text.empty()) {
    size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = line.substr(0, line.find('#'));  // a comment runs to the line's end
    std::vector<std::string_view> f = Fields(line);
    if (f.empty()) continue;
    if (f[0] == "driver") {
      if (have_name || f.size() != 2) return false;
      out->name = std::string(f[1]);
      have_name = true;
    } else if (f[0] == "mode") {
      DriverMode m{};
      if (f.size() != 4 || !ParseInt(f[1], 0, 255, &m.number) ||
          !ParseInt(f[2], 1, 4096, &m.width) || !ParseInt(f[3], 1, 4096, &m.height)) {
        return false;
      }
      if (FindDriverMode(*out, m.number) != nullptr) return false;
      out->modes.push_back(m);
    } else {
      return false;
    }
  }
  return have_name;
}

const DriverMode* FindDriverMode(const DriverFile& file, int number) {
  for (const DriverMode& m : file.modes) {
    if (m.number == number) return &m;
  }
  return nullptr;
}
