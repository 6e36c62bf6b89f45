/*
 * Turns a picture file into planes of grey levels and 8-bit grey, and writes 8-bit grey pictures
 * back out. ReadPicture sets up a GreySink and passes it to ReadPictureRows, which picks a reader
 * by the file's first bytes; that reader calls the sink's Begin once with the size, then Row for
 * the pixels, possibly from several threads. Begin therefore sizes the planes before any row
 * comes, and Row only writes into them. The finished picture is moved out only when the reader
 * reports success.
 */
#include "picture/grey_picture.h"

#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <mutex>
#include <new>
#include <stdexcept>
#include <vector>

#include "picture/gif_file.h"
#include "picture/jpeg_file.h"
#include "picture/netpbm_file.h"
#include "picture/png_file.h"
#include "platform/file_kind.h"
#include "platform/input_file.h"
#include "platform/parallel.h"

namespace {

// Gathers the rows into a GreyPicture.
class GreySink : public PictureSink {
 public:
  explicit GreySink(const PictureOptions& options) : options_(options) {}

  Status Begin(const PictureShape& shape) override {
    // The limit is checked before any plane is made, so a tiny file that declares a huge picture
    // costs no memory.
    if (Status s = WithinPixelLimit(shape, options_.max_pixels); !s.ok()) return s;
    const auto w = static_cast<std::uint64_t>(shape.width),
               h = static_cast<std::uint64_t>(shape.height);
    picture_.width = shape.width;
    picture_.height = shape.height;
    // The two planes made at once on the rows' threads: zeroing a large
    // one page by page costs about as much as reading its rows.
    std::vector<std::uint8_t>* const planes[] = {options_.levels ? &picture_.level : nullptr,
                                                 options_.grey8 ? &picture_.grey8 : nullptr};
    // An exception must not leave a function run by ParallelFor, so each failure is caught there
    // and only this flag, atomic because two threads may set it, carries it out.
    std::atomic<bool> short_of_memory = false;
    ParallelFor(std::size(planes), options_.jobs, [&](std::size_t i) {
      if (planes[i] == nullptr) return;
      try {
        planes[i]->assign(w * h, 0);
      } catch (const std::bad_alloc&) {
        short_of_memory = true;
      } catch (const std::length_error&) {
        short_of_memory = true;
      }
    });
    if (short_of_memory) {
      // One plane may have been made while the other failed; this gives its memory back.
      picture_ = {};
      return Status::NoMemory(std::string(kNoMemoryForPicture) + " (" + std::to_string(w) + " x " +
                              std::to_string(h) + " pixels)");
    }
    return {};
  }

  // May run on several threads at once. That works because the planes keep their size after Begin
  // and different calls fill different pixels; only the row count and the progress call are
  // shared, the first atomic and the second locked.
  void Row(const PictureRow& row) override {
    if (options_.progress) {
      // Each call takes its own number from the atomic count, so just one thread sees each
      // multiple of 64. A picture of 138 rows reports at 64 and 128, about 0.46 and 0.93. An
      // interlaced picture can bring more row calls than it has rows, hence the cap at 1.0.
      if (const long long rows = ++rows_; rows % 64 == 0) {
        const std::lock_guard lock(progress_lock_);
        options_.progress(std::min(1.0, static_cast<double>(rows) / picture_.height));
      }
    }
    // Multiplied as size_t, since y times width can pass the range of int in a large picture.
    const std::size_t at =
        static_cast<std::size_t>(row.y) * static_cast<std::size_t>(picture_.width);
    if (row.grey != nullptr) {
      // A grey pixel's level and 8-bit grey by table, each kept one a pass.
      static const std::array<std::array<std::uint8_t, 256>, 2> kGrey = [] {
        std::array<std::array<std::uint8_t, 256>, 2> t{};
        for (int v = 0; v < 256; ++v) {
          // For equal components the mean is the component itself: v = 200 gives (50 + 50 + 50) /
          // 3 = 50, and 200 in the other table.
          t[0][static_cast<std::size_t>(v)] = GreyLevel(v, v, v);
          t[1][static_cast<std::size_t>(v)] = Grey8(v, v, v);
        }
        return t;
      }();
      // The rule gives a grey v the level v / 4 and the 8-bit grey v
      // (the tables checked once against that): a whole row is then a
      // shift, which the compiler does many pixels at a time.
      static const bool kShifts = [] {
        // Should GreyLevel or Grey8 ever change, this turns false and the rows go through the
        // tables, which follow the rule by construction.
        bool shifts = true;
        for (int v = 0; v < 256; ++v) {
          shifts = shifts && kGrey[0][static_cast<std::size_t>(v)] == v >> 2 &&
                   kGrey[1][static_cast<std::size_t>(v)] == v;
        }
        return shifts;
      }();
      // `table` and `shift` have to name the same conversion: table 0 goes with a shift of 2 (the
      // levels), table 1 with 0 (the 8-bit grey).
      auto put = [&](std::vector<std::uint8_t>& out, std::size_t table, int shift) {
        std::uint8_t* to = out.data() + at + static_cast<std::size_t>(row.x_start);
        const auto step = static_cast<std::ptrdiff_t>(row.x_step);
        if (kShifts && step == 1) {
          // Held apart from the row, which a byte written might alias.
          const std::uint8_t* from = row.grey;
          const int count = row.count;
          for (int k = 0; k < count; ++k) to[k] = static_cast<std::uint8_t>(from[k] >> shift);
          return;
        }
        // Interlaced rows leave gaps: x_start 4 and x_step 8 put the pixels at columns 4, 12, 20
        // and so on.
        for (int k = 0; k < row.count; ++k) to[k * step] = kGrey[table][row.grey[k]];
      };
      if (options_.levels) put(picture_.level, 0, 2);
      if (options_.grey8) put(picture_.grey8, 1, 0);
      return;
    }
    for (int k = 0; k < row.count; ++k) {
      const std::uint8_t* p = row.rgb + 3 * static_cast<std::size_t>(k);
      const std::size_t i = at + static_cast<std::size_t>(row.x_start + k * row.x_step);
      // An RGB pixel of (200, 100, 50) gets the level (50 + 25 + 12) / 3 = 29 and the 8-bit grey
      // 350 / 3 = 116.
      if (options_.levels) picture_.level[i] = GreyLevel(p[0], p[1], p[2]);
      if (options_.grey8) picture_.grey8[i] = Grey8(p[0], p[1], p[2]);
    }
  }

  // Lets a reader hand on grey rows as they are, with `rgb` null, instead of tripling each byte
  // first.
  bool TakesGrey() const override { return true; }
  int RowThreads() const override { return options_.jobs; }

  GreyPicture& picture() { return picture_; }

 private:
  PictureOptions options_;
  GreyPicture picture_;
  std::atomic<long long> rows_ = 0;  // row calls so far
  std::mutex progress_lock_;
};

}  // namespace

Status WithinPixelLimit(const PictureShape& shape, std::uint64_t limit) {
  const auto w = static_cast<std::uint64_t>(shape.width),
             h = static_cast<std::uint64_t>(shape.height);
  // The product is taken in 64 bits, where 65535 x 65535 still fits; a picture of exactly `limit`
  // pixels passes.
  if (w * h <= limit) return {};
  return Status::Limit("picture of " + std::to_string(w) + " x " + std::to_string(h) +
                       " pixels, above the limit of " + std::to_string(limit) +
                       " pixels (--max-pixels raises it)");
}

Status ReadPictureRows(const std::string& path, PictureSink& sink) {
  InputFile input;
  if (Status s = OpenInput(path, &input); !s.ok()) return s;
  std::FILE* f = input.get();
  // The kind is told from the first bytes, read again by the reader.
  unsigned char head[8] = {};
  const std::size_t got = std::fread(head, 1, sizeof head, f);
  if (std::ferror(f) != 0) return Status::Io(std::strerror(errno));
  // The readers take the file from where it stands, so without this they would miss the signature.
  std::rewind(f);
  // `got` is tested first throughout, so that a file shorter than a signature is not judged by
  // bytes that were never read.
  if (got >= 3 && std::memcmp(head, "GIF", 3) == 0) return ReadGifRows(f, sink);
  if (got == 8 && std::memcmp(head, "\x89PNG\r\n\x1a\n", 8) == 0) return ReadPngRows(f, sink);
  if (got >= 3 && std::memcmp(head, "\xFF\xD8\xFF", 3) == 0) return ReadJpegRows(f, sink);
  if (IsNetpbmPicture(head, got)) return ReadNetpbmRows(f, sink);
  // A file of the project's own kinds is named.
  if (const std::string own = FileKind(f); own == "a codebook" || own == "an index stream") {
    return Status::Damaged("is " + own + ", not a picture");
  }
  // These kinds are recognised only to give a clearer message; they are refused like any unknown
  // file.
  const char* kind = nullptr;
  if (got >= 2 && std::memcmp(head, "BM", 2) == 0) kind = "a BMP picture";
  if (got >= 4 && (std::memcmp(head, "II*\0", 4) == 0 || std::memcmp(head, "MM\0*", 4) == 0))
    kind = "a TIFF picture";
  if (got >= 3 && head[0] == 'P' && head[1] == '7' && head[2] == '\n') kind = "a PAM picture";
  return Status::Damaged(kind != nullptr
                             ? std::string(kind) + ", which is not read (" + kPicturesRead + " are)"
                             : "neither a GIF, PNG, JPEG, PGM, PPM nor PBM picture");
}

Status ReadPicture(const std::string& path, GreyPicture* out, const PictureOptions& options) {
  // Rows gather in a local sink, so a failure halfway leaves `*out` as it was.
  GreySink sink(options);
  if (Status s = ReadPictureRows(path, sink); !s.ok()) return s;
  *out = std::move(sink.picture());
  return {};
}

PictureFormat FormatForName(const std::string& path) {
  const std::size_t dot = path.rfind('.');
  std::string extension = dot == std::string::npos ? "" : path.substr(dot + 1);
  // The cast to unsigned char is needed because tolower is undefined for negative values, which a
  // plain char outside ASCII can have. "OUT.PGM" thus ends as "pgm".
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension == "pgm" ? PictureFormat::kPgm : PictureFormat::kPng;
}

Status WriteGrey8Rows(const std::string& path, PictureFormat format, int width, int height,
                      const std::function<const std::uint8_t*(int y)>& row, int jobs) {
  // `jobs` matters to the PNG writer alone; a PGM is not compressed.
  if (format == PictureFormat::kPgm) return WritePgmRows(path, width, height, row);
  return WritePngRows(path, width, height, 8, "", row, PngPacking::kBlocks, jobs);
}
