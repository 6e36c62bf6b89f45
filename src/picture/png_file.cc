#include "picture/png_file.h"

#include <png.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "picture/grey_picture.h"
#include "platform/atomic_file.h"
#include "platform/file_kind.h"
#include "platform/input_file.h"
#include "platform/parallel.h"

namespace {

// libpng's errors come back through longjmp; the message is kept here.
struct PngErrors {
  std::string message;
};

void OnError(png_structp png, png_const_charp message) {
  static_cast<PngErrors*>(png_get_error_ptr(png))->message = message;
  png_longjmp(png, 1);
}
void OnWarning(png_structp, png_const_charp) {}

// Whether every chunk of the PNG file `f` lies within the file. libpng
// reads a chunk whole into memory, so a file that claims a huge one (a
// 2 GB text chunk in 81 bytes, the fuzzer found) is refused before it
// does. Leaves `f` at its start.
bool ChunksFitTheFile(std::FILE* f) {
  if (std::fseek(f, 0, SEEK_END) != 0) return false;
  const long size = std::ftell(f);
  long at = 8;  // past the signature
  while (at + 8 <= size) {
    unsigned char head[8];
    if (std::fseek(f, at, SEEK_SET) != 0 || std::fread(head, 1, 8, f) != 8) break;
    const long length = static_cast<long>(head[0]) << 24 | head[1] << 16 | head[2] << 8 | head[3];
    if (length < 0 || length > size - at - 12) {
      // The last chunk may be cut short (libpng says so); a longer claim is no PNG.
      if (length > size) return false;
      break;
    }
    at += 12 + length;
  }
  std::rewind(f);
  return true;
}

// libpng's read structures, destroyed when they go.
struct PngRead {
  PngErrors errors;
  png_structp png = nullptr;
  png_infop info = nullptr;
  png_infop end_info = nullptr;
  PngRead() {
    png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &errors, OnError, OnWarning);
    info = png != nullptr ? png_create_info_struct(png) : nullptr;
    end_info = png != nullptr ? png_create_info_struct(png) : nullptr;
  }
  ~PngRead() { png_destroy_read_struct(&png, &info, &end_info); }
  PngRead(const PngRead&) = delete;
  PngRead& operator=(const PngRead&) = delete;
  bool ok() const { return end_info != nullptr; }
};

// Checks the PNG open as `f` before it is read: its signature (`what` is
// the kind of file expected, for the message) and its chunks within it.
// Leaves `f` at its start.
Status CheckPng(std::FILE* f, const char* what) {
  unsigned char signature[8] = {};
  if (std::fread(signature, 1, 8, f) != 8 || png_sig_cmp(signature, 0, 8) != 0) {
    // A file of another kind is named.
    const std::string kind = FileKind(f);
    return Status::Damaged((kind.empty() ? "not a " : "is " + kind + ", not a ") + what);
  }
  if (!ChunksFitTheFile(f))
    return Status::Damaged("damaged PNG file (a chunk longer than the file)");
  return {};
}

// The most bytes of pixels an index map may decode to here (256 MiB: a
// map of a 23,000 x 23,000 picture); a larger one is refused before any is
// decoded.
constexpr std::size_t kMaxPngBytes = std::size_t{1} << 28;

// An index map's PNG read whole: its 16-bit grey pixels decoded straight
// into `map`'s indices (in the machine's byte order, libpng swapping them
// where it is little-endian) and its size text ("" when none). Anything
// but a 16-bit grey PNG is refused before any pixel is decoded.
Status ReadIndexPng(const std::string& path, IndexMap* map, std::string* size_text) {
  InputFile file;
  if (Status s = OpenInput(path, &file); !s.ok()) return s;
  if (Status s = CheckPng(file.get(), "PNG index map"); !s.ok()) return s;
  PngRead read;
  if (!read.ok()) return Status::NoMemory("no memory for reading a PNG");
  png_structp png = read.png;
  std::vector<png_bytep> pointers;
  volatile int refused = 0;  // 1 too large, 2 not an index map
  if (setjmp(png_jmpbuf(png))) {
    if (refused == 1) return Status::Limit("PNG picture too large");
    if (refused == 2) return Status::Damaged("not an index map (a 16-bit grey PNG)");
    return Status::Damaged("damaged PNG file (" + read.errors.message + ")");
  }
  png_set_user_limits(png, 1 << 16, 1 << 16);
  png_set_chunk_malloc_max(png, 8 << 20);  // what a compressed chunk may inflate to
  png_init_io(png, file.get());
  png_read_info(png, read.info);
  png_uint_32 w = 0, h = 0;
  int bit_depth = 0, colour_type = 0;
  png_get_IHDR(png, read.info, &w, &h, &bit_depth, &colour_type, nullptr, nullptr, nullptr);
  if (bit_depth != 16 || colour_type != PNG_COLOR_TYPE_GRAY) {
    refused = 2;
    png_error(png, "not an index map");
  }
  if (std::endian::native == std::endian::little) png_set_swap(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, read.info);
  if (png_get_rowbytes(png, read.info) != 2 * std::size_t{w} ||
      2 * std::size_t{w} * h > kMaxPngBytes) {
    refused = 1;
    png_error(png, "too large");
  }
  map->width = static_cast<int>(w);
  map->height = static_cast<int>(h);
  map->index.assign(std::size_t{w} * h, 0);
  pointers.resize(h);
  for (png_uint_32 y = 0; y < h; ++y)
    pointers[y] = reinterpret_cast<png_bytep>(map->index.data() + std::size_t{w} * y);
  png_read_image(png, pointers.data());
  png_read_end(png, read.end_info);
  for (png_infop i : {read.info, read.end_info}) {
    png_textp texts = nullptr;
    const int count = png_get_text(png, i, &texts, nullptr);
    for (int t = 0; t < count; ++t) {
      if (std::strcmp(texts[t].key, kSizeKeyword) == 0) {
        size_text->assign(texts[t].text, texts[t].text_length);
      }
    }
  }
  return {};
}

// Hands the rows of the open PNG on in 8-bit RGB. An interlaced picture's
// passes come as they are stored, each row of a pass with its columns.
Status ReadPngRowsFrom(std::FILE* file, PictureSink& sink) {
  PngRead read;
  if (!read.ok()) return Status::NoMemory("no memory for reading a PNG");
  png_structp png = read.png;
  std::vector<std::uint8_t> row;
  if (setjmp(png_jmpbuf(png))) {
    return Status::Damaged("damaged PNG file (" + read.errors.message + ")");
  }
  // The sink sets the pixel limit; libpng's own limit on a side is lifted.
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  png_set_chunk_malloc_max(png, 8 << 20);
  png_init_io(png, file);
  png_read_info(png, read.info);
  // A grey picture stays grey for a sink that takes it so.
  const bool grey =
      sink.TakesGrey() && (png_get_color_type(png, read.info) & PNG_COLOR_MASK_COLOR) == 0;
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_strip_alpha(png);
  if (!grey) png_set_gray_to_rgb(png);
  png_set_packing(png);
  png_read_update_info(png, read.info);
  const png_uint_32 w = png_get_image_width(png, read.info),
                    h = png_get_image_height(png, read.info);
  const bool interlaced = png_get_interlace_type(png, read.info) != PNG_INTERLACE_NONE;
  if (w == 0 || h == 0 || w > 0x7fffffff || h > 0x7fffffff) {
    return Status::Damaged("PNG picture of no size");
  }
  if (Status s = sink.Begin({static_cast<int>(w), static_cast<int>(h), !interlaced}); !s.ok()) {
    return s;
  }
  row.resize(png_get_rowbytes(png, read.info));
  const int passes = interlaced ? 7 : 1;
  for (int pass = 0; pass < passes; ++pass) {
    const png_uint_32 rows = interlaced ? PNG_PASS_ROWS(h, pass) : h;
    const png_uint_32 columns = interlaced ? PNG_PASS_COLS(w, pass) : w;
    if (rows == 0 || columns == 0) continue;  // libpng skips an empty pass
    for (png_uint_32 i = 0; i < rows; ++i) {
      png_read_row(png, row.data(), nullptr);
      const int y = static_cast<int>(
          interlaced ? PNG_PASS_START_ROW(pass) + i * PNG_PASS_ROW_OFFSET(pass) : i);
      sink.Row({y, interlaced ? static_cast<int>(PNG_PASS_START_COL(pass)) : 0,
                interlaced ? static_cast<int>(PNG_PASS_COL_OFFSET(pass)) : 1,
                static_cast<int>(columns), grey ? nullptr : row.data(),
                grey ? row.data() : nullptr});
    }
  }
  return {};
}

// A kBlocks PNG's pixels are deflated in pieces of whole rows, each piece
// on a thread of its own and primed with the 32 KiB before it, the pieces'
// deflate streams joined into the one zlib stream the IDAT chunks hold
// (each but the last ends on a byte with a sync flush, the last finishes
// it; the Adler-32s combined). The pieces are cut by rows alone, so the
// bytes are the same for any number of threads.
constexpr int kBlocksLevel = 4;
constexpr std::size_t kWindow = 32768;

struct Piece {
  std::vector<std::uint8_t> out;  // its deflated bytes
  uLong adler = 1;                // its bytes' Adler-32
  bool ok = true;
};

// Deflates data[0 .. size) (the `history` bytes before it primed as the
// window), finishing the stream when `last`.
void DeflatePiece(const std::uint8_t* history, std::size_t history_size, const std::uint8_t* data,
                  std::size_t size, bool last, Piece* piece) {
  z_stream z{};
  if (deflateInit2(&z, kBlocksLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    piece->ok = false;
    return;
  }
  if (history_size > 0 &&
      deflateSetDictionary(&z, history, static_cast<uInt>(history_size)) != Z_OK)
    piece->ok = false;
  piece->adler = adler32(1L, data, static_cast<uInt>(size));
  try {
    piece->out.resize(deflateBound(&z, static_cast<uLong>(size)) + 16);
  } catch (const std::bad_alloc&) {
    piece->ok = false;
  }
  if (piece->ok) {
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(size);
    z.next_out = piece->out.data();
    z.avail_out = static_cast<uInt>(piece->out.size());
    const int status = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
    piece->ok =
        last ? status == Z_STREAM_END : status == Z_OK && z.avail_in == 0 && z.avail_out != 0;
    piece->out.resize(piece->out.size() - z.avail_out);
  }
  deflateEnd(&z);
}

// The IDAT chunks of a kBlocks picture, its rows asked for in order from
// `row`, deflated `jobs` pieces at a time into `wave` (the 32 KiB before
// them first) and `pieces`, which the caller makes so that a longjmp out
// of libpng skips no destructor. Not ok when zlib fails.
Status WriteBlockRows(png_structp png, int width, int height, int bit_depth,
                      const PngRowSource& row, int jobs, std::vector<std::uint8_t>* wave,
                      std::vector<Piece>* pieces) {
  static constexpr png_byte kIdat[5] = {'I', 'D', 'A', 'T', 0};
  const std::size_t pixel_bytes =
      static_cast<std::size_t>(width) * static_cast<std::size_t>(bit_depth / 8);
  const std::size_t row_bytes = 1 + pixel_bytes;
  const int piece_rows = PngPieceRows(width, bit_depth);
  const int threads = ThreadsFor(jobs);
  const int count = (height - 1) / piece_rows + 1;  // the pieces
  try {
    wave->resize(kWindow + static_cast<std::size_t>(std::min(threads, count)) *
                               static_cast<std::size_t>(piece_rows) * row_bytes);
  } catch (const std::bad_alloc&) {
    return Status::NoMemory("no memory for writing a PNG");
  }
  uLong adler = 1;
  std::size_t history = 0;  // the bytes before the wave, at its start
  for (int first = 0; first < count; first += threads) {
    const int n = std::min(threads, count - first);
    const int y0 = first * piece_rows, y1 = std::min(height, (first + n) * piece_rows);
    std::uint8_t* at = wave->data() + history;
    for (int y = y0; y < y1; ++y, at += row_bytes) {
      at[0] = 0;  // no filter
      std::memcpy(at + 1, row(y), pixel_bytes);
    }
    pieces->assign(static_cast<std::size_t>(n), Piece{});
    ParallelFor(static_cast<std::size_t>(n), threads, [&](std::size_t i) {
      const int p = first + static_cast<int>(i);
      const int begin = p * piece_rows, end = std::min(height, begin + piece_rows);
      const std::uint8_t* data =
          wave->data() + history + static_cast<std::size_t>(begin - y0) * row_bytes;
      const std::size_t before = std::min(kWindow, static_cast<std::size_t>(data - wave->data()));
      DeflatePiece(data - before, before, data, static_cast<std::size_t>(end - begin) * row_bytes,
                   p + 1 == count, &(*pieces)[i]);
    });
    for (int i = 0; i < n; ++i) {
      Piece& piece = (*pieces)[static_cast<std::size_t>(i)];
      if (!piece.ok) return Status::NoMemory("zlib could not deflate the picture");
      const int begin = (first + i) * piece_rows, end = std::min(height, begin + piece_rows);
      adler =
          adler32_combine(adler, piece.adler,
                          static_cast<z_off_t>(static_cast<std::size_t>(end - begin) * row_bytes));
      if (first + i == 0) {
        // The zlib header: deflate, a 32 KiB window, level 4's mark.
        piece.out.insert(piece.out.begin(), {0x78, 0x5E});
      }
      if (first + i + 1 == count) {
        for (int shift = 24; shift >= 0; shift -= 8)
          piece.out.push_back(static_cast<std::uint8_t>(adler >> shift));
      }
      png_write_chunk(png, kIdat, piece.out.data(), piece.out.size());
    }
    const std::size_t end = history + static_cast<std::size_t>(y1 - y0) * row_bytes;
    const std::size_t keep = std::min(kWindow, end);
    std::memmove(wave->data(), wave->data() + end - keep, keep);
    history = keep;
  }
  return {};
}

}  // namespace

int PngPieceRows(int width, int bit_depth) {
  const std::size_t row_bytes =
      1 + static_cast<std::size_t>(width) * static_cast<std::size_t>(bit_depth / 8);
  return static_cast<int>(
      std::clamp<std::size_t>((std::size_t{256} << 10) / row_bytes + 1, 1, 0x7fffffff));
}

Status WritePngRows(const std::string& path, int width, int height, int bit_depth,
                    const std::string& size_text, const PngRowSource& row, PngPacking packing,
                    int jobs) {
  return WriteOutput(path, [&](std::FILE* f) {
    PngErrors errors;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &errors, OnError, OnWarning);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
      png_destroy_write_struct(&png, nullptr);
      return Status::NoMemory("no memory for writing a PNG");
    }
    // Everything libpng's longjmp could skip is made before it can happen.
    png_text text{};
    std::string key = kSizeKeyword, value = size_text;
    std::vector<std::uint8_t> wave;
    std::vector<Piece> pieces;
    if (setjmp(png_jmpbuf(png))) {
      png_destroy_write_struct(&png, &info);
      return Status::Io(errors.message);
    }
    png_init_io(png, f);
    if (packing == PngPacking::kBlocks) {
      // A block's two rows repeat its codeword's pairs, which zlib's
      // matches find in the plain bytes and a filter would hide.
      png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
      png_set_compression_level(png, 4);
    }
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height),
                 bit_depth, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!size_text.empty()) {
      text.compression = PNG_TEXT_COMPRESSION_NONE;
      text.key = key.data();
      text.text = value.data();
      text.text_length = value.size();
      png_set_text(png, info, &text, 1);
    }
    png_write_info(png, info);
    if (packing == PngPacking::kBlocks) {
      // The IDAT chunks deflated here, then the end chunk.
      static constexpr png_byte kIend[5] = {'I', 'E', 'N', 'D', 0};
      Status written = WriteBlockRows(png, width, height, bit_depth, row, jobs, &wave, &pieces);
      if (written.ok()) png_write_chunk(png, kIend, nullptr, 0);
      png_destroy_write_struct(&png, &info);
      return written;
    }
    for (int y = 0; y < height; ++y) png_write_row(png, row(y));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return Status();
  });
}

namespace {

// A grey PNG of `bit_depth` from whole rows held one after another.
Status WritePng(const std::string& path, int width, int height, int bit_depth,
                const std::vector<std::uint8_t>& data, const std::string& size_text) {
  const std::size_t row_bytes =
      static_cast<std::size_t>(width) * static_cast<std::size_t>(bit_depth / 8);
  return WritePngRows(path, width, height, bit_depth, size_text,
                      [&](int y) { return data.data() + row_bytes * static_cast<std::size_t>(y); });
}

}  // namespace

Status ReadPngRows(std::FILE* file, PictureSink& sink) {
  if (Status s = CheckPng(file, "PNG picture"); !s.ok()) return s;
  try {
    return ReadPngRowsFrom(file, sink);
  } catch (const std::bad_alloc&) {
    return Status::NoMemory(kNoMemoryForPicture);
  }
}

Status WritePngGrey8(const std::string& path, int width, int height,
                     const std::vector<std::uint8_t>& grey) {
  return WritePng(path, width, height, 8, grey, "");
}

Status WriteIndexMap(const std::string& path, const IndexMap& map) {
  std::vector<std::uint8_t> bytes(2 * map.index.size());
  for (std::size_t i = 0; i < map.index.size(); ++i) {
    bytes[2 * i] = static_cast<std::uint8_t>(map.index[i] >> 8);  // PNG is big-endian
    bytes[2 * i + 1] = static_cast<std::uint8_t>(map.index[i]);
  }
  const std::string size =
      std::to_string(map.picture_width) + " " + std::to_string(map.picture_height);
  return WritePng(path, map.width, map.height, 16, bytes, size);
}

Status ReadIndexMap(const std::string& path, IndexMap* out) {
  IndexMap map;
  std::string size;
  if (Status s = ReadIndexPng(path, &map, &size); !s.ok()) return s;
  if (!size.empty()) {
    int pw = 0, ph = 0;
    char rest = 0;
    if (std::sscanf(size.c_str(), "%d %d%c", &pw, &ph, &rest) != 2 || pw <= 0 || ph <= 0) {
      return Status::Damaged("its " + std::string(kSizeKeyword) + " text is not \"W H\": \"" +
                             size + "\"");
    }
    if (BlocksAcross(pw) != map.width || BlocksAcross(ph) != map.height) {
      return Status::Damaged("holds " + std::to_string(map.width) + " x " +
                             std::to_string(map.height) + " blocks, not the " +
                             std::to_string(BlocksAcross(pw)) + " x " +
                             std::to_string(BlocksAcross(ph)) + " of a " + size + " picture");
    }
    map.picture_width = pw;
    map.picture_height = ph;
  }
  *out = std::move(map);
  return {};
}
