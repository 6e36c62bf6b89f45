#include "platform/atomic_file.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <new>
#include <system_error>

#include "platform/input_file.h"

void (*g_atomic_write_pause)() = nullptr;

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

// While alive: the cleanup signals remove the armed temporary file before
// they end the process, and SIGXFSZ is ignored.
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

  // Creates the temporary file from `pattern` (the one mkstemp of the
  // programs) and arms the cleanup for it, with no signal in between. The
  // descriptor, or -1 with errno set.
  int Create(std::string& pattern) {
    if (pattern.size() > PATH_MAX) {
      errno = ENAMETOOLONG;
      return -1;
    }
    sigset_t old;
    pthread_sigmask(SIG_BLOCK, &signals_, &old);
    const int fd = mkstemp(pattern.data());
    const int saved = errno;
    if (fd >= 0) {
      std::memcpy(g_temporary, pattern.c_str(), pattern.size() + 1);
      g_temporary_armed = 1;
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = saved;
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

// A writer's failure as the write reports it: "cannot be written" where
// it says nothing more.
Status WriterFailure(const Status& s) {
  return s.message().empty() ? Status::Io("cannot be written") : s;
}

}  // namespace

Status WriteFileAtomically(const std::string& path, const FileWriter& write) try {
  // An existing file must be an ordinary file we may write: a read-only
  // one stays as it is. The mode bits are looked at too, because access()
  // lets a privileged user write anything.
  mode_t mode = NewFileMode();
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return Status::Io("is not an ordinary file");
    if (access(path.c_str(), W_OK) != 0 || (st.st_mode & 0222) == 0)
      return Status::Io("is read-only");
    mode = st.st_mode & 07777;
  } else if (errno != ENOENT) {
    return Status::Io(std::strerror(errno));
  }

  // .NAME.XXXXXX beside the file, so that the rename stays in its folder.
  const std::size_t slash = path.rfind('/');
  const std::size_t name_at = slash == std::string::npos ? 0 : slash + 1;
  std::string temporary = path.substr(0, name_at) + "." + path.substr(name_at) + ".XXXXXX";
  TemporaryFileGuard guard;
  const int fd = guard.Create(temporary);
  if (fd < 0) return Status::Io(std::strerror(errno));
  auto discard = [&](const Status& why) {
    unlink(temporary.c_str());
    guard.Disarm();
    return why;
  };
  if (fchmod(fd, mode) != 0) {
    const Status why = Status::Io(std::strerror(errno));
    close(fd);
    return discard(why);
  }
  std::FILE* file = fdopen(fd, "wb");
  if (file == nullptr) {
    const Status why = Status::Io(std::strerror(errno));
    close(fd);
    return discard(why);
  }
  Status why;
  try {
    why = write(file);
  } catch (...) {  // nothing is left behind, whatever the writer throws
    std::fclose(file);
    unlink(temporary.c_str());
    guard.Disarm();
    throw;
  }
  if (why.ok() && (std::fflush(file) != 0 || std::ferror(file) != 0)) {
    why = Status::Io(std::strerror(errno));
  }
  if (g_atomic_write_pause != nullptr) g_atomic_write_pause();
  if (why.ok() && fsync(fileno(file)) != 0) why = Status::Io(std::strerror(errno));
  if (std::fclose(file) != 0 && why.ok()) why = Status::Io(std::strerror(errno));
  if (!why.ok()) return discard(WriterFailure(why));
  if (rename(temporary.c_str(), path.c_str()) != 0) {
    return discard(Status::Io(std::strerror(errno)));
  }
  guard.Disarm();
  return {};
} catch (const std::bad_alloc&) {
  return Status::NoMemory("no memory to write it");
}

namespace {

FileWriter BytesWriter(std::span<const std::uint8_t> bytes) {
  return [bytes](std::FILE* file) {
    if (std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size()) return Status();
    return Status::Io(std::strerror(errno));
  };
}

std::span<const std::uint8_t> TextBytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// `write` into the open `file`, flushed; the first failure's reason.
Status WriteInPlace(std::FILE* file, const FileWriter& write) {
  if (const Status why = write(file); !why.ok()) return WriterFailure(why);
  if (std::fflush(file) != 0 || std::ferror(file) != 0) return Status::Io(std::strerror(errno));
  return {};
}

}  // namespace

Status WriteFileAtomically(const std::string& path, std::span<const std::uint8_t> bytes) {
  return WriteFileAtomically(path, BytesWriter(bytes));
}

Status WriteFileAtomically(const std::string& path, std::string_view text) {
  return WriteFileAtomically(path, TextBytes(text));
}

namespace {

// Whether `path` names one of the process's open files (/dev/stdout,
// /dev/fd/1, /proc/self/fd/1): its folder is in /proc, or a link on the way
// to it names a file there. Replacing such a name would replace the link
// (as root, /dev/stdout itself), so it is written as it is.
bool NamesAnOpenFile(std::string path) {
  for (int links = 0; links < 40; ++links) {
    std::error_code ec;
    const std::filesystem::path folder =
        std::filesystem::canonical(std::filesystem::absolute(path).parent_path(), ec);
    if (!ec && (folder == "/proc" || folder.string().starts_with("/proc/"))) return true;
    char target[PATH_MAX + 1];
    const ssize_t n = readlink(path.c_str(), target, PATH_MAX);
    if (n <= 0) return false;
    const std::string link(target, static_cast<std::size_t>(n));
    path = link[0] == '/' ? link : (std::filesystem::path(path).parent_path() / link).string();
  }
  return false;
}

}  // namespace

bool WrittenInPlace(const std::string& path) {
  struct stat st;
  if (path == kStandardStream) return true;
  if (stat(path.c_str(), &st) != 0) return false;
  return (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) || NamesAnOpenFile(path);
}

void StartWriteback(std::FILE* file) {
  if (std::fflush(file) == 0) sync_file_range(fileno(file), 0, 0, SYNC_FILE_RANGE_WRITE);
}

Status WriteOutput(const std::string& path, const FileWriter& write) try {
  if (!WrittenInPlace(path)) return WriteFileAtomically(path, write);
  if (path == kStandardStream) return WriteInPlace(stdout, write);
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return Status::Io(std::strerror(errno));
  Status written = WriteInPlace(file, write);
  if (std::fclose(file) != 0 && written.ok()) return Status::Io(std::strerror(errno));
  return written;
} catch (const std::bad_alloc&) {
  return Status::NoMemory("no memory to write it");
}

Status WriteOutput(const std::string& path, std::span<const std::uint8_t> bytes) {
  return WriteOutput(path, BytesWriter(bytes));
}

Status WriteOutput(const std::string& path, std::string_view text) {
  return WriteOutput(path, TextBytes(text));
}
