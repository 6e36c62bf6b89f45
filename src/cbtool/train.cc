// cbtool train: a codebook trained on a set of pictures by cbgen's rule.
#include "study/train.h"

#include <cstdio>
#include <memory>

#include "cbtool/common.h"
#include "codebook/codebook_file.h"
#include "platform/plural.h"

namespace {

struct TrainOptions {
  std::vector<std::string> pictures;
  std::string alfa, r0, out = "teste.cod";
  int neurons = 0;  // instead of R0: the goal of the radius search
  int table = kDefaultTable, jobs = 0;
  std::uint64_t max_pixels = kDefaultMaxPixels;
};

// The training of a set for --neurons: the R0 whose codebook has the most
// neurons not above the goal, printed.
SetTraining SearchRadius(const std::vector<SetPicture>& pictures, float alfa,
                         const TrainOptions& o) {
  if (o.neurons >= o.table)
    throw Error{"--neurons", "must be below the table's " + std::to_string(o.table)};
  // The blocks are held once for all the trainings of the search.
  Error failure;
  const std::vector<BlockRow> rows = AllBlockRows(pictures, o.jobs, o.max_pixels, &failure);
  if (!failure.why.empty()) throw failure;
  SetTraining training;
  const float R0 = FindRadius(
      o.neurons, [&](float r, int limit) { return TrainOnRows(rows, r, alfa, limit); }, &training);
  if (training.full) {
    throw Error{"--neurons", "no R0 gives " + std::to_string(o.neurons) + " " +
                                 Plural(o.neurons, "neuron") + " or fewer"};
  }
  std::printf("R0 %.9g\n", static_cast<double>(R0));
  return training;
}

void TrainCommand(const TrainOptions& o) {
  const float alfa = CheckedParameter("--alfa", o.alfa, kMaxAlfa);
  if (o.r0.empty() == (o.neurons == 0)) throw Error{"train", "give either --r0 or --neurons"};
  const float R0 = o.r0.empty() ? 0.0f : CheckedParameter("--r0", o.r0, kMaxR0);
  const std::vector<SetPicture> pictures = LoadSet(o.pictures, o.max_pixels);
  CheckOutput(o.out);
  long long total = 0;
  for (const SetPicture& p : pictures) total += p.blocks();

  SetTraining training;
  if (o.neurons == 0) {
    ProgressBar bar;
    BlockStream stream(pictures, o.jobs, o.max_pixels);
    training = TrainOnStream(stream, R0, alfa, o.table, [&](int p, long long b, int n) {
      bar.Show(total > 0 ? static_cast<double>(b) / static_cast<double>(total) : 1,
               "picture " + std::to_string(p) + "/" + std::to_string(pictures.size()) + ", " +
                   std::to_string(b) + "/" + std::to_string(total) + " blocks, " +
                   std::to_string(n) + " neurons");
    });
    if (!stream.failure().why.empty()) throw stream.failure();
  } else {
    training = SearchRadius(pictures, alfa, o);
  }
  if (training.full) {
    throw Error{"table full",
                FullTableReason(training, o.table, total,
                                pictures[static_cast<std::size_t>(training.picture)].path)};
  }
  std::string error;
  if (!WriteCodebook(o.out, training.W, &error)) throw Error{o.out, error};
  const auto neurons = static_cast<long long>(training.W.size()),
             count = static_cast<long long>(pictures.size());
  std::fprintf(stderr, "%lld %s from %lld %s of %lld %s written to %s\n", neurons,
               Plural(neurons, "neuron").c_str(), total, Plural(total, "block").c_str(), count,
               Plural(count, "picture").c_str(), o.out.c_str());
}

}  // namespace

Subcommand AddTrain(CLI::App& app) {
  auto o = std::make_shared<TrainOptions>();
  CLI::App* sub = app.add_subcommand(
      "train", "Train a codebook on a set of pictures, in grey levels at their own size");
  sub->add_option("PICTURE", o->pictures, kPicturesHelp)->required();
  sub->add_option("--alfa", o->alfa, "the learning rate, 0 .. 1")->required();
  CLI::Option* r0 = sub->add_option("--r0", o->r0, "the radius R0, 0 .. 2");
  sub->add_option("--neurons", o->neurons,
                  "instead of --r0: the R0 whose codebook has the most neurons not above N")
      ->check(CLI::Range(1, kMaxTable - 1))
      ->excludes(r0);
  sub->add_option("-o,--output", o->out, "the codebook file (default teste.cod)");
  sub->add_option(
         "--table", o->table,
         "the table's neurons; reaching them ends as full (" + std::to_string(kDefaultTable) + ")")
      ->check(CLI::Range(kMinTable, kMaxTable));
  AddJobs(sub, &o->jobs, "threads decoding ahead");
  AddMaxPixels(sub, &o->max_pixels);
  return {sub, [o] { TrainCommand(*o); }};
}
