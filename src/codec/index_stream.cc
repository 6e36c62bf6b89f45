/*
 * Wraps coded index maps into one checksummed stream and unwraps them again. Compressing checks
 * its input, codes the map through SliceCoder in slices of whole block rows, and has
 * WrapSliceParts put the header, slice table and optional restoration filter before the slices and
 * a CRC-32 after them. Decoding runs CheckHeader, the CRC, CheckSlicing and ReadSliceTable in that
 * order, since each relies on what the ones before it proved. Each slice is a map of its own, so
 * threads can decode slices at once into separate rows of one index. The last functions turn
 * decoded indices into pixels.
 */
#include "codec/index_stream.h"

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

#include "codebook/codebook_file.h"
#include "codec/index_model.h"
#include "platform/dac.h"
#include "platform/file_kind.h"
#include "platform/input_file.h"
#include "platform/limits.h"
#include "platform/little_endian.h"
#include "platform/parallel.h"
#include "platform/plural.h"
#include "vq/deblock.h"
#include "vq/vq.h"

namespace {

// CheckHeader compares only as many of these as it was given, so a stream cut to its first two
// bytes is called torn, not a file of another kind.
constexpr std::uint8_t kMagic[4] = {'C', 'B', 'I', 'X'};
constexpr std::uint8_t kVersion = 2;  // what compress writes
constexpr std::uint8_t kOldestVersion = 1;

// The most blocks one coded byte of a map coded alone (version 1's
// indices, or one slice) can give: the model codes a bit for every block
// but the first, and the range decoder reads a byte for at most 5,698
// bits; so a stream saying more blocks than this many times L is refused
// before anything is held for its map (README.md).
constexpr std::uint64_t kMostBlocksPerCodedByte = 8192;

// Each call to zlib goes on from the CRC so far, so the pieces give the same value as one pass: a
// span of 2.5 GiB goes as 1, 1 and 0.5 GiB. An empty span gives zlib's starting value, 0.
std::uint32_t Crc32(std::span<const std::uint8_t> bytes) {
  uLong crc = crc32(0L, Z_NULL, 0);
  // zlib takes the length as 32 bits: long spans go in pieces.
  while (!bytes.empty()) {
    const std::size_t piece = std::min<std::size_t>(bytes.size(), 1u << 30);
    crc = crc32(crc, bytes.data(), static_cast<uInt>(piece));
    bytes = bytes.subspan(piece);
  }
  return static_cast<std::uint32_t>(crc);
}

// Eight lower-case digits, padded with zeros: 31 gives "0000001f".
std::string Hex(std::uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%08x", v);
  return text;
}

// The header's fixed bytes for `version`.
std::size_t HeaderBytes(int version) {
  // Any version but 1 gets the longer header. ReadStreamFile relies on this: it asks before the
  // version byte is checked, and the answer must fit its buffer.
  return version == 1 ? kStreamV1HeaderBytes : kStreamHeaderBytes;
}

// The rows of slice s of a map `down` high sliced `slice_rows` high.
int RowsOfSlice(int s, int down, int slice_rows) {
  // Only the last slice can be shorter: 20 rows in slices of 8 give 8, 8 and 4. s must be below
  // the slice count, or the result is zero or negative.
  return std::min(slice_rows, down - s * slice_rows);
}

}  // namespace

// The least height is the one that holds kSliceBlocks blocks, and no less than kSliceRows. If at
// least kSliceGroup such slices fit, their number is rounded down to a multiple of kSliceGroup and
// the rows are spread over them, so slices only grow. Were the least 10 and the group 4, 95 rows
// would have room for 9 slices, take 8, and get a height of 12. across must be at least 1.
int DefaultSliceRows(int across, int down) {
  const std::uint64_t least = std::max<std::uint64_t>(
      (kSliceBlocks + static_cast<std::uint64_t>(across) - 1) / static_cast<std::uint64_t>(across),
      kSliceRows);
  const std::uint64_t room = static_cast<std::uint64_t>(down) / least;
  if (room < kSliceGroup) {
    // Too few slices for a group: keep the least height, or take the whole map as one slice when
    // it is lower than that.
    return static_cast<int>(std::min<std::uint64_t>(least, static_cast<std::uint64_t>(down)));
  }
  const std::uint64_t slices = room - room % kSliceGroup;
  return static_cast<int>((static_cast<std::uint64_t>(down) + slices - 1) / slices);
}

// Zero or less asks for the default. A height given outright is cut to the map's, because
// CheckSlicing refuses a stream whose slices are higher than its map.
int SliceRowsFor(const StreamOptions& options, int across, int down) {
  return options.slice_rows > 0 ? std::min(options.slice_rows, down)
                                : DefaultSliceRows(across, down);
}

// SliceCoder and the decoder both choose the model here, so the tools written in the header are
// enough to decode with the model that coded. Version 1 has no tools and does not come this way.
MapModel SliceModel(StreamTools tools) {
  return tools.Has(StreamTools::kSharpModel) ? MapModel::kSharp : MapModel::kPlain;
}

// The length WrapSliceParts' stream will have, worked out from sizes alone. Each slice costs its
// table entry as well as its bytes, so cutting a map finer has a price even where the coded bytes
// stay the same.
std::uint64_t StreamBytes(std::span<const std::size_t> slice_bytes, std::size_t restore_bytes) {
  std::uint64_t bytes = kStreamHeaderBytes + kStreamTrailerBytes + restore_bytes;
  for (std::size_t b : slice_bytes) bytes += kSliceEntryBytes + b;
  return bytes;
}

// Since the field's largest value is itself a strength, ToolsError need only tell zero from
// nonzero and never check a range.
static_assert(StreamTools::kDeblockStrength >> StreamTools::kDeblockShift == kDeblockStrengths,
              "the tools' field holds every strength and no more");

// An empty string means the tools are good. Writing and reading share this check:
// CheckStreamOptions makes its text a bad argument, CheckSlicing makes it damage.
std::string ToolsError(StreamTools tools) {
  if ((tools.bits & ~StreamTools::kKnown) != 0)
    return "tools 0x" + Hex(tools.bits) + ", some of which this cbtool does not know";
  const bool strength = (tools.bits & StreamTools::kDeblockStrength) != 0;
  // The flag and the strength must be both there or both absent; either alone would leave it
  // unclear whether to filter.
  if (tools.Has(StreamTools::kDeblock) != strength) {
    return "tools 0x" + Hex(tools.bits) + ": the block-edge filter " +
           (strength ? "has a strength but is not named" : "is named with no strength");
  }
  return "";
}

// Taken over the codebook's serialized bytes, not its floats in memory. The header keeps it so
// that the decoder can refuse another codebook of the same size.
std::uint32_t CodebookCrc(std::span<const Neuron> W) { return Crc32(CodebookBytes(W)); }

// slice_rows needs no check here, as SliceRowsFor takes any value. The weights' limit is the same
// on both sides of zero, and without a filter there are none to check.
Status CheckStreamOptions(const StreamOptions& options) {
  if (std::string wrong = ToolsError(options.tools); !wrong.empty())
    return Status::BadArgument(wrong);
  if (options.filter) {
    for (const auto& phase : options.filter->weight) {
      for (const std::int16_t w : phase) {
        if (w > kRestoreLimit || w < -kRestoreLimit) {
          return Status::BadArgument("a restoration filter's weight of " + std::to_string(w) +
                                     " (at most +-" + std::to_string(kRestoreLimit) + ")");
        }
      }
    }
  }
  return {};
}

// Everything that can be wrong with the input is checked before any coding, and *out is assigned
// only at the end, so a failure leaves it as it was.
Status CompressIndices(std::span<const Neuron> W, std::span<const std::uint16_t> index, int width,
                       int height, std::vector<std::uint8_t>* out, const StreamOptions& options) {
  // No neurons is the caller's mistake, too many is a limit: the same text goes out under two
  // status codes.
  if (W.empty() || W.size() > kMaxCodebookNeurons) {
    std::string why = "a codebook of " + std::to_string(W.size()) + " neurons (" +
                      LimitRangeText(Limit::kCodebookNeurons) + " can be coded)";
    return W.empty() ? Status::BadArgument(std::move(why)) : Status::Limit(std::move(why));
  }
  if (width < 1 || height < 1) {
    return Status::BadArgument("a picture of " + std::to_string(width) + " x " +
                               std::to_string(height) + " pixels");
  }
  const int across = BlocksAcross(width), down = BlocksAcross(height);
  // The factors are widened before the product, which could overflow an int for a large picture.
  if (index.size() != static_cast<std::size_t>(across) * static_cast<std::size_t>(down)) {
    return Status::BadArgument(std::to_string(index.size()) + " indices for a picture of " +
                               std::to_string(across) + " x " + std::to_string(down) + " blocks");
  }
  // The model requires each index to be below the codebook's size, so this has to come before the
  // coder sees them.
  if (Status past = IndexPastCodebook(index, W.size()); !past.ok()) return past;
  if (Status wrong = CheckStreamOptions(options); !wrong.ok()) return wrong;
  const ModelCodebook model = MakeModelCodebook(W);
  SliceCoder coder(model, across, down, options);
  coder.AddRows(index);
  StreamParts parts;
  // Finish and slice_rows() may be evaluated in either order: Finish moves out only the slices and
  // leaves the height alone.
  if (Status s = WrapSliceParts(W, coder.Finish(), width, height, coder.slice_rows(), options.tools,
                                &parts, options.filter);
      !s.ok())
    return s;
  *out = parts.Joined();
  return {};
}

SliceCoder::SliceCoder(const ModelCodebook& model, int across, int down,
                       const StreamOptions& options)
    : model_(model),
      kind_(SliceModel(options.tools)),
      across_(across),
      down_(down),
      slice_rows_(SliceRowsFor(options, across, down)),
      threads_(options.threads) {
  // slices_ holds just the finished slices, so its size is also the number of the slice that comes
  // next; AddRows counts on that.
  slices_.reserve(static_cast<std::size_t>(SliceCount(down, slice_rows_)));
}

// Takes rows in batches of any size and codes each slice once its rows are in; pending_ keeps the
// rows of the one slice begun but not complete. With 20 rows in slices of 8, a batch of 5 is only
// held. A batch of 15 then gives 3 rows to complete slice 0, 8 to slice 1 and 4 to slice 2, and
// nothing is left over.
void SliceCoder::AddRows(std::span<const std::uint16_t> rows) {
  const auto width = static_cast<std::size_t>(across_);
  const int count = SliceCount(down_, slice_rows_);
  // The slices these rows complete, each its rows: the one held first.
  std::vector<std::span<const std::uint16_t>> complete;
  // What slice s needs, counted in indices, not rows; the last slice may need fewer.
  auto wanted = [&](std::size_t s) {
    return static_cast<std::size_t>(RowsOfSlice(static_cast<int>(s), down_, slice_rows_)) * width;
  };
  std::size_t used = 0;
  // The slice already begun is topped up first. What goes into `complete` is a view of pending_,
  // so pending_ must not change until CodeIndexMaps has returned.
  if (!pending_.empty()) {
    used = std::min(rows.size(), wanted(slices_.size()) - pending_.size());
    pending_.insert(pending_.end(), rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(used));
    if (pending_.size() == wanted(slices_.size())) complete.emplace_back(pending_);
  }
  // Further slices are viewed straight in `rows`, without a copy. If the held slice is still
  // short, it has taken all of `rows` and there is nothing to look at.
  if (pending_.empty() || !complete.empty()) {
    for (std::size_t s = slices_.size() + complete.size();
         s < static_cast<std::size_t>(count) && rows.size() - used >= wanted(s); ++s) {
      complete.push_back(rows.subspan(used, wanted(s)));
      used += wanted(s);
    }
  }
  // The new slots follow the finished slices, and the coded maps come back in the order of
  // `complete`, so slices_ stays in row order.
  const std::size_t first = slices_.size();
  slices_.resize(first + complete.size());
  std::vector<std::vector<std::uint8_t>> coded =
      CodeIndexMaps(model_, complete, across_, kind_, threads_);
  std::move(coded.begin(), coded.end(), slices_.begin() + static_cast<std::ptrdiff_t>(first));
  // Both being non-empty means the held slice was the first one coded. If none was completed, the
  // held rows must stay, and the new ones go after them.
  if (!complete.empty() && !pending_.empty()) pending_.clear();
  pending_.insert(pending_.end(), rows.begin() + static_cast<std::ptrdiff_t>(used), rows.end());
}

// Rows still in pending_ are not coded, so all of the map's rows must have been added. The slices
// are moved out, which leaves the coder spent.
std::vector<std::vector<std::uint8_t>> SliceCoder::Finish() { return std::move(slices_); }

// Builds the stream in parts so that the slices, which may be large, are moved and not copied.
// Width, height, neuron count and slice height are written as given, cast to their fields' widths,
// so the caller must have checked them. *out is set only once nothing can fail.
Status WrapSliceParts(std::span<const Neuron> W, std::vector<std::vector<std::uint8_t>> slices,
                      int width, int height, int slice_rows, StreamTools tools, StreamParts* out,
                      const std::optional<RestoreFilter>& filter, int threads) {
  std::vector<std::uint8_t> block;
  if (filter) AppendRestoreBlock(*filter, &block);
  // The flag follows the filter, whatever the caller's tools say: the reader looks for the
  // filter's block just when the flag is set, and would otherwise take slice bytes for a filter or
  // the reverse.
  tools.bits = filter ? tools.bits | StreamTools::kRestore : tools.bits & ~StreamTools::kRestore;
  std::uint64_t coded = block.size();
  for (const std::vector<std::uint8_t>& slice : slices) coded += slice.size();
  const std::uint64_t table = kSliceEntryBytes * slices.size();
  // Keeps the whole stream's length within 32 bits. This comes before the casts below, so that no
  // length or offset in the header or table loses its high bits.
  if (coded + table > 0xFFFFFFFFu - kStreamHeaderBytes - kStreamTrailerBytes) {
    return Status::Limit("the coded indices are too long for the stream");
  }
  std::vector<std::uint8_t> head(kMagic, kMagic + 4);
  head.reserve(static_cast<std::size_t>(kStreamHeaderBytes + table + block.size()));
  head.push_back(kVersion);
  PutFixed32(&head, static_cast<std::uint32_t>(width));
  PutFixed32(&head, static_cast<std::uint32_t>(height));
  PutFixed16(&head, static_cast<std::uint16_t>(W.size()));
  PutFixed32(&head, CodebookCrc(W));
  PutFixed32(&head, static_cast<std::uint32_t>(coded));
  PutFixed32(&head, tools.bits);
  PutFixed32(&head, static_cast<std::uint32_t>(slice_rows));
  PutFixed32(&head, static_cast<std::uint32_t>(slices.size()));
  // Offsets count from the start of the coded part, where the filter's block comes first. With a
  // block of 20 bytes and slices of 100 and 50, the entries are (20, 100) and (120, 50), and the
  // header's coded length is 170.
  auto offset = static_cast<std::uint32_t>(block.size());
  for (const std::vector<std::uint8_t>& slice : slices) {
    PutFixed32(&head, offset);
    PutFixed32(&head, static_cast<std::uint32_t>(slice.size()));
    offset += static_cast<std::uint32_t>(slice.size());
  }
  head.insert(head.end(), block.begin(), block.end());
  // The CRC of the whole: the head's, then each slice's (worked out on
  // the threads) added after it in order.
  std::vector<std::uint32_t> slice_crc(slices.size());
  // Each task writes only its own slot, so no lock is needed.
  ParallelFor(slices.size(), threads, [&](std::size_t i) { slice_crc[i] = Crc32(slices[i]); });
  uLong crc = Crc32(head);
  for (std::size_t i = 0; i < slices.size(); ++i) {
    // crc32_combine needs just the second part's CRC and length, so the bytes are never joined or
    // read again. The slices must be taken in stream order, or the result is another stream's CRC.
    crc = crc32_combine(crc, slice_crc[i], static_cast<z_off_t>(slices[i].size()));
  }
  std::vector<std::uint8_t> tail;
  PutFixed32(&tail, static_cast<std::uint32_t>(crc));
  out->head = std::move(head);
  out->slices = std::move(slices);
  std::copy(tail.begin(), tail.end(), out->crc.begin());
  return {};
}

std::uint64_t StreamParts::size() const {
  std::uint64_t bytes = head.size() + crc.size();
  for (const std::vector<std::uint8_t>& slice : slices) bytes += slice.size();
  return bytes;
}

// Head, slices, CRC: the order the CRC was worked out in. The parts are copied and stay usable.
std::vector<std::uint8_t> StreamParts::Joined() const {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(static_cast<std::size_t>(size()));
  bytes.insert(bytes.end(), head.begin(), head.end());
  for (const std::vector<std::uint8_t>& slice : slices)
    bytes.insert(bytes.end(), slice.begin(), slice.end());
  bytes.insert(bytes.end(), crc.begin(), crc.end());
  return bytes;
}

// For a caller who keeps the slices: they are copied here, because WrapSliceParts takes ownership
// of its own.
Status WrapSlices(std::span<const Neuron> W, std::span<const std::vector<std::uint8_t>> slices,
                  int width, int height, int slice_rows, StreamTools tools,
                  std::vector<std::uint8_t>* out, const std::optional<RestoreFilter>& filter) {
  StreamParts parts;
  if (Status s = WrapSliceParts(W, {slices.begin(), slices.end()}, width, height, slice_rows, tools,
                                &parts, filter);
      !s.ok())
    return s;
  *out = parts.Joined();
  return {};
}

namespace {

// The stream's length its fixed header promises (`head` holds at least
// HeaderBytes of its version).
std::uint64_t PromisedLength(std::span<const std::uint8_t> head) {
  // The sums are in 64 bits, so that even the largest slice count and coded length a damaged
  // header can hold do not wrap round to a believable length.
  const std::uint64_t coded = DecodeFixed32(&head[19]);
  if (head[4] == 1) return kStreamV1HeaderBytes + coded + kStreamTrailerBytes;
  return kStreamHeaderBytes + kSliceEntryBytes * std::uint64_t{DecodeFixed32(&head[31])} + coded +
         kStreamTrailerBytes;
}

// The header's checks that need only its fixed bytes and the stream's
// length.
Status CheckHeader(std::span<const std::uint8_t> bytes, std::uint64_t length, StreamHeader* header,
                   std::uint64_t max_pixels) {
  if (length == 0) {
    return Status::Damaged("empty: no index stream");
  }
  if (std::memcmp(bytes.data(), kMagic, std::min<std::size_t>(bytes.size(), 4)) != 0) {
    // A file of another kind is named.
    const std::string kind = FileKind(bytes, length);
    return Status::Damaged(kind.empty() ? "not an index stream (no CBIX magic)"
                                        : "is " + kind + ", not an index stream (no CBIX magic)");
  }
  // With no version byte the oldest is assumed, so that such a stream falls to the check for a
  // torn header below.
  const int version = bytes.size() > 4 ? bytes[4] : kOldestVersion;
  if (version < kOldestVersion || version > kVersion) {
    return Status::Damaged("version " + std::to_string(version) +
                           " of the index stream; this cbtool reads " +
                           std::to_string(kOldestVersion) + " to " + std::to_string(kVersion));
  }
  // Past this point the fixed fields of this version can be read without looking at the size
  // again.
  if (bytes.size() < HeaderBytes(version)) {
    return Status::Damaged("torn: " + std::to_string(bytes.size()) + " bytes, shorter than the " +
                           std::to_string(HeaderBytes(version)) + "-byte header");
  }
  const std::uint32_t width = DecodeFixed32(&bytes[5]), height = DecodeFixed32(&bytes[9]);
  StreamHeader h;
  h.version = version;
  h.neurons = DecodeFixed16(&bytes[13]);
  h.codebook_crc = DecodeFixed32(&bytes[15]);
  h.coded_bytes = DecodeFixed32(&bytes[19]);
  // The upper bound makes the casts to int below lossless.
  if (width < 1 || height < 1 || width > INT_MAX || height > INT_MAX || h.neurons < 1) {
    return Status::Damaged("damaged: a picture of " + std::to_string(width) + " x " +
                           std::to_string(height) + " pixels and " + std::to_string(h.neurons) +
                           " neurons");
  }
  h.width = static_cast<int>(width);
  h.height = static_cast<int>(height);
  if (Status s = WithinPixelLimit({h.width, h.height, true}, max_pixels); !s.ok()) return s;
  const int down = BlocksAcross(h.height);
  // Version 1 is treated as a single slice as high as the map, so that later code need not tell
  // the versions apart.
  h.slice_rows = down;
  h.coded_start = HeaderBytes(version);
  if (version >= 2) {
    h.tools.bits = DecodeFixed32(&bytes[23]);
    // Capped only so that it fits an int; CheckSlicing reads the raw field again and judges that.
    h.slice_rows = static_cast<int>(std::min<std::uint32_t>(DecodeFixed32(&bytes[27]), INT_MAX));
    // The slice table stands between the fixed header and the coded part.
    h.coded_start += kSliceEntryBytes * std::uint64_t{DecodeFixed32(&bytes[31])};
  }
  const std::uint64_t whole = PromisedLength(bytes);
  if (length < whole) {
    return Status::Damaged("torn: " + std::to_string(length) + " bytes of the " +
                           std::to_string(whole) + " its header promises");
  }
  if (length > whole) {
    return Status::Damaged(std::to_string(length - whole) + " bytes past the stream's " +
                           std::to_string(whole));
  }
  // A map of 1000 x 1000 blocks needs at least 123 coded bytes, as 122 x 8192 is 999,424. No coded
  // bytes at all is refused too, since there is at least one block. ReadSliceTable applies the
  // same bound to each slice.
  const std::uint64_t blocks =
      static_cast<std::uint64_t>(BlocksAcross(h.width)) * static_cast<std::uint64_t>(down);
  if (blocks > kMostBlocksPerCodedByte * h.coded_bytes) {
    return Status::Damaged("damaged: " + std::to_string(blocks) + " blocks, more than " +
                           std::to_string(h.coded_bytes) + " coded bytes can give");
  }
  *header = h;
  return {};
}

// A version-2 header's tools, slice height and slice count (whose fixed
// bytes passed CheckHeader): known tools, 1 <= H <= the map's height in
// blocks, S = ceil(that / H).
Status CheckSlicing(std::span<const std::uint8_t> bytes, const StreamHeader& h) {
  const int down = BlocksAcross(h.height);
  const std::uint32_t rows = DecodeFixed32(&bytes[27]), slices = DecodeFixed32(&bytes[31]);
  if (const std::string wrong = ToolsError(h.tools); !wrong.empty())
    return Status::Damaged("damaged: " + wrong);
  // This comes before SliceCount, which needs a height of at least 1 that fits an int.
  if (rows < 1 || rows > static_cast<std::uint32_t>(down)) {
    return Status::Damaged("damaged: slices of " + std::to_string(rows) +
                           " block rows in a map of " + std::to_string(down));
  }
  // The count must be just what the heights give: 20 rows in slices of 8 make 3. ReadSliceTable
  // can then size its table from the height, not from a number the stream claims.
  const int count = SliceCount(down, static_cast<int>(rows));
  if (slices != static_cast<std::uint32_t>(count)) {
    return Status::Damaged("damaged: " + std::to_string(slices) + " " + Plural(slices, "slice") +
                           " of " + std::to_string(rows) + " block rows for a map of " +
                           std::to_string(down) + " (that is " + std::to_string(count) + ")");
  }
  return {};
}

// The slice table of a version-2 stream whose fixed header passed
// CheckHeader and CheckSlicing: the slices back to back in order from
// byte `start` of the coded part (after the restoration filter's block)
// to its end, each with no more blocks than its bytes can give.
Status ReadSliceTable(std::span<const std::uint8_t> bytes, std::uint32_t start, StreamHeader* h) {
  const int down = BlocksAcross(h->height), count = SliceCount(down, h->slice_rows);
  const auto across = static_cast<std::uint64_t>(BlocksAcross(h->width));
  std::vector<SliceEntry> slices(static_cast<std::size_t>(count));
  std::uint32_t end = start;  // where the slice before ends
  for (int s = 0; s < count; ++s) {
    // Within `bytes`, because CheckHeader found the stream exactly as long as its header promises,
    // table included.
    const std::uint8_t* entry = &bytes[kStreamHeaderBytes + kSliceEntryBytes * std::size_t(s)];
    SliceEntry& e = slices[static_cast<std::size_t>(s)];
    e.offset = DecodeFixed32(entry);
    e.length = DecodeFixed32(entry + 4);
    const std::string slice =
        "damaged: slice " + std::to_string(s + 1) + " of " + std::to_string(count);
    // Written as a subtraction because the sum could wrap in 32 bits: offset 16 and length
    // 0xFFFFFFF8 add up to 8. The first test keeps the subtraction from wrapping.
    if (e.offset > h->coded_bytes || e.length > h->coded_bytes - e.offset) {
      return Status::Damaged(slice + " runs past the slices' " + std::to_string(h->coded_bytes) +
                             " bytes");
    }
    // Together with the next test this leaves only an offset equal to `end`; the two are apart
    // just to say which way it is wrong.
    if (e.offset < end) {
      return Status::Damaged(slice + " overlaps the one before");
    }
    if (e.offset > end) {
      return Status::Damaged(slice + " starts at byte " + std::to_string(e.offset) +
                             " of the slices, not at " + std::to_string(end) +
                             (s > 0       ? " where the one before ends"
                              : start > 0 ? " where the restoration filter's block ends"
                                          : " where they start"));
    }
    const std::uint64_t blocks =
        across * static_cast<std::uint64_t>(RowsOfSlice(s, down, h->slice_rows));
    if (blocks > kMostBlocksPerCodedByte * e.length) {
      return Status::Damaged(slice + ": " + std::to_string(blocks) + " blocks, more than " +
                             std::to_string(e.length) + " coded bytes can give");
    }
    end = e.offset + e.length;
  }
  // Bytes after the last slice would otherwise go unnoticed, as no entry covers them.
  if (end != h->coded_bytes) {
    return Status::Damaged("damaged: the slices end at byte " + std::to_string(end) + " of their " +
                           std::to_string(h->coded_bytes));
  }
  h->slices = std::move(slices);
  return {};
}

// Shared so that ReadStreamFile and ReadStreamHeader refuse a bad CRC in the same words.
Status CrcMismatch() { return Status::Damaged("damaged: its CRC-32 does not match its bytes"); }

// What is left of a stream after its `head` (every byte of it before the
// CRC) read from `f` and not held: the bytes there were in all, no more
// than `want`, and whether the CRC-32 of the first `length` - 4 is the
// 4 after them.
struct Unheld {
  // Counts the head too, so it can be compared with the stream's length.
  std::uint64_t bytes = 0;
  bool crc_good = false;
};
// Reads in chunks of 64 KiB, so memory does not grow with the stream. `length` must be what
// CheckHeader accepted, so that `end` does not lie before the head's end.
Unheld ReadUnheld(std::FILE* f, std::span<const std::uint8_t> head, std::uint64_t length,
                  std::uint64_t want) {
  const std::uint64_t end = length - kStreamTrailerBytes;
  uLong crc = crc32(0L, head.data(), static_cast<uInt>(head.size()));
  std::uint8_t trailer[kStreamTrailerBytes] = {};
  std::vector<std::uint8_t> chunk(std::size_t{1} << 16);
  Unheld u{head.size(), false};
  while (u.bytes < want) {
    const std::size_t read = std::fread(
        chunk.data(), 1,
        static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), want - u.bytes)), f);
    // A chunk may straddle the trailer. With a length of 100, bytes 90 to 95 go to the CRC in one
    // piece, 96 to 99 one by one to the trailer, and byte 100 is counted but goes to neither.
    for (std::size_t i = 0; i < read;) {
      const std::uint64_t at = u.bytes + i;
      if (at < end) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(read - i, end - at));
        crc = crc32(crc, chunk.data() + i, static_cast<uInt>(n));
        i += n;
      } else {
        if (at < length) trailer[at - end] = chunk[i];
        ++i;
      }
    }
    u.bytes += read;
    if (read == 0) break;
  }
  // Means something only if the whole stream was read, since a missing trailer stays zero. The
  // caller therefore looks at the byte count first.
  u.crc_good = static_cast<std::uint32_t>(crc) == DecodeFixed32(trailer);
  return u;
}

}  // namespace

// The CRC is checked before the tools, the filter and the slice table are judged, so a changed
// byte there is reported as a CRC mismatch. *header is set only when all of it holds.
Status ReadStreamHeader(std::span<const std::uint8_t> bytes, StreamHeader* header,
                        std::uint64_t max_pixels) {
  StreamHeader h;
  if (Status s = CheckHeader(bytes.first(std::min(bytes.size(), kStreamHeaderBytes)), bytes.size(),
                             &h, max_pixels);
      !s.ok()) {
    return s;
  }
  // Cannot go below zero: the size equals the promised length, which includes the trailer.
  const std::size_t end = bytes.size() - kStreamTrailerBytes;
  if (Crc32(bytes.first(end)) != DecodeFixed32(&bytes[end])) return CrcMismatch();
  if (h.version == 1) {
    h.slices = {{0, h.coded_bytes}};
  } else if (Status s = CheckSlicing(bytes, h); !s.ok()) {
    return s;
  } else {
    // The length of the filter's block, and so where the first slice must start; 0 without a
    // filter.
    std::size_t block = 0;
    if (h.tools.Has(StreamTools::kRestore)) {
      RestoreFilter filter;
      if (Status r = ReadRestoreBlock(bytes.subspan(h.coded_start, h.coded_bytes), &filter, &block);
          !r.ok())
        return r;
      h.restore = filter;
    }
    if (Status t = ReadSliceTable(bytes, static_cast<std::uint32_t>(block), &h); !t.ok()) return t;
  }
  *header = std::move(h);
  return {};
}

// Gives the bytes of a stream whose fixed header holds up; its CRC and slice table are still to be
// checked by ReadStreamHeader. *out is set only on success.
Status ReadStreamFile(const std::string& path, std::vector<std::uint8_t>* out,
                      std::uint64_t max_pixels) {
  InputFile input;
  if (Status s = OpenInput(path, &input); !s.ok()) return s;
  std::FILE* f = input.get();
  // The magic and the version first, then the rest of that version's
  // fixed header.
  std::uint8_t head[kStreamHeaderBytes];
  std::size_t got = std::fread(head, 1, 5, f);
  if (got == 5) {
    const std::size_t rest = HeaderBytes(head[4]) - 5;
    got += std::fread(head + 5, 1, rest, f);
  }
  if (std::ferror(f) != 0) return Status::Io(std::strerror(errno));
  const bool whole_head = got >= 5 && got == HeaderBytes(head[4]);
  // A file's length is known before it is read; a pipe's is taken to be
  // what its header promises until it is read that far (and a byte more).
  std::uint64_t length = 0;
  if (input.kept()) {
    // Without a whole header there is no promise to read, so the length is what came, and
    // CheckHeader reports it as empty, foreign or torn.
    length = whole_head ? PromisedLength({head, got}) : got;
  } else {
    struct stat st;
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
      return Status::Io("not an ordinary file");
    }
    length = static_cast<std::uint64_t>(st.st_size);
  }
  StreamHeader h;
  if (Status s = CheckHeader({head, got}, length, &h, max_pixels); !s.ok()) return s;
  // The one byte more shows whether a pipe goes on past its promised end.
  const std::size_t want = static_cast<std::size_t>(length) + (input.kept() ? 1 : 0);
  // A slicing the fixed header gives already refuses the stream, by that
  // or, before it, by the CRC: the rest is read only for the CRC, and not
  // held, and the stream refused as ReadStreamHeader would refuse it.
  if (h.version >= 2) {
    if (Status slicing = CheckSlicing({head, got}, h); !slicing.ok()) {
      const Unheld rest = ReadUnheld(f, {head, got}, length, want);
      if (std::ferror(f) != 0) return Status::Io(std::strerror(errno));
      if (input.kept()) {
        // The same check with the true length: a pipe that stops early is reported torn, one that
        // gave the extra byte is too long.
        if (Status s = CheckHeader({head, got}, rest.bytes, &h, max_pixels); !s.ok()) return s;
      } else if (rest.bytes != want) {
        return Status::Io("torn while read");
      }
      // A bad CRC outranks the slicing, as in ReadStreamHeader, which looks at the CRC first.
      return rest.crc_good ? slicing : CrcMismatch();
    }
  }
  std::vector<std::uint8_t> bytes(head, head + got);
  // A pipe's bytes are held as they come, never more than it gave.
  const std::size_t chunk = input.kept() ? std::size_t{1} << 20 : want;
  while (bytes.size() < want) {
    const std::size_t at = bytes.size();
    bytes.resize(std::min(want, at + chunk));
    const std::size_t read = std::fread(bytes.data() + at, 1, bytes.size() - at, f);
    if (read < bytes.size() - at) {
      bytes.resize(at + read);
      break;
    }
  }
  if (std::ferror(f) != 0) return Status::Io(std::strerror(errno));
  if (input.kept()) {
    if (Status s = CheckHeader({head, got}, bytes.size(), &h, max_pixels); !s.ok()) return s;
  } else if (bytes.size() != want) {
    return Status::Io("torn while read");
  }
  *out = std::move(bytes);
  return {};
}

// Decodes into a local, so that *out is untouched on failure; the function it calls fills its
// result as it goes.
Status DecompressIndices(std::span<const std::uint8_t> bytes, std::span<const Neuron> W,
                         DecodedIndices* out, std::uint64_t max_pixels, int threads) {
  DecodedIndices d;
  if (Status s = DecompressIndicesAsDecoded(bytes, W, &d, max_pixels, threads, nullptr); !s.ok())
    return s;
  *out = std::move(d);
  return {};
}

// `ready` gets (0, 0) once the size, tools and filter are set but before there are any indices,
// then each decoded slice's rows. Those calls come from the decoding threads with no lock held, so
// it must bear overlapping calls in any order. On failure *out may be partly filled and `ready`
// already called for good slices.
Status DecompressIndicesAsDecoded(std::span<const std::uint8_t> bytes, std::span<const Neuron> W,
                                  DecodedIndices* out, std::uint64_t max_pixels, int threads,
                                  const RowsDecoded& ready) {
  StreamHeader h;
  if (Status s = ReadStreamHeader(bytes, &h, max_pixels); !s.ok()) return s;
  // The size is compared before the CRC because it gives the plainer message. Both come before the
  // model is made, since indices decoded with another codebook would mean nothing.
  if (static_cast<std::size_t>(h.neurons) != W.size()) {
    return Status::BadArgument("coded with a codebook of " + std::to_string(h.neurons) + " " +
                               Plural(h.neurons, "neuron") + ", not this one of " +
                               std::to_string(W.size()));
  }
  const std::uint32_t crc = CodebookCrc(W);
  if (crc != h.codebook_crc) {
    return Status::BadArgument("coded with another codebook of " + std::to_string(h.neurons) +
                               " neurons (its CRC-32 " + Hex(h.codebook_crc) + ", this one's " +
                               Hex(crc) + ")");
  }
  const ModelCodebook model = MakeModelCodebook(W);
  const int across = BlocksAcross(h.width), down = BlocksAcross(h.height);
  const auto width = static_cast<std::size_t>(across);
  DecodedIndices& d = *out;
  d.width = h.width;
  d.height = h.height;
  d.tools = h.tools;
  d.restore = h.restore;
  if (ready) ready(0, 0);
  // Each slice a map of its own, decoded into its rows; the first damaged
  // one is named. Taken in row order: the slices are of one height but
  // the last, the least, so that is biggest first, and a reader of
  // `ready` gets the rows about in the order it writes them.
  const std::span<const std::uint8_t> coded = bytes.subspan(h.coded_start, h.coded_bytes);
  // One slot for each slice, so threads report without a lock and the choice of error waits until
  // all are done.
  std::vector<Status> errors(h.slices.size());
  const MapModel kind = h.version == 1 ? MapModel::kPlain : SliceModel(h.tools);
  // The map's room is made (and its pages touched) by the first slice
  // decoded, while the others decode, not before any of them starts.
  std::once_flag room;
  ParallelFor(h.slices.size(), threads, [&](std::size_t s) {
    const int first = static_cast<int>(s) * h.slice_rows;
    const int rows = RowsOfSlice(static_cast<int>(s), down, h.slice_rows);
    std::vector<std::uint16_t> slice;
    errors[s] = DecodeIndexMap(model, coded.subspan(h.slices[s].offset, h.slices[s].length), across,
                               rows, &slice, kind);
    if (errors[s].ok()) {
      // Whichever slice gets here first makes the room, and others wait until it is there, so none
      // copies into an unsized vector. If no slice decodes, it is never made.
      std::call_once(room, [&] { d.index.assign(width * static_cast<std::size_t>(down), 0); });
      std::copy(
          slice.begin(), slice.end(),
          d.index.begin() + static_cast<std::ptrdiff_t>(width * static_cast<std::size_t>(first)));
    }
    // Only after the copy: the reader may use these rows at once.
    if (ready && errors[s].ok()) ready(first, first + rows);
  });
  // Looked at in row order, so the slice named does not depend on which thread finished first. A
  // lone slice's error goes out without a slice number.
  for (std::size_t s = 0; s < errors.size(); ++s) {
    if (!errors[s].ok()) {
      if (errors.size() == 1) return errors[s];
      return Status::Damaged(errors[s].message() + " (slice " + std::to_string(s + 1) + " of " +
                             std::to_string(errors.size()) + ")");
    }
  }
  return {};
}

// Gives the panel's levels after the block-edge filter only; the restoration filter, which works
// on 8-bit greys, is applied in DecodedGrey8.
std::vector<std::uint8_t> DecodedLevels(std::span<const Neuron> W, const DecodedIndices& decoded,
                                        int threads) {
  std::vector<std::uint8_t> levels = Decode(W, decoded.index, decoded.width, decoded.height);
  Deblock(levels, decoded.width, decoded.height, decoded.tools.deblock(), threads);
  return levels;
}

std::vector<std::uint8_t> DecodedGrey8(std::span<const Neuron> W, const DecodedIndices& decoded,
                                       int threads) {
  std::vector<std::uint8_t> levels = DeblockedGrey8(W, decoded.index, decoded.width, decoded.height,
                                                    decoded.tools.deblock(), threads);
  // The order is block-edge filter, 8-bit greys, restoration. DecodedGrey8Rows must keep to it
  // too, or a picture made in bands would differ from one made whole.
  if (decoded.restore) Restore(levels, decoded.width, decoded.height, *decoded.restore, threads);
  return levels;
}

// Which block rows must be decoded before pixel rows first .. end - 1 can be made; the end
// returned is exclusive. Without a restoration filter, rows 10 to 19 of a tall picture need pixel
// rows 8 to 21, so block rows 4 to 10, returned as {4, 11}.
BlockRows BlockRowsForGrey8(const DecodedIndices& decoded, int first, int end) {
  // The restoration filter reaches two rows past the block-edge filter's
  // rows, which reaches two past the reconstruction's.
  const int reach = decoded.restore ? 2 + kRestoreMargin : 2;
  const int bottom = std::min(decoded.height, end + reach);
  // The start rounds down and the end rounds up, because a pixel row needs the whole block row it
  // lies in.
  return {std::max(0, first - reach) / 2, std::min(BlocksAcross(decoded.height), (bottom + 1) / 2)};
}

// Makes rows first .. end - 1 alone, from an index that need hold only the block rows
// BlockRowsForGrey8 names. `out` must have room for (end - first) x width bytes.
void DecodedGrey8Rows(const std::vector<std::array<std::uint8_t, 4>>& block,
                      const DecodedIndices& decoded, int first, int end, std::uint8_t* out) {
  const int margin = decoded.restore ? kRestoreMargin : 0;
  // The margin rows are made only for the restoration filter to read and are not written out; at
  // the picture's top and bottom there are fewer.
  const int top = std::max(0, first - margin), bottom = std::min(decoded.height, end + margin);
  std::vector<std::uint8_t> rows;
  DeblockedRows(block, decoded.index, decoded.width, decoded.height, top, bottom,
                decoded.tools.deblock(), &rows);
  for (std::uint8_t& v : rows) v = DacTo8Bit(v);
  if (decoded.restore) {
    RestoredRows(rows.data(), top, first, end, bottom, decoded.width, *decoded.restore, out);
  } else {
    // Without the filter the margin is 0, so `rows` holds just the rows asked for, provided first
    // and end lie within the picture.
    std::copy(rows.begin(), rows.end(), out);
  }
}
