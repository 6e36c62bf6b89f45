// The compressed index stream: a picture's index map coded by its
// neighbours (codec/index_model.h), with what is needed to check it.
// All integers little-endian. Version 2, which compress writes:
//
//   offset       size  content
//   0            4     magic "CBIX"
//   4            1     version, 2
//   5            4     the picture's width in pixels, 1 .. 2^31 - 1
//   9            4     its height
//   13           2     N, the codebook's neuron count, 1 .. kMaxCodebookNeurons
//   15           4     the CRC-32 (zlib's crc32) of the codebook file's bytes
//   19           4     L, the coded part's length in bytes: the
//                      restoration filter's block (when the tools name
//                      it) and the slices
//   23           4     the tools, bit flags (codec/stream_tools.h)
//   27           4     H, the slice height in block rows, 1 .. ceil(height / 2)
//   31           4     S, the slice count: ceil(ceil(height / 2) / H)
//   35           8 S   the slice table: for slice i, its offset from byte
//                      35 + 8 S, then its length, 4 bytes each
//   35 + 8 S     B     with StreamTools::kRestore only: the restoration
//                      filter's block (vq/restore.h), its length B in its
//                      own first two bytes; B is 0 without the tool
//   35 + 8 S + B L - B the slices, back to back in order from offset B:
//                      slice i codes the block rows
//                      i H .. min((i + 1) H, ceil(height / 2)) - 1
//                      as a map of its own (fresh models, no row above)
//   35 + 8 S + L 4     the CRC-32 of every byte before it
//
// The file is exactly 39 + 8 S + L bytes. Version 1, still read:
//
//   0 .. 18      as version 2 (version 1)
//   19           4     L, the coded indices' length in bytes
//   23           L     the coded indices: ceil(width / 2) x ceil(height / 2)
//   23 + L       4     the CRC-32 of bytes 0 .. 22 + L
//
// That is one slice of the plain model, 27 + L bytes.
#ifndef CBGEN_CODEC_INDEX_STREAM_H_
#define CBGEN_CODEC_INDEX_STREAM_H_

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "codebook/neuron.h"
#include "codec/index_model.h"
#include "codec/stream_tools.h"
#include "picture/grey_picture.h"
#include "platform/status.h"
#include "vq/restore.h"

inline constexpr std::size_t kStreamV1HeaderBytes = 23;
inline constexpr std::size_t kStreamHeaderBytes = 35;  // version 2's, the slice table aside
inline constexpr std::size_t kSliceEntryBytes = 8;
inline constexpr std::size_t kStreamTrailerBytes = 4;

// The slices compress cuts a map into, unless told another height: each
// at least kSliceBlocks blocks and kSliceRows block rows (but the last,
// and a map of fewer rows), so that what a slice costs in rate, its
// models learning afresh and its first row seeing no row above, stays
// within about 1 % of the stream (README.md, measured). A map with room
// for kSliceGroup such slices or more is cut into a multiple of
// kSliceGroup slices, as many as there is room for, so that a decoder's
// cores (2, 3, 4, 6, 8, 12, 16, 24, ...) share them evenly.
inline constexpr std::uint64_t kSliceBlocks = 131072;
inline constexpr int kSliceRows = 80;
inline constexpr int kSliceGroup = 12;

// The slice height compress takes for a map across x down blocks, 1 ..
// down: the least height H0 = max(kSliceRows, ceil(kSliceBlocks /
// across)); with room for n = floor(down / H0) >= kSliceGroup slices of
// it, ceil(down / S) for S = n rounded down to a multiple of kSliceGroup;
// otherwise min(H0, down).
int DefaultSliceRows(int across, int down);

// The slices of a map `down` blocks high, each `slice_rows` high but the
// last.
inline int SliceCount(int down, int slice_rows) { return (down + slice_rows - 1) / slice_rows; }

// The version-2 stream's size for slices of these coded lengths and a
// restoration filter's block of `restore_bytes` (0: none).
std::uint64_t StreamBytes(std::span<const std::size_t> slice_bytes, std::size_t restore_bytes = 0);

// The CRC-32 of the codebook file's bytes for W (codebook/codebook_file.h).
std::uint32_t CodebookCrc(std::span<const Neuron> W);

// How compress codes a map: the slice height (block rows; 0:
// DefaultSliceRows, more than the map's: one slice), the tools (by
// default those compress writes), and the threads the slices are coded on
// (0: the machine's cores; the bytes are the same for any).
struct StreamOptions {
  int slice_rows = 0;
  StreamTools tools{StreamTools::kSharpModel};  // compress's
  int threads = 0;
  // For CompressRateDistortion (codec/rate_distortion.h): the block-edge
  // filter's strength chosen for the map (ChooseDeblock, vq/deblock.h)
  // and written in the tools, in place of any there.
  bool deblock = true;
  // For CompressRateDistortion: the restoration filter fitted for the
  // picture (ChooseRestore, vq/restore.h, when the picture has its 8-bit
  // grey) and sent when it pays, in place of `filter`.
  bool restore = true;
  // The restoration filter sent (StreamTools::kRestore set for it, and
  // cleared without it).
  std::optional<RestoreFilter> filter = std::nullopt;
};

// Why a stream cannot be coded with `options` (kBadArgument): tools this
// build does not know (ToolsError), or a restoration filter's weight past
// +-kRestoreLimit; ok when it can.
Status CheckStreamOptions(const StreamOptions& options);

// The model each slice of a stream with `tools` is coded with
// (codec/index_model.h): the sharp one for StreamTools::kSharpModel,
// else the plain one.
MapModel SliceModel(StreamTools tools);

// The slice height `options` gives for a map across x down blocks: 1 ..
// down.
int SliceRowsFor(const StreamOptions& options, int across, int down);

// The stream for the index map of a width x height picture (`index`: its
// BlocksAcross(width) x BlocksAcross(height) indices, row by row, each
// below W.size()) coded with codebook W (1 .. kMaxCodebookNeurons), with
// tools this build knows (and a restoration filter's weights within
// +-kRestoreLimit). When one of these is not so, *out is untouched
// and the status says which: a codebook of more neurons kLimit, anything
// else kBadArgument.
Status CompressIndices(std::span<const Neuron> W, std::span<const std::uint16_t> index, int width,
                       int height, std::vector<std::uint8_t>* out,
                       const StreamOptions& options = {});

// The coded slices of an index map given a band of rows at a time: each
// slice coded (with IndexMapCoder, fresh) once its rows are in, those a
// band completes on up to options.threads threads, the rows of a slice
// not yet complete held. The model codebook must outlive it.
class SliceCoder {
 public:
  SliceCoder(const ModelCodebook& model, int across, int down, const StreamOptions& options);
  // The next whole rows of `across` indices, each below the codebook's
  // size.
  void AddRows(std::span<const std::uint16_t> rows);
  // The slices' bytes, once every row is in.
  std::vector<std::vector<std::uint8_t>> Finish();
  int slice_rows() const { return slice_rows_; }

 private:
  const ModelCodebook& model_;
  MapModel kind_;
  int across_, down_, slice_rows_, threads_;
  std::vector<std::uint16_t> pending_;  // those of the slice not yet complete
  std::vector<std::vector<std::uint8_t>> slices_;
};

// The stream for a map already coded: slices[i] is what IndexMapCoder (or
// CodeIndexMap) gives for slice i's rows alone, of a map of a width x
// height picture with codebook W that CompressIndices has checked or
// would pass, sliced `slice_rows` high (1 .. the map's height in blocks).
// The bytes CompressIndices gives for that map (with `filter`'s block,
// StreamTools::kRestore set or cleared for it); kLimit only when the
// slices are too long for a stream.
Status WrapSlices(std::span<const Neuron> W, std::span<const std::vector<std::uint8_t>> slices,
                  int width, int height, int slice_rows, StreamTools tools,
                  std::vector<std::uint8_t>* out,
                  const std::optional<RestoreFilter>& filter = std::nullopt);

// A stream as WrapSliceParts gives it, in parts that a writer writes one
// after the other, the slices not copied into one buffer: `head` every
// byte before the first slice's, then the slices, then `crc` (the CRC-32's
// four bytes).
struct StreamParts {
  std::vector<std::uint8_t> head;
  std::vector<std::vector<std::uint8_t>> slices;
  std::array<std::uint8_t, 4> crc{};
  // The stream's length in bytes.
  std::uint64_t size() const;
  // The stream's bytes, the parts joined.
  std::vector<std::uint8_t> Joined() const;
};

// WrapSlices, the stream given as its parts, `slices` moved into them and
// their CRCs worked out on up to `threads` threads (0: the machine's
// cores); the same bytes.
Status WrapSliceParts(std::span<const Neuron> W, std::vector<std::vector<std::uint8_t>> slices,
                      int width, int height, int slice_rows, StreamTools tools, StreamParts* out,
                      const std::optional<RestoreFilter>& filter = std::nullopt, int threads = 1);

struct SliceEntry {
  std::uint32_t offset = 0;  // from the first slice's first byte
  std::uint32_t length = 0;
};

struct StreamHeader {
  int version = 0;
  int width = 0;
  int height = 0;
  int neurons = 0;
  std::uint32_t codebook_crc = 0;
  std::uint32_t coded_bytes = 0;  // L
  StreamTools tools;              // none for version 1
  int slice_rows = 0;             // version 1: the map's height in blocks
  std::size_t coded_start = 0;    // where the coded part starts
  std::vector<SliceEntry> slices;
  std::optional<RestoreFilter> restore;  // with StreamTools::kRestore
};

// The header of `bytes`, checked before anything is held: a foreign file
// (no magic), another version, a torn file (shorter than its header, or
// than its length), bytes past its end, a size of 0 or more than
// `max_pixels` pixels (the message naming the limit, as a picture's),
// more blocks than L coded bytes can give, or a CRC that does not match;
// then, the CRC good, tools this build does not know, a slice height or
// count that do not fit the map, a slice table whose slices are not back
// to back in order over exactly L bytes (after the restoration filter's
// block, which must read as ReadRestoreBlock reads it), or a slice of
// more blocks than its bytes can give: kDamaged saying which (kLimit for the size past
// `max_pixels`).
Status ReadStreamHeader(std::span<const std::uint8_t> bytes, StreamHeader* header,
                        std::uint64_t max_pixels = kDefaultMaxPixels);

// The bytes of the stream file at `path` ("-": standard input; opened as
// platform/input_file.h says), its header read and checked first (as
// ReadStreamHeader does up to the CRC, the file's length standing for the
// stream's), so that nothing is held for a foreign, torn or oversized
// file; a pipe is read no further than its header promises and a byte.
// A stream whose tools, slice height or slice count the header refuses is
// read on only through its CRC, not held, and refused as ReadStreamHeader
// refuses its bytes. kIo when it cannot be opened or read (or is no
// ordinary file, or changes while read), the header's status otherwise.
Status ReadStreamFile(const std::string& path, std::vector<std::uint8_t>* out,
                      std::uint64_t max_pixels = kDefaultMaxPixels);

struct DecodedIndices {
  int width = 0;  // the picture's, in pixels
  int height = 0;
  std::vector<std::uint16_t> index;      // BlocksAcross(width) x BlocksAcross(height), each below N
  StreamTools tools;                     // the tools the stream was coded with
  std::optional<RestoreFilter> restore;  // with StreamTools::kRestore
};

// The index map `bytes` holds, decoded with W: its header checked as
// ReadStreamHeader does, then that it was coded with W (another neuron
// count: both counts named; the same count but other bytes: the CRCs
// named), then the indices, the slices on up to `threads` threads (0: the
// machine's cores). Otherwise *out is untouched and the status says why:
// the header's, kBadArgument for a stream of another codebook (the stream
// itself is sound), kDamaged for the indices; a stream that passes its CRC
// but decodes to no index map, or a slice of it that decodes short or
// leaves bytes over, is refused, never given as a map.
Status DecompressIndices(std::span<const std::uint8_t> bytes, std::span<const Neuron> W,
                         DecodedIndices* out, std::uint64_t max_pixels = kDefaultMaxPixels,
                         int threads = 0);

// Told by DecompressIndices's streaming form that the map's block rows
// [first, end) are final.
using RowsDecoded = std::function<void(int first, int end)>;

// DecompressIndices, but *out filled as the slices are decoded, so that a
// caller can use some of the map while the rest is decoded: once the
// header and the codebook are checked, *out holds the header's fields and
// `ready(0, 0)` is called; then, room for the whole map made once the
// first slice is decoded, `ready(first, end)` as each slice's rows are,
// from the slice's own thread (so several at once), never for a slice
// that fails (the slices decoded on other threads are told even after
// it). On failure *out holds whatever
// was decoded and must not be used as a map.
Status DecompressIndicesAsDecoded(std::span<const std::uint8_t> bytes, std::span<const Neuron> W,
                                  DecodedIndices* out, std::uint64_t max_pixels, int threads,
                                  const RowsDecoded& ready);

// The reconstruction's levels for a decoded map, as decompress gives
// them: Decode's (vq/vq.h) for its size, then the block-edge filter the
// stream names (vq/deblock.h), its bands on `threads` threads (0: the
// machine's cores; the levels are the same for any).
std::vector<std::uint8_t> DecodedLevels(std::span<const Neuron> W, const DecodedIndices& decoded,
                                        int threads = 0);

// The reconstruction in 8 bits, as decompress writes it: DecodedLevels's
// levels shown in 8 bits (platform/dac.h), then the restoration filter
// the stream names (vq/restore.h), on `threads` threads likewise.
std::vector<std::uint8_t> DecodedGrey8(std::span<const Neuron> W, const DecodedIndices& decoded,
                                       int threads = 0);

// The map's block rows [first, end) that rows [first, end) of
// DecodedGrey8's picture are made from.
struct BlockRows {
  int first, end;
};
BlockRows BlockRowsForGrey8(const DecodedIndices& decoded, int first, int end);

// Rows [first, end) of DecodedGrey8's picture ((end - first) x width bytes
// at `out`; `first` even), made from the map's block rows
// BlockRowsForGrey8(decoded, first, end) only, on the calling thread.
// `block`: each neuron's levels (vq/vq.h's NeuronLevels).
void DecodedGrey8Rows(const std::vector<std::array<std::uint8_t, 4>>& block,
                      const DecodedIndices& decoded, int first, int end, std::uint8_t* out);

#endif  // CBGEN_CODEC_INDEX_STREAM_H_
