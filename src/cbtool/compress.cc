// cbtool compress: encode's indices coded by their neighbours, as a file.
#include <memory>

#include "cbtool/common.h"
#include "codec/index_stream.h"
#include "platform/atomic_file.h"

namespace {

struct CompressOptions {
  std::string picture, codebook, out;
  std::uint64_t max_pixels = kDefaultMaxPixels;
};

// The index stream of a picture: Encode's indices, coded by their
// neighbours (codec/index_stream.h).
void CompressCommand(const CompressOptions& o) {
  CheckOutput(o.out);
  const std::vector<Neuron> W = LoadCodebook(o.codebook);
  const GreyPicture picture = LoadPicture(o.picture, {o.max_pixels, /*grey8=*/false});
  std::vector<std::uint8_t> bytes;
  std::string error;
  if (!CompressIndices(W, Encode(picture, W), picture.width, picture.height, &bytes, &error))
    throw Error{o.picture, error};
  if (!WriteFileAtomically(o.out, bytes, &error)) throw Error{o.out, error};
}

}  // namespace

Subcommand AddCompress(CLI::App& app) {
  auto o = std::make_shared<CompressOptions>();
  CLI::App* sub = app.add_subcommand(
      "compress", "The index stream: encode's indices coded by their neighbours");
  sub->add_option("PICTURE", o->picture, "GIF, PNG or JPEG picture")->required();
  sub->add_option("CODEBOOK", o->codebook, "codebook file")->required();
  sub->add_option("-o,--output", o->out, "FILE, the index stream")->required();
  AddMaxPixels(sub, &o->max_pixels);
  return {sub, [o] { CompressCommand(*o); }};
}
