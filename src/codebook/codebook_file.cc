#include "codebook/codebook_file.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>

#include "codebook/codebook_file_internal.h"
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

void (*g_write_codebook_pause)() = nullptr;

namespace {

// The temporary file that a signal must not leave behind, while it exists.
// Written only with the signals below blocked; read by their handler.
char g_temporary[PATH_MAX + 1];
volatile sig_atomic_t g_temporary_armed = 0;
constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void RemoveTemporaryAndReraise(int sig) {
  if (g_temporary_armed) unlink(g_temporary);
  signal(sig, SIG_DFL);
  raise(sig);  // delivered as the handler returns: the run ends as it would have
}

// While alive: SIGINT, SIGTERM and SIGHUP (where they are not ignored)
// remove the armed temporary file before they end the process, and SIGXFSZ
// is ignored, so that a write past the file size limit fails (EFBIG) and
// takes the ordinary failure path instead of killing the process.
class TemporaryFileGuard {
 public:
  TemporaryFileGuard() {
    sigemptyset(&signals_);
    for (int sig : kCleanupSignals) sigaddset(&signals_, sig);
    struct sigaction cleanup {};
    cleanup.sa_handler = RemoveTemporaryAndReraise;
    cleanup.sa_mask = signals_;
    for (std::size_t i = 0; i < std::size(kCleanupSignals); ++i) {
      sigaction(kCleanupSignals[i], nullptr, &old_[i]);
      if (old_[i].sa_handler != SIG_IGN) sigaction(kCleanupSignals[i], &cleanup, nullptr);
    }
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &old_xfsz_);
  }
  ~TemporaryFileGuard() {
    Disarm();
    for (std::size_t i = 0; i < std::size(kCleanupSignals); ++i) {
      sigaction(kCleanupSignals[i], &old_[i], nullptr);
    }
    sigaction(SIGXFSZ, &old_xfsz_, nullptr);
  }
  TemporaryFileGuard(const TemporaryFileGuard&) = delete;
  TemporaryFileGuard& operator=(const TemporaryFileGuard&) = delete;

  // Creates the temporary file from `pattern` (mkstemp) and arms the
  // cleanup for it, with no signal in between. The descriptor, or -1.
  int Create(std::string& pattern) {
    if (pattern.size() > PATH_MAX) return -1;
    sigset_t old;
    pthread_sigmask(SIG_BLOCK, &signals_, &old);
    const int fd = mkstemp(pattern.data());
    if (fd >= 0) {
      std::memcpy(g_temporary, pattern.c_str(), pattern.size() + 1);
      g_temporary_armed = 1;
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return fd;
  }
  // The temporary file is gone (renamed or removed): nothing to clean up.
  void Disarm() { g_temporary_armed = 0; }

 private:
  sigset_t signals_;
  struct sigaction old_[std::size(kCleanupSignals)];
  struct sigaction old_xfsz_;
};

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

bool WriteCodebook(const std::string& path, std::span<const Neuron> W) try {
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
  TemporaryFileGuard guard;
  const int fd = guard.Create(temporary);
  if (fd < 0) return false;
  bool written = fchmod(fd, mode) == 0 && WriteAll(fd, bytes);
  if (g_write_codebook_pause != nullptr) g_write_codebook_pause();
  written = written && fsync(fd) == 0;
  const bool closed = close(fd) == 0;
  if (!written || !closed || rename(temporary.c_str(), path.c_str()) != 0) {
    unlink(temporary.c_str());
    guard.Disarm();
    return false;
  }
  guard.Disarm();
  return true;
} catch (const std::bad_alloc&) {
  return false;  // nothing was created
}
