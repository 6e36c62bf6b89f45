#include "codebook/codebook_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

std::vector<std::uint8_t> CodebookBytes(std::span<const Neuronio> W) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(2 + 20 * W.size());
  const auto n = static_cast<std::uint16_t>(W.size());
  bytes.push_back(static_cast<std::uint8_t>(n & 0xFF));
  bytes.push_back(static_cast<std::uint8_t>(n >> 8));
  for (const Neuronio& neuronio : W) {
    for (float v : neuronio) {
      const auto b = std::bit_cast<std::uint32_t>(v);
      for (int s = 0; s < 32; s += 8) bytes.push_back(static_cast<std::uint8_t>(b >> s));
    }
  }
  return bytes;
}

namespace {

// The mode a newly created file gets: 0666 less the umask.
mode_t ModoNovo() {
  const mode_t mascara = umask(0);
  umask(mascara);
  return 0666 & ~mascara;
}

bool EscreveTudo(int fd, const std::vector<std::uint8_t>& bytes) {
  std::size_t feito = 0;
  while (feito < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + feito, bytes.size() - feito);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    feito += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

bool GravaCodebook(const std::string& path, std::span<const Neuronio> W) {
  if (W.size() > 0xFFFF) return false;
  // An existing file must be an ordinary file we may write: a read-only
  // codebook stays as it is. The mode bits are looked at too, because
  // access() lets a privileged user write anything.
  mode_t modo = ModoNovo();
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return false;
    if (access(path.c_str(), W_OK) != 0 || (st.st_mode & 0222) == 0) return false;
    modo = st.st_mode & 07777;
  } else if (errno != ENOENT) {
    return false;
  }

  const std::size_t barra = path.rfind('/');
  const std::string pasta = barra == std::string::npos ? "" : path.substr(0, barra + 1);
  std::string temporario = pasta + ".teste.cod.XXXXXX";
  const int fd = mkstemp(temporario.data());
  if (fd < 0) return false;
  const bool escrito = fchmod(fd, modo) == 0 && EscreveTudo(fd, CodebookBytes(W)) && fsync(fd) == 0;
  const bool fechado = close(fd) == 0;
  if (!escrito || !fechado || rename(temporario.c_str(), path.c_str()) != 0) {
    unlink(temporario.c_str());
    return false;
  }
  return true;
}
