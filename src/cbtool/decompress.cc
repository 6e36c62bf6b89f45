// cbtool decompress: the reconstruction from an index stream.
#include <memory>

#include "cbtool/common.h"
#include "codec/index_stream.h"
#include "picture/png_file.h"
#include "platform/parallel.h"
#include "vq/vq.h"

namespace {

struct DecompressOptions {
  std::string stream, codebook, out, format;
  std::uint64_t max_pixels = kDefaultMaxPixels;
  int jobs = 0;
};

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
