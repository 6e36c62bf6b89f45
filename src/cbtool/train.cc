// cbtool train: a codebook trained on a set of pictures by cbgen's rule.
#include "study/train.h"

#include <cstdio>
#include <memory>
#include <optional>

#include "cbtool/common.h"
#include "codebook/codebook_file.h"
#include "platform/plural.h"

namespace {

// alfa and r0 stay text here and become numbers only in TrainCommand. An empty r0 or a neurons of
// 0 means the option was not given.
struct TrainOptions {
  std::vector<std::string> pictures;
  std::string alfa, r0, out = "teste.cod";
  int neurons = 0;  // instead of R0: the goal of the radius search
  int table = kDefaultTable, jobs = 0;
  std::uint64_t max_pixels = kDefaultMaxPixels;
};

// Builds the request, trains, then writes the codebook. A training that ends other than as
// kTrained, or a failed write, leaves as an exception, so the closing summary is printed only
// after a successful write.
void TrainCommand(const TrainOptions& o) {
  TrainRequest q;
  q.alfa = CheckedParameter("--alfa", o.alfa, kMaxAlfa);
  std::FILE* text = CheckStandardStreams(o.pictures, {o.out});
  if (!o.r0.empty()) q.R0 = CheckedParameter("--r0", o.r0, kMaxR0);
  if (o.neurons != 0) q.neurons = o.neurons;
  q.table = o.table;
  q.paths = o.pictures;
  q.lists = true;
  q.jobs = o.jobs;
  q.max_pixels = o.max_pixels;
  // The bar is drawn while the set trains and gone before anything else
  // is said.
  std::optional<Progress> bar;
  long long total = 0;
  std::size_t count = 0;
  // Fills total and count, which the progress callback reads, and creates the bar it dereferences,
  // so this has to run before the first progress call. Both callbacks hold references to locals of
  // this function. The output check comes ahead of the bar.
  q.ready = [&](const std::vector<SetPicture>& pictures) {
    CheckOutput(o.out);
    for (const SetPicture& p : pictures) total += p.blocks();
    count = pictures.size();
    bar.emplace(/*at_once=*/true);
  };
  q.progress = [&](int p, long long b, int n) {
    // 50 of 200 blocks gives 0.25; a total of 0 counts as complete, which avoids dividing by zero.
    bar->Set(total > 0 ? static_cast<double>(b) / static_cast<double>(total) : 1,
             "picture " + std::to_string(p) + "/" + std::to_string(count) + ", " +
                 std::to_string(b) + "/" + std::to_string(total) + " blocks, " + std::to_string(n) +
                 " neurons");
  };
  const TrainResult training = TrainSet(q);
  // Comes before the status check so that the error path finds the bar gone too.
  bar.reset();
  if (training.end != TrainEnd::kTrained) throw ErrorOf(training.status);
  // Only the radius search has an R0 the user did not type. Nine significant digits tell any two
  // single floats apart. The line is out before the codebook is written, so a failed write does
  // not hold it back.
  if (q.neurons) std::fprintf(text, "R0 %.9g\n", static_cast<double>(training.R0));
  if (const Status s = WriteCodebookOutput(o.out, training.W); !s.ok()) {
    throw Error{o.out, s.message()};
  }
  const auto neurons = static_cast<long long>(training.W.size());
  std::fprintf(stderr, "%s %s from %s %s of %s %s written to %s\n", FormatCount(neurons).c_str(),
               Plural(neurons, "neuron").c_str(), FormatCount(training.blocks).c_str(),
               Plural(training.blocks, "block").c_str(), FormatCount(training.pictures).c_str(),
               Plural(training.pictures, "picture").c_str(), o.out.c_str());
}

}  // namespace

// The parser stores into the fields of *o after this function has returned; the returned lambda
// shares ownership of them and so keeps them alive until the command runs.
Subcommand AddTrain(CLI::App* sub) {
  auto o = std::make_shared<TrainOptions>();
  sub->add_option("PICTURE", o->pictures, kPicturesHelp)->required();
  sub->add_option("--alfa", o->alfa, "the learning rate, " + LimitRangeText(Limit::kAlfa))
      ->required();
  CLI::Option* r0 = sub->add_option("--r0", o->r0, "the radius R0, " + LimitRangeText(Limit::kR0));
  // excludes() rejects both options together but demands neither; with neither, TrainCommand
  // leaves the request's R0 and neurons as they were constructed.
  sub->add_option("--neurons", o->neurons,
                  "instead of --r0: the R0 whose codebook has the most neurons not above N")
      ->check(LimitCheck(Limit::kCodebookNeurons))
      ->excludes(r0);
  sub->add_option("-o,--output", o->out, "the codebook file (default teste.cod)");
  sub->add_option(
         "--table", o->table,
         "the table's neurons; reaching them ends as full (" + std::to_string(kDefaultTable) + ")")
      ->check(LimitCheck(Limit::kTable));
  AddJobs(sub, &o->jobs, "threads decoding ahead");
  AddMaxPixels(sub, &o->max_pixels);
  return {sub, [o] { TrainCommand(*o); }};
}
