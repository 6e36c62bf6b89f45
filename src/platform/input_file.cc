#include "platform/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "platform/file_kind.h"

namespace {

// An input that can be read only once, and every byte read of it so far.
struct KeptInput {
  std::mutex mutex;
  int fd = -1;
  std::vector<char> bytes;
  bool ended = false;
  int failure = 0;  // errno of a read that failed; it is not tried again

  // Reads on until `size` bytes are kept or the input ends; `whole` reads
  // to the end. False, with errno, when a read fails. Holds `mutex`.
  bool Fill(std::size_t size, bool whole) {
    while (!ended && (whole || bytes.size() < size)) {
      if (failure != 0) break;
      constexpr std::size_t kReadBytes = 1 << 16;  // asked of read() at a time
      const std::size_t at = bytes.size();
      try {
        bytes.resize(at + kReadBytes);
      } catch (const std::bad_alloc&) {
        bytes.resize(at);
        failure = ENOMEM;
        break;
      }
      ssize_t got;
      do {
        got = read(fd, bytes.data() + at, kReadBytes);
      } while (got < 0 && errno == EINTR);
      bytes.resize(at + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
      if (got < 0) failure = errno;
      if (got == 0) ended = true;
    }
    if (failure != 0 && !ended && (whole || bytes.size() < size)) {
      errno = failure;
      return false;
    }
    return true;
  }
};

// One opening of a kept input: where it reads.
struct Reading {
  KeptInput* input;
  off64_t at = 0;
};

ssize_t ReadKept(void* cookie, char* buffer, std::size_t size) {
  auto* r = static_cast<Reading*>(cookie);
  std::lock_guard lock(r->input->mutex);
  const auto at = static_cast<std::size_t>(r->at);
  // What is kept already is served first, so that a pipe is not waited on
  // for more than the reader needs.
  if (r->input->bytes.size() <= at && !r->input->Fill(at + 1, false)) return -1;
  const std::size_t kept = r->input->bytes.size();
  const std::size_t n = at < kept ? std::min(size, kept - at) : 0;
  std::memcpy(buffer, r->input->bytes.data() + at, n);
  r->at += static_cast<off64_t>(n);
  return static_cast<ssize_t>(n);
}

int SeekKept(void* cookie, off64_t* offset, int whence) {
  auto* r = static_cast<Reading*>(cookie);
  std::lock_guard lock(r->input->mutex);
  off64_t base = 0;
  if (whence == SEEK_CUR) base = r->at;
  if (whence == SEEK_END) {
    if (!r->input->Fill(0, true)) return -1;
    base = static_cast<off64_t>(r->input->bytes.size());
  }
  if (base + *offset < 0) {
    errno = EINVAL;
    return -1;
  }
  r->at = base + *offset;
  *offset = r->at;
  return 0;
}

int CloseKept(void* cookie) {
  delete static_cast<Reading*>(cookie);
  return 0;
}

// The kept inputs by path, for the rest of the run.
std::mutex g_kept_mutex;
std::map<std::string, std::unique_ptr<KeptInput>>& Kept() {
  static auto* kept = new std::map<std::string, std::unique_ptr<KeptInput>>;
  return *kept;
}

// The kept input at `path`, opened on its first use; null, with errno,
// when it cannot be opened.
KeptInput* KeptAt(const std::string& path) {
  std::lock_guard lock(g_kept_mutex);
  auto& kept = Kept();
  if (auto it = kept.find(path); it != kept.end()) return it->second.get();
  int fd = STDIN_FILENO;
  if (path != kStandardStream) {
    do {
      fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return nullptr;
  }
  auto input = std::make_unique<KeptInput>();
  input->fd = fd;
  return kept.emplace(path, std::move(input)).first->second.get();
}

}  // namespace

InputFile::~InputFile() {
  if (file_ != nullptr) std::fclose(file_);
}

Status OpenInput(const std::string& path, InputFile* input) {
  if (IsFolder(path)) return Status::Io(kFolder);
  struct stat st;
  const bool read_once = path == kStandardStream || (stat(path.c_str(), &st) == 0 &&
                                                     !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode));
  if (!read_once) {
    input->file_ = std::fopen(path.c_str(), "rb");
    if (input->file_ == nullptr) return Status::Io(std::strerror(errno));
    return {};
  }
  KeptInput* kept = KeptAt(path);
  if (kept == nullptr) return Status::Io(std::strerror(errno));
  auto* reading = new Reading{kept};
  input->file_ = fopencookie(reading, "rb", {ReadKept, nullptr, SeekKept, CloseKept});
  if (input->file_ == nullptr) {
    delete reading;
    return Status::Io(std::strerror(errno));
  }
  input->kept_ = true;
  return {};
}
