// cbtool refine: Lloyd iterations on a codebook under the matching rule.
#include "study/refine.h"

#include <cstdio>
#include <memory>

#include "cbtool/common.h"
#include "codebook/codebook_file.h"

namespace {

struct RefineOptions {
  std::string codebook, out = "teste.cod";
  std::vector<std::string> pictures;
  int iterations = 20, jobs = 0;
  bool prune = false;
  std::uint64_t max_pixels = kDefaultMaxPixels;
};

void RefineCommand(const RefineOptions& o) {
  const std::vector<SetPicture> pictures = LoadSet(o.pictures, o.max_pixels);
  CheckOutput(o.out);
  const std::vector<Neuron> W = LoadCodebook(o.codebook);
  Error failure;
  const BlockTally tally = TallyBlocks(pictures, o.jobs, o.max_pixels, &failure);
  if (!failure.why.empty()) throw failure;
  const std::vector<Neuron> refined =
      Refine(W, tally, o.iterations, o.prune, o.jobs, [](const RefineStep& s) {
        std::printf(
            "iteration %2d  psnr %s dB  %d of %d neurons used  %lld blocks changed neuron\n",
            s.iteration, FormatNumber(s.psnr).c_str(), s.used, s.neurons, s.changed);
        std::fflush(stdout);
      });
  std::string error;
  if (!WriteCodebook(o.out, refined, &error)) throw Error{o.out, error};
}

}  // namespace

Subcommand AddRefine(CLI::App& app) {
  auto o = std::make_shared<RefineOptions>();
  CLI::App* sub = app.add_subcommand(
      "refine", "Lloyd iterations on a codebook under the matching rule (spherical k-means)");
  sub->add_option("CODEBOOK", o->codebook, "codebook file")->required();
  sub->add_option("PICTURE", o->pictures, kPicturesHelp)->required();
  sub->add_option("-o,--output", o->out, "the refined codebook (default teste.cod)");
  sub->add_option("--iterations", o->iterations, "at most this many (20)")
      ->check(CLI::Range(0, kMaxIterations));
  sub->add_flag("--prune", o->prune, "drop the neurons no block goes to");
  AddJobs(sub, &o->jobs, "threads");
  AddMaxPixels(sub, &o->max_pixels);
  return {sub, [o] { RefineCommand(*o); }};
}
