#include "codebook/codebook_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

std::vector<std::uint8_t> CodebookBytes(std::span<const Neuron> W) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(2 + 20 * W.size());
  const auto n = static_cast<std::uint16_t>(W.size());
  bytes.push_back(static_cast<std::uint8_t>(n & 0xFF));
  bytes.push_back(static_cast<std::uint8_t>(n >> 8));
  for (const Neuron& neuron : W) {
    for (float v : neuron) {
      const auto b = std::bit_cast<std::uint32_t>(v);
      for (int s = 0; s < 32; s += 8) bytes.push_back(static_cast<std::uint8_t>(b >> s));
    }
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
  if (W.size() > 0xFFFF) return false;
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

  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string temporary = folder + ".teste.cod.XXXXXX";
  const int fd = mkstemp(temporary.data());
  if (fd < 0) return false;
  const bool written = fchmod(fd, mode) == 0 && WriteAll(fd, CodebookBytes(W)) && fsync(fd) == 0;
  const bool closed = close(fd) == 0;
  if (!written || !closed || rename(temporary.c_str(), path.c_str()) != 0) {
    unlink(temporary.c_str());
    return false;
  }
  return true;
}
