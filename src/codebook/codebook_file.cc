#include "codebook/codebook_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/little_endian.h"

std::vector<std::uint8_t> CodebookBytes(std::span<const Neuron> W) {
  std::vector<std::uint8_t> bytes;
  if (W.size() > kMaxCodebookNeurons) return bytes;
  bytes.reserve(2 + 20 * W.size());
  PutFixed16(&bytes, static_cast<std::uint16_t>(W.size()));
  for (const Neuron& neuron : W) {
    for (float v : neuron) PutFixed32(&bytes, std::bit_cast<std::uint32_t>(v));
  }
  return bytes;
}

namespace {

// The mode a newly created file gets: 0666 less the umask.
mode_t NewFileMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

bool WriteAll(int fd, const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

bool WriteCodebook(const std::string& path, std::span<const Neuron> W) {
  const std::vector<std::uint8_t> bytes = CodebookBytes(W);
  if (bytes.empty()) return false;
  // An existing file must be an ordinary file we may write: a read-only
  // codebook stays as it is. The mode bits are looked at too, because
  // access() lets a privileged user write anything.
  mode_t mode = NewFileMode();
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return false;
    if (access(path.c_str(), W_OK) != 0 || (st.st_mode & 0222) == 0) return false;
    mode = st.st_mode & 07777;
  } else if (errno != ENOENT) {
    return false;
  }

  // .NAME.XXXXXX beside the file, so that the rename stays in its folder.
  const std::size_t slash = path.rfind('/');
  const std::size_t name_at = slash == std::string::npos ? 0 : slash + 1;
  std::string temporary = path.substr(0, name_at) + "." + path.substr(name_at) + ".XXXXXX";
  const int fd = mkstemp(temporary.data());
  if (fd < 0) return false;
  const bool written = fchmod(fd, mode) == 0 && WriteAll(fd, bytes) && fsync(fd) == 0;
  const bool closed = close(fd) == 0;
  if (!written || !closed || rename(temporary.c_str(), path.c_str()) != 0) {
    unlink(temporary.c_str());
    return false;
  }
  return true;
}
