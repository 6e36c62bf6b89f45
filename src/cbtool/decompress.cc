// cbtool decompress: the reconstruction from an index stream.
#include <memory>

#include "cbtool/common.h"
#include "codec/index_stream.h"
#include "picture/png_file.h"
#include "platform/dac.h"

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
  std::string error;
  DecodedIndices decoded;
  if (!ReadStreamFile(o.stream, &bytes, &error, o.max_pixels) ||
      !DecompressIndices(bytes, W, &decoded, &error, o.max_pixels, o.jobs)) {
    throw Error{o.stream, error};
  }
  bytes = {};
  progress.Set(0.3, "reconstructing the picture");
  std::vector<std::uint8_t> levels = DecodedLevels(W, decoded, o.jobs);
  for (std::uint8_t& v : levels) v = DacTo8Bit(v);
  const std::size_t width = static_cast<std::size_t>(decoded.width);
  if (!WriteGrey8Rows(
          o.out, OutputFormat(o.out, o.format), decoded.width, decoded.height,
          [&](int y) {
            if (y % 64 == 0) progress.Set(0.4 + 0.6 * y / decoded.height, "writing " + o.out);
            return levels.data() + width * static_cast<std::size_t>(y);
          },
          &error))
    throw Error{o.out, error};
}

}  // namespace

Subcommand AddDecompress(CLI::App* sub) {
  auto o = std::make_shared<DecompressOptions>();
  sub->add_option("FILE", o->stream, "index stream (compress's output)")->required();
  sub->add_option("CODEBOOK", o->codebook, "the codebook it was coded with")->required();
  sub->add_option("-o,--output", o->out, "PICTURE.png or .pgm")->required();
  AddPictureFormat(sub, &o->format);
  AddMaxPixels(sub, &o->max_pixels);
  AddJobs(sub, &o->jobs, "threads the slices are decoded on");
  return {sub, [o] { DecompressCommand(*o); }};
}
