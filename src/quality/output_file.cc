/*
 * Replaces a file by filling a temporary one, syncing it and renaming it over the target. The
 * constructor reserves the name, the caller writes and closes its own handle, and Commit then
 * publishes the result. Until Commit succeeds, the destructor still unlinks the temporary file.
 */
#include "quality/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

OutputFile::OutputFile(const std::string& path) : path_(path) {
  const std::size_t slash = path.rfind('/');
  const std::size_t name_at = slash == std::string::npos ? 0 : slash + 1;
  // "out/a.png" becomes "out/.a.png.XXXXXX": rename cannot cross filesystems, so the folder is
  // kept.
  std::string pattern = path.substr(0, name_at) + "." + path.substr(name_at) + ".XXXXXX";
  const int fd = mkstemp(pattern.data());
  if (fd < 0) {
    error_ = std::strerror(errno);
    return;
  }
  // An ordinary file's mode: 0666 less the umask.
  const mode_t mask = umask(0);
  umask(mask);
  // mkstemp creates the file as 0600, a mode the rename would carry over to the final path.
  fchmod(fd, 0666 & ~mask);
  close(fd);
  temporary_ = pattern;
}

OutputFile::~OutputFile() {
  if (!committed_ && !temporary_.empty()) unlink(temporary_.c_str());
}

bool OutputFile::Commit() {
  if (temporary_.empty()) return false;
  const int fd = open(temporary_.c_str(), O_RDONLY);
  const bool synced = fd >= 0 && fsync(fd) == 0;
  if (fd >= 0) close(fd);
  if (!synced || std::rename(temporary_.c_str(), path_.c_str()) != 0) {
    error_ = std::strerror(errno);
    return false;
  }
  committed_ = true;
  return true;
}

bool WriteFileAtomically(const std::string& path, const std::string& bytes, std::string* error) {
  OutputFile out(path);
  if (out.temporary().empty()) {
    *error = out.error();
    return false;
  }
  std::FILE* f = std::fopen(out.temporary().c_str(), "wb");
  if (f == nullptr) {
    *error = std::strerror(errno);
    return false;
  }
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // Kept because fclose may change errno.
  const int write_errno = errno;
  // Closing pushes out stdio's buffer, so it must precede Commit's fsync.
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed) {
    *error = std::strerror(written ? errno : write_errno);
    return false;
  }
  if (!out.Commit()) {
    *error = out.error();
    return false;
  }
  return true;
}
