// cbtool compress: encode's indices, or with --lambda the indices weighed
// for their rate too, coded by their neighbours, as a file.
#include <memory>

#include "cbtool/common.h"
#include "codec/rate_distortion.h"
#include "platform/atomic_file.h"

namespace {

struct CompressOptions {
  std::string picture, codebook, out, lambda = "0", match = "dot";
  std::uint64_t max_pixels = kDefaultMaxPixels;
  int jobs = 0;
};

// The index stream of a picture: Encode's indices, or those
// EncodeRateDistortion weighs, coded by their neighbours
// (codec/index_stream.h).
void CompressCommand(const CompressOptions& o) {
  const double lambda = CheckedLambda(o.lambda);
  const Matching match = CheckedMatch(o.match);
  CheckStandardStreams({o.picture, o.codebook}, {o.out});
  CheckOutput(o.out);
  const std::vector<Neuron> W = LoadCodebook(o.codebook);
  const GreyPicture picture = LoadPicture(o.picture, {o.max_pixels, /*grey8=*/false});
  std::vector<std::uint8_t> bytes;
  std::string error;
  if (!CompressRateDistortion(picture, W, lambda, o.jobs, &bytes, &error, match))
    throw Error{o.picture, error};
  if (!WriteOutput(o.out, bytes, &error)) throw Error{o.out, error};
}

}  // namespace

Subcommand AddCompress(CLI::App& app) {
  auto o = std::make_shared<CompressOptions>();
  CLI::App* sub = app.add_subcommand(
      "compress", "The index stream: encode's indices coded by their neighbours");
  sub->add_option("PICTURE", o->picture,
                  "GIF, PNG, JPEG, PGM, PPM or PBM picture (-: standard input)")
      ->required();
  sub->add_option("CODEBOOK", o->codebook, "codebook file")->required();
  sub->add_option("-o,--output", o->out, "FILE, the index stream")->required();
  AddLambda(sub, &o->lambda, "L");
  AddMatch(sub, &o->match);
  AddJobs(sub, &o->jobs, "threads");
  AddMaxPixels(sub, &o->max_pixels);
  return {sub, [o] { CompressCommand(*o); }};
}
