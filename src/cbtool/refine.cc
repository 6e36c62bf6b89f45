// cbtool refine: Lloyd iterations on a codebook under the matching rule,
// or with --lambda entropy-constrained ones on the levels.
#include "study/refine.h"

#include <cstdio>
#include <memory>

#include "cbtool/common.h"
#include "codebook/codebook_file.h"

namespace {

// Improves an existing codebook on a set of pictures and writes the result as a new codebook.
// RefineCommand checks its arguments and output, tallies the pictures' blocks once, then hands the
// tally and the starting neurons to one of two refinements. Each reports its steps through a
// callback that prints a line and moves the progress bar. The codebook is written only after the
// refinement returns.
struct RefineOptions {
  std::string codebook, out = "teste.cod";
  std::vector<std::string> pictures;
  int iterations = kDefaultIterations, jobs = 0;
  bool prune = false;
  LambdaOption lambda;  // given: entropy-constrained iterations
  std::uint64_t max_pixels = kDefaultMaxPixels;
};

// An iteration's line; with --lambda, its distortion, rate and cost too.
void PrintStep(std::FILE* out, const RefineStep& s, bool with_cost) {
  std::fprintf(out, "iteration %2d  psnr %s dB  ", s.iteration, FormatNumber(s.psnr).c_str());
  if (with_cost) {
    std::fprintf(out, "distortion %s  rate %s bits  cost %s  ", FormatNumber(s.distortion).c_str(),
                 FormatNumber(s.rate).c_str(), FormatNumber(s.cost).c_str());
  }
  std::fprintf(out, "%s of %s neurons used  %s blocks changed neuron\n",
               FormatCount(s.used).c_str(), FormatCount(s.neurons).c_str(),
               FormatCount(s.changed).c_str());
  // Flushed so that each iteration shows as it ends, even when the stream is a pipe or a file and
  // would be buffered.
  std::fflush(out);
}

void RefineCommand(const RefineOptions& o) {
  const double lambda = CheckedLambda(o.lambda);
  std::vector<std::string> inputs = o.pictures;
  // The codebook is an input like the pictures, so the check of the standard streams must see it
  // too.
  inputs.push_back(o.codebook);
  std::FILE* text = CheckStandardStreams(inputs, {o.out});
  const std::vector<SetPicture> pictures = LoadSet(o.pictures, o.max_pixels);
  // Checked before the slow work, so an unusable output name does not cost a whole refinement.
  CheckOutput(o.out);
  const std::vector<Neuron> W = LoadCodebook(o.codebook);
  Progress progress;
  progress.Set(0, "reading the pictures' blocks");
  BlockTally tally;
  if (const Status s = TallyBlocks(pictures, o.jobs, o.max_pixels, &tally); !s.ok()) {
    throw ErrorOf(s);
  }
  const auto print = [&](const RefineStep& s) {
    // The bar is cleared before the line is printed and set again after it, so the two do not mix.
    // After iteration 4 of 10, next is 5 and the bar stands at 5/11, about 45%.
    progress.Clear();
    PrintStep(text, s, o.lambda.given);
    const int next = s.iteration + 1;
    progress.Set(
        static_cast<double>(next) / (o.iterations + 1),
        "iteration " + std::to_string(next) + " of at most " + std::to_string(o.iterations));
  };
  const std::vector<Neuron> refined =
      o.lambda.given ? RefineEntropyConstrained(W, tally, o.iterations, lambda, o.jobs, print)
                     : Refine(W, tally, o.iterations, o.prune, o.jobs, print);
  // The callback leaves the bar set for a next iteration, so it is cleared once more here.
  progress.Clear();
  if (const Status s = WriteCodebookOutput(o.out, refined); !s.ok())
    throw Error{o.out, s.message()};
}

}  // namespace

Subcommand AddRefine(CLI::App* sub) {
  auto o = std::make_shared<RefineOptions>();
  sub->add_option("CODEBOOK", o->codebook, "codebook file")->required();
  sub->add_option("PICTURE", o->pictures, kPicturesHelp)->required();
  sub->add_option("-o,--output", o->out, "the refined codebook (default teste.cod)");
  sub->add_option("--iterations", o->iterations,
                  "at most this many (" + std::to_string(kDefaultIterations) + ")")
      ->check(LimitCheck(Limit::kIterations));
  sub->add_flag("--prune", o->prune, "drop the neurons no block goes to");
  AddLambda(sub, &o->lambda,
            "entropy-constrained iterations on the levels instead, a bit weighing L "
            "squared levels (finite, >= 0): blocks go to the neuron of least error + L x "
            "bits, neurons to their blocks' mean levels, the empty ones dropped")
      ->type_name("L");
  AddJobs(sub, &o->jobs, "threads");
  AddMaxPixels(sub, &o->max_pixels);
  return {sub, [o] { RefineCommand(*o); }};
}
