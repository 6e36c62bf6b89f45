// cbtool decompress: the reconstruction from an index stream.
#include <algorithm>
#include <array>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "cbtool/common.h"
#include "codec/index_stream.h"
#include "picture/png_file.h"
#include "platform/atomic_file.h"
#include "platform/parallel.h"
#include "vq/vq.h"

namespace {

struct DecompressOptions {
  std::string stream, codebook, out, format;
  std::uint64_t max_pixels = kDefaultMaxPixels;
  int jobs = 0;
};

// The rows the streaming decompress rebuilds at a time: a band.
constexpr int kBandRows = 64;

// What the streaming decompress's three parts (the slices' decoding, the
// bands' rebuilding, the writer) tell each other.
struct Pipeline {
  std::mutex m;
  std::condition_variable changed;
  bool header = false;      // the header is checked and the map's fields set
  bool over = false;        // the decoding has returned, with `status`
  bool abandoned = false;   // the writer has stopped: bands still waiting give up
  std::vector<char> final;  // per block row of the map: decoded
  Status status;
  std::vector<char> made;  // per band

  bool Failed() const { return abandoned || (over && !status.ok()); }
  bool Final(BlockRows rows) const {
    return std::all_of(final.begin() + rows.first, final.begin() + rows.end,
                       [](char f) { return f != 0; });
  }
};

// Thrown from the writer's row when the decoding failed: the atomic
// writer leaves nothing behind.
struct DecodingFailed {};

// DecompressCommand to a PGM file written through a temporary file, the
// three parts at once: the slices decoded on `jobs` threads, the picture's
// bands rebuilt (block-edge and restoration filters, 8 bits) as soon as
// the map's rows they need are decoded, and the rows written as their
// bands are made, so that the last slice decoded is not waited on alone.
// The bytes are those of the one-part-after-another path. False when its
// threads cannot start (nothing done then).
bool DecompressStreaming(const DecompressOptions& o, std::span<const Neuron> W,
                         std::span<const std::uint8_t> bytes, Progress* progress) {
  Pipeline p;
  DecodedIndices decoded;
  std::vector<std::uint8_t> levels;
  const std::vector<std::array<std::uint8_t, 4>> block = NeuronLevels(W);
  std::size_t width = 0;
  int height = 0;
  std::function<void(std::size_t)> rebuild;  // band b
  // Declared last: whatever way this returns, no part is left running.
  std::thread decoder, rebuilder;
  struct Joined {
    Pipeline* p;
    std::thread* threads[2];
    ~Joined() {
      {
        const std::scoped_lock lock(p->m);
        p->abandoned = true;
      }
      p->changed.notify_all();
      for (std::thread* t : threads)
        if (t->joinable()) t->join();
    }
  } joined{&p, {&rebuilder, &decoder}};
  try {
    decoder = std::thread([&] {
      const Status s = DecompressIndicesAsDecoded(
          bytes, W, &decoded, o.max_pixels, o.jobs, [&](int first, int end) {
            {
              const std::scoped_lock lock(p.m);
              if (!p.header) {
                p.header = true;
                p.final.assign(static_cast<std::size_t>(BlocksAcross(decoded.height)), 0);
              }
              std::fill(p.final.begin() + first, p.final.begin() + end, 1);
            }
            p.changed.notify_all();
          });
      {
        const std::scoped_lock lock(p.m);
        p.over = true;
        p.status = s;
      }
      p.changed.notify_all();
    });
  } catch (const std::system_error&) {
    return false;
  }
  {
    std::unique_lock lock(p.m);
    p.changed.wait(lock, [&] { return p.header || p.over; });
    if (!p.header) throw Error{o.stream, p.status.message()};
  }
  width = static_cast<std::size_t>(decoded.width);
  height = decoded.height;
  levels.resize(width * static_cast<std::size_t>(height));
  const std::size_t bands = (static_cast<std::size_t>(height) + kBandRows - 1) / kBandRows;
  p.made.assign(bands, 0);
  rebuild = [&](std::size_t b) {
    const int first = static_cast<int>(b) * kBandRows;
    const int end = std::min(height, first + kBandRows);
    const BlockRows need = BlockRowsForGrey8(decoded, first, end);
    {
      std::unique_lock lock(p.m);
      p.changed.wait(lock, [&] { return p.Final(need) || p.Failed(); });
      if (!p.Final(need)) return;
    }
    DecodedGrey8Rows(block, decoded, first, end,
                     levels.data() + width * static_cast<std::size_t>(first));
    {
      const std::scoped_lock lock(p.m);
      p.made[b] = 1;
    }
    p.changed.notify_all();
  };
  try {
    rebuilder = std::thread([&] { ParallelFor(bands, o.jobs, rebuild); });
  } catch (const std::system_error&) {
    // The bands on this thread once the decoding is over.
    decoder.join();
    if (!p.status.ok()) throw Error{o.stream, p.status.message()};
    for (std::size_t b = 0; b < bands; ++b) rebuild(b);
  }
  Status written;
  try {
    written = WriteGrey8Rows(
        o.out, PictureFormat::kPgm, decoded.width, height,
        [&](int y) {
          if (y % kBandRows == 0) {
            progress->Set(0.4 + 0.6 * y / height, "writing " + o.out);
            std::unique_lock lock(p.m);
            const auto b = static_cast<std::size_t>(y / kBandRows);
            p.changed.wait(lock, [&] { return p.made[b] != 0 || p.Failed(); });
            if (p.made[b] == 0) throw DecodingFailed{};
          }
          return levels.data() + width * static_cast<std::size_t>(y);
        },
        o.jobs);
  } catch (const DecodingFailed&) {
    if (decoder.joinable()) decoder.join();
    throw Error{o.stream, p.status.message()};
  }
  if (!written.ok()) throw Error{o.out, written.message()};
  return true;
}

// Decode's picture for the map the stream holds.
void DecompressCommand(const DecompressOptions& o) {
  CheckStandardStreams({o.stream, o.codebook}, {o.out});
  CheckOutput(o.out);
  const std::vector<Neuron> W = LoadCodebook(o.codebook);
  Progress progress;
  progress.Set(0, "decoding " + o.stream);
  std::vector<std::uint8_t> bytes;
  DecodedIndices decoded;
  Status read = ReadStreamFile(o.stream, &bytes, o.max_pixels);
  // To a PGM file on several threads, the parts at once; otherwise one
  // after another (the PNG writer takes rows on threads of its own, and
  // what is written in place could not be taken back on a damaged slice).
  if (read.ok() && OutputFormat(o.out, o.format) == PictureFormat::kPgm && !WrittenInPlace(o.out) &&
      ThreadsFor(o.jobs) > 1 && DecompressStreaming(o, W, bytes, &progress)) {
    return;
  }
  if (read.ok()) read = DecompressIndices(bytes, W, &decoded, o.max_pixels, o.jobs);
  if (!read.ok()) throw Error{o.stream, read.message()};
  bytes = {};
  progress.Set(0.3, "reconstructing the picture");
  const std::size_t width = static_cast<std::size_t>(decoded.width);
  std::vector<std::uint8_t> levels;
  if (decoded.tools.deblock() > 0 || decoded.restore) {
    // The reconstruction with the filters the stream names, in 8 bits.
    levels = DecodedGrey8(W, decoded, o.jobs);
  } else {
    // Decode's picture in 8 bits, a band of rows on each thread.
    const std::vector<std::array<std::uint8_t, 4>> neuron_levels = NeuronLevels(W);
    levels.resize(width * static_cast<std::size_t>(decoded.height));
    const std::size_t across = static_cast<std::size_t>(BlocksAcross(decoded.width));
    ParallelForChunks(
        static_cast<std::size_t>(decoded.height), o.jobs,
        [&](std::size_t begin, std::size_t end) {
          for (std::size_t y = begin; y < end; ++y) {
            ReconstructRow(neuron_levels, decoded.index.data() + y / 2 * across, decoded.width,
                           static_cast<int>(y), levels.data() + y * width);
          }
        },
        64);
  }
  if (const Status s = WriteGrey8Rows(
          o.out, OutputFormat(o.out, o.format), decoded.width, decoded.height,
          [&](int y) {
            if (y % 64 == 0) progress.Set(0.4 + 0.6 * y / decoded.height, "writing " + o.out);
            return levels.data() + width * static_cast<std::size_t>(y);
          },
          o.jobs);
      !s.ok()) {
    throw Error{o.out, s.message()};
  }
}

}  // namespace

Subcommand AddDecompress(CLI::App* sub) {
  auto o = std::make_shared<DecompressOptions>();
  sub->add_option("FILE", o->stream, "index stream (compress's output)")->required();
  sub->add_option("CODEBOOK", o->codebook, "the codebook it was coded with")->required();
  sub->add_option("-o,--output", o->out, "PICTURE.png or .pgm")->required();
  AddPictureFormat(sub, &o->format);
  AddMaxPixels(sub, &o->max_pixels);
  AddJobs(sub, &o->jobs,
          "threads the slices are decoded on (and the picture rebuilt and deflated on)");
  return {sub, [o] { DecompressCommand(*o); }};
}
