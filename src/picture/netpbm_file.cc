#include "picture/netpbm_file.h"

// clang-format off
#include <csetjmp>
#include <netpbm/pam.h>
#include <netpbm/pgm.h>
// clang-format on

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/parallel.h"

namespace {

// libnetpbm keeps its error handling (where it jumps, whom it tells) in
// globals: its calls take turns under this lock, each with its own jump.
std::mutex g_netpbm;
std::string g_message;  // the last error's text, under g_netpbm

void KeepMessage(const char* message) { g_message = message; }
void DropMessage(const char*) {}

// Sets libnetpbm's handlers, once; under g_netpbm.
void StartNetpbm() {
  static bool started = false;
  if (started) return;
  started = true;
  pm_init("cbtool", 0);
  pm_setusererrormsgfn(KeepMessage);
  pm_setusermessagefn(DropMessage);
}

// Runs `call`, which calls libnetpbm only (no object of its own to
// destroy), with the library's errors caught: a Status of `kind` saying
// `what` and libnetpbm's reason when it fails.
template <typename Call>
Status NetpbmCall(Status (*kind)(std::string), const char* what, Call call) {
  std::lock_guard lock(g_netpbm);
  StartNetpbm();
  std::jmp_buf jump;
  std::jmp_buf* before = nullptr;
  pm_setjmpbufsave(&jump, &before);
  if (setjmp(jump) != 0) {
    pm_setjmpbuf(before);
    return kind(std::string(what) + " (" + g_message + ")");
  }
  call();
  pm_setjmpbuf(before);
  return {};
}

// The struct pam as far as this reader knows it (libnetpbm's
// PAM_STRUCT_SIZE(tuple_type), whose casts the build refuses).
constexpr int kPamSize =
    static_cast<int>(offsetof(struct pam, tuple_type) + sizeof(pam::tuple_type));

// A sample of 0 .. maxval as 8 bits.
std::uint8_t To8Bit(sample v, sample maxval) {
  if (v > maxval) v = maxval;
  if (maxval == 255) return static_cast<std::uint8_t>(v);
  if (maxval == 65535) return static_cast<std::uint8_t>(v >> 8);
  return static_cast<std::uint8_t>((v * 255 + maxval / 2) / maxval);
}

// The raster of a raw PGM of maxval 255, width x height bytes from where
// `file` stands, read by bands of kNetpbmReadBand rows on sink.RowThreads()
// threads (pread: the stream's own position is left as it is) and handed
// on a row at a time. Nothing (no row handed on) when `file` is not an
// ordinary file holding the whole raster; otherwise ok, or kIo when a
// read fails.
std::optional<Status> ReadRawGreyBands(std::FILE* file, int width, int height, PictureSink& sink) {
  const int fd = fileno(file);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const long start = std::ftell(file);
  const auto row_bytes = static_cast<std::size_t>(width);
  const auto rows = static_cast<std::size_t>(height);
  if (start < 0 || st.st_size < start || row_bytes > SIZE_MAX / rows ||
      static_cast<std::uintmax_t>(st.st_size - start) < row_bytes * rows) {
    return std::nullopt;
  }
  const std::size_t bands = (rows + kNetpbmReadBand - 1) / kNetpbmReadBand;
  std::atomic<int> error = 0;
  ParallelFor(bands, sink.RowThreads(), [&](std::size_t band) {
    const std::size_t y0 = band * kNetpbmReadBand;
    const std::size_t y1 = std::min(rows, y0 + kNetpbmReadBand);
    std::vector<std::uint8_t> bytes;
    try {
      bytes.resize((y1 - y0) * row_bytes);
    } catch (const std::bad_alloc&) {
      error = ENOMEM;
      return;
    }
    std::size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t n = pread(fd, bytes.data() + got, bytes.size() - got,
                              static_cast<off_t>(start + static_cast<long>(y0 * row_bytes + got)));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error = n < 0 ? errno : EIO;
        return;
      }
      got += static_cast<std::size_t>(n);
    }
    for (std::size_t y = y0; y < y1; ++y) {
      sink.Row({static_cast<int>(y), 0, 1, width, nullptr, bytes.data() + (y - y0) * row_bytes});
    }
  });
  if (error != 0) return Status::Io(std::strerror(error));
  return Status();
}

// A row libnetpbm allocated, freed when it goes out of scope.
struct FreedRow {
  void* row;
  ~FreedRow() { pm_freerow(row); }
};

}  // namespace

bool IsNetpbmPicture(const unsigned char* head, std::size_t size) {
  return size >= 3 && head[0] == 'P' && head[1] >= '1' && head[1] <= '6' &&
         std::strchr(" \t\n\v\f\r", head[2]) != nullptr && head[2] != '\0';
}

Status ReadNetpbmRows(std::FILE* file, PictureSink& sink) {
  struct pam pam {};
  if (Status s = NetpbmCall(&Status::Damaged, "damaged Netpbm file",
                            [&] { pnm_readpaminit(file, &pam, kPamSize); });
      !s.ok()) {
    return s;
  }
  if (pam.width <= 0 || pam.height <= 0 || pam.depth < 1 || pam.maxval < 1) {
    return Status::Damaged("Netpbm picture of no size");
  }
  if (Status s = sink.Begin({pam.width, pam.height, true}); !s.ok()) return s;
  tuple* tuples = nullptr;
  if (Status s = NetpbmCall(&Status::NoMemory, kNoMemoryForPicture,
                            [&] { tuples = pnm_allocpamrow(&pam); });
      !s.ok()) {
    return s;
  }
  const FreedRow row{tuples};
  std::vector<std::uint8_t> rgb;
  try {
    rgb.resize(3 * static_cast<std::size_t>(pam.width));
  } catch (const std::bad_alloc&) {
    return Status::NoMemory(kNoMemoryForPicture);
  }
  const bool grey = pam.depth < 3;
  // A grey picture's rows as grey rows, to a sink that takes them.
  const bool grey_rows = grey && sink.TakesGrey();
  if (grey_rows && pam.format == RPGM_FORMAT && pam.maxval == 255 && sink.RowThreads() != 1) {
    // An ordinary file's raster of bytes, whole where it stands, read in
    // bands on several threads; anything else (short, a pipe) row by row
    // as below, which says what is wrong with it.
    if (std::optional<Status> s = ReadRawGreyBands(file, pam.width, pam.height, sink)) return *s;
  }
  if (grey_rows && pam.format == RPGM_FORMAT && pam.maxval == 255) {
    // The commonest grey file, a raw PGM of bytes, row by row as libnetpbm's
    // PGM reader gives it: a row of samples, each below 256, rather than a
    // tuple a pixel.
    gray* grays = nullptr;
    if (Status s = NetpbmCall(&Status::NoMemory, kNoMemoryForPicture,
                              [&] { grays = pgm_allocrow(static_cast<unsigned>(pam.width)); });
        !s.ok()) {
      return s;
    }
    const FreedRow grey_row{grays};
    std::uint8_t* out = rgb.data();
    const auto width = static_cast<std::size_t>(pam.width);
    for (int y = 0; y < pam.height; ++y) {
      if (Status s = NetpbmCall(&Status::Damaged, "damaged Netpbm file",
                                [&] { pgm_readpgmrow(file, grays, pam.width, 255, pam.format); });
          !s.ok()) {
        return s;
      }
      for (std::size_t x = 0; x < width; ++x)
        out[x] = static_cast<std::uint8_t>(std::min<gray>(grays[x], 255));
      sink.Row({y, 0, 1, pam.width, nullptr, out});
    }
    return {};
  }
  for (int y = 0; y < pam.height; ++y) {
    if (Status s = NetpbmCall(&Status::Damaged, "damaged Netpbm file",
                              [&] { pnm_readpamrow(&pam, tuples); });
        !s.ok()) {
      return s;
    }
    if (grey_rows) {
      if (pam.maxval == 255) {  // most grey pictures: no scaling
        // Held apart from `pam`, which a byte written might alias.
        std::uint8_t* out = rgb.data();
        const auto width = static_cast<std::size_t>(pam.width);
        for (std::size_t x = 0; x < width; ++x)
          out[x] = static_cast<std::uint8_t>(std::min<sample>(tuples[x][0], 255));
      } else {
        for (std::size_t x = 0; x < static_cast<std::size_t>(pam.width); ++x)
          rgb[x] = To8Bit(tuples[x][0], pam.maxval);
      }
      sink.Row({y, 0, 1, pam.width, nullptr, rgb.data()});
      continue;
    }
    for (std::size_t x = 0; x < static_cast<std::size_t>(pam.width); ++x) {
      const sample* s = tuples[x];
      for (std::size_t c = 0; c < 3; ++c) rgb[3 * x + c] = To8Bit(s[grey ? 0 : c], pam.maxval);
    }
    sink.Row({y, 0, 1, pam.width, rgb.data()});
  }
  return {};
}

Status WritePgmRows(const std::string& path, int width, int height,
                    const std::function<const std::uint8_t*(int y)>& row) {
  return WriteOutput(path, [&](std::FILE* f) {
    if (Status s = NetpbmCall(&Status::Io, "cannot be written",
                              [&] { pgm_writepgminit(f, width, height, 255, 0); });
        !s.ok()) {
      return s;
    }
    // A raw row of maxval 255 is its levels, a byte each: the rows are
    // gathered into chunks of about kPgmWriteChunk bytes and each written
    // with one call, the disk set writing as they go (so that the flush
    // at the end has little left to wait for).
    const auto row_bytes = static_cast<std::size_t>(width);
    std::vector<std::uint8_t> chunk;
    chunk.reserve(std::max(row_bytes, kPgmWriteChunk));
    for (int y = 0; y < height; ++y) {
      const std::uint8_t* bytes = row(y);
      chunk.insert(chunk.end(), bytes, bytes + row_bytes);
      if (chunk.size() + row_bytes > chunk.capacity() || y + 1 == height) {
        if (std::fwrite(chunk.data(), 1, chunk.size(), f) != chunk.size()) {
          return Status::Io(std::strerror(errno));
        }
        chunk.clear();
        StartWriteback(f);
      }
    }
    return Status();
  });
}
