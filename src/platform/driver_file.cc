/*
 * Turns the text of a driver file into a name and a list of modes, and decides whether that file
 * may serve the driver asked for. ReadDriverFile loads a bounded number of bytes and passes them
 * to ParseDriverFile, then checks the name and the fixed sizes. The parser cuts text into lines
 * and lines into fields, and gives up at the first line it cannot accept, so a refusal can leave
 * the result half filled.
 */
#include "platform/driver_file.h"

#include <charconv>
#include <cstdio>

namespace {

// The views point into the caller's text and are usable only while it lives. A blank line gives an
// empty list.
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

// The whole field must be the number: "640x" stops at the x and is refused, as are "+2" and a
// value too large for int. *out is written only on success.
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
    // The last line may lack a newline. Without the npos case, eol + 1 would wrap to 0 and the
    // loop would never end.
    text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
    // Left in place, the CR would join the last field, and "480\r" is no number.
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
      // A second line for the same number is refused even when the sizes agree.
      if (FindDriverMode(*out, m.number) != nullptr) return false;
      out->modes.push_back(m);
    } else {
      return false;
    }
  }
  // Modes are optional, and may come before the driver line.
  return have_name;
}

// The pointer leads into file.modes, so it dangles once that vector grows or is cleared.
const DriverMode* FindDriverMode(const DriverFile& file, int number) {
  for (const DriverMode& m : file.modes) {
    if (m.number == number) return &m;
  }
  return nullptr;
}

namespace {

// A real driver file is a few hundred bytes; one longer than this is no
// driver file (and a link to /dev/zero is not read for ever).
constexpr std::size_t kMaxDriverFileBytes = 4096;

// Modes whose size the driver itself fixes: a driver file cannot change them.
struct FixedMode {
  const char* driver;
  int number, width, height;
};
constexpr FixedMode kFixedModes[] = {{"SVGA256", 2, 640, 480}};

}  // namespace

DriverFileRead ReadDriverFile(const std::string& path, const std::string& name, DriverFile* file) {
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) return DriverFileRead::kMissing;
  // One byte over the limit: reading 4097 bytes proves the file too long, while exactly 4096 still
  // passes.
  std::string text(kMaxDriverFileBytes + 1, '\0');
  const std::size_t got = std::fread(text.data(), 1, text.size(), in);
  const bool failed = std::ferror(in) != 0;
  std::fclose(in);
  if (failed || got > kMaxDriverFileBytes) return DriverFileRead::kInvalid;
  text.resize(got);
  if (!ParseDriverFile(text, file) || file->name != name) return DriverFileRead::kInvalid;
  for (const FixedMode& f : kFixedModes) {
    const DriverMode* m = FindDriverMode(*file, f.number);
    // Leaving the mode out is allowed; "mode 2 800 600" under SVGA256 is not.
    if (name == f.driver && m != nullptr && (m->width != f.width || m->height != f.height)) {
      return DriverFileRead::kInvalid;
    }
  }
  return DriverFileRead::kOk;
}
