#include "platform/output_batch.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "platform/atomic_file.h"
#include "platform/input_file.h"

bool CanReplace(const std::string& path, std::string* error) {
  if (path == kStandardStream) {
    *error = "standard output cannot be taken back: name a file";
    return false;
  }
  std::error_code ec;
  const std::filesystem::file_status s = std::filesystem::status(path, ec);
  if (!std::filesystem::exists(s)) return true;
  if (std::filesystem::is_directory(s)) {
    *error = std::strerror(EISDIR);
    return false;
  }
  if (!std::filesystem::is_regular_file(s)) {
    *error = "not an ordinary file";
    return false;
  }
  if (access(path.c_str(), W_OK) != 0) {
    *error = std::strerror(errno);
    return false;
  }
  return true;
}

OutputBatch::~OutputBatch() {
  // The last written first, so that a path written twice ends as it began.
  for (auto it = written_.rbegin(); it != written_.rend(); ++it) {
    std::string ignored;
    if (it->second.has_value()) {
      WriteFileAtomically(it->first, std::string_view(*it->second), &ignored);
    } else {
      std::error_code ec;
      std::filesystem::remove(it->first, ec);
    }
  }
}

bool OutputBatch::Write(const std::string& path,
                        const std::function<bool(std::string* error)>& write, std::string* error) {
  if (!CanReplace(path, error)) return false;
  std::optional<std::string> before;
  if (std::ifstream in(path, std::ios::binary); in) {
    before.emplace(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) {
      *error = "cannot be read to keep it safe";
      return false;
    }
  }
  if (!write(error)) return false;  // the file is as it was
  written_.emplace_back(path, std::move(before));
  return true;
}
