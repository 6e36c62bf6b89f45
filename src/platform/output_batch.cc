#include "platform/output_batch.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/atomic_file.h"

Status CanReplace(const std::string& path) {
  if (WrittenInPlace(path)) return {};
  std::error_code ec;
  const std::filesystem::file_status s = std::filesystem::status(path, ec);
  if (!std::filesystem::exists(s)) return {};
  if (std::filesystem::is_directory(s)) return Status::Io(std::strerror(EISDIR));
  if (!std::filesystem::is_regular_file(s)) return Status::Io("not an ordinary file");
  if (access(path.c_str(), W_OK) != 0) return Status::Io(std::strerror(errno));
  if (access(path.c_str(), R_OK) != 0) return Status::Io(kCannotPutBack);
  return {};
}

namespace {

// The bytes of the file at `path` into *bytes, or none when nothing is
// there; false when a file is there that cannot be read to its end.
bool ReadBefore(const std::string& path, std::optional<std::string>* bytes) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;
  std::string text;
  char buffer[1 << 16];
  ssize_t got = 0;
  while ((got = read(fd, buffer, sizeof buffer)) != 0) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  close(fd);
  if (got < 0) return false;
  bytes->emplace(std::move(text));
  return true;
}

}  // namespace

OutputBatch::~OutputBatch() {
  // The last written first, so that a path written twice ends as it began.
  for (auto it = written_.rbegin(); it != written_.rend(); ++it) {
    if (it->second.has_value()) {
      // Nothing more can be done where putting it back fails.
      static_cast<void>(WriteFileAtomically(it->first, std::string_view(*it->second)));
    } else {
      std::error_code ec;
      std::filesystem::remove(it->first, ec);
    }
  }
}

Status OutputBatch::Write(const std::string& path, const std::function<Status()>& write) {
  if (Status s = CanReplace(path); !s.ok()) return s;
  if (WrittenInPlace(path)) return write();
  // A file the batch could not put back is never replaced.
  std::optional<std::string> before;
  if (!ReadBefore(path, &before)) return Status::Io(kCannotPutBack);
  if (Status s = write(); !s.ok()) return s;  // the file is as it was
  written_.emplace_back(path, std::move(before));
  return {};
}
