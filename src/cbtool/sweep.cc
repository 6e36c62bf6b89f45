// cbtool sweep: a codebook for every alfa and R0 pair, measured, as a
// table, a CSV file, a plot and kept codebooks: all of them or none.
#include "study/sweep.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>

#include "cbtool/common.h"
#include "codebook/codebook_file.h"
#include "platform/atomic_file.h"
#include "platform/input_file.h"
#include "platform/output_batch.h"
#include "study/drawing.h"
#include "study/jpeg_anchor.h"

namespace {

struct SweepOptions {
  std::string picture;            // the single-GIF form
  std::vector<std::string> set;   // the set form
  std::vector<std::string> test;  // measured on these (the set when none)
  std::string alfa, r0, csv, plot, keep, rate = "coded", jpeg, lambda;
  int jobs = 0;
  int refine = 0;
  bool baseline = false;
  std::uint64_t max_pixels = kDefaultMaxPixels;
};

// The sweep's table: the same cells on the terminal and in the CSV. A
// figure that a pair has not (a full table, no baseline) is an empty cell.
// With weights of the rate, a last column holds a row's weight, and each
// pair's row is followed by one row a weight.
std::vector<std::string> SweepHeader(bool baseline, bool refined, bool lambdas) {
  std::vector<std::string> h = {"alfa", "R0",    "status",    "neurons",     "used",     "mse",
                                "psnr", "psnr8", "bpp_fixed", "bpp_entropy", "bpp_coded"};
  if (baseline) h.insert(h.end(), {"kmeans_psnr", "kmeans_bpp_entropy", "kmeans_bpp_coded"});
  if (refined) h.insert(h.end(), {"refined_psnr", "refined_bpp_entropy", "refined_bpp_coded"});
  if (lambdas) h.push_back("lambda");
  return h;
}

// A codebook's own figures, as the first cells after the status.
void AddFigures(std::vector<std::string>* row, const Figures& f) {
  row->insert(row->end(), {std::to_string(f.neurons), std::to_string(f.used), FormatNumber(f.mse),
                           FormatNumber(f.psnr), FormatNumber(f.psnr8), FormatNumber(f.bpp_fixed),
                           FormatNumber(f.bpp_entropy), FormatNumber(f.bpp_coded)});
}

// The pair's row, then (with weights of the rate) its row for each.
std::vector<std::vector<std::string>> SweepRows(const SweepPair& p, bool baseline, bool refined,
                                                bool lambdas) {
  std::vector<std::string> row = {p.alfa.text, p.R0.text, p.full ? "full" : "ok"};
  if (p.full) {
    row.resize(11);
  } else {
    AddFigures(&row, p.figures);
  }
  auto add = [&](bool has, const Figures& g) {
    if (has) {
      row.insert(row.end(),
                 {FormatNumber(g.psnr), FormatNumber(g.bpp_entropy), FormatNumber(g.bpp_coded)});
    } else {
      row.resize(row.size() + 3);
    }
  };
  if (baseline) add(p.has_baseline, p.baseline);
  if (refined) add(p.has_refined, p.refined);
  std::vector<std::vector<std::string>> rows;
  if (lambdas) row.emplace_back();
  rows.push_back(row);
  for (const SweepPair::LambdaPoint& l : p.lambda_points) {
    std::vector<std::string> at = {p.alfa.text, p.R0.text, "ok"};
    AddFigures(&at, l.figures);
    at.resize(row.size() - 1);
    at.push_back(l.lambda);
    rows.push_back(std::move(at));
  }
  return rows;
}

void PrintTableRow(const std::vector<std::string>& cells) {
  std::string line;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const std::size_t width = i < 3 ? 10 : std::max<std::size_t>(9, cells.size() > 11 ? 12 : 11);
    std::string cell = cells[i];
    if (i < 3) {
      cell.resize(std::max(cell.size(), width), ' ');  // text to the left
    } else {
      cell.insert(0, width > cell.size() ? width - cell.size() : 0, ' ');
    }
    line += (i > 0 ? " " : "") + cell;
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  std::printf("%s\n", line.c_str());
}

std::string KeptName(const SweepOptions& o, const SweepValue& a, const SweepValue& r) {
  return o.keep + "/" + a.text + "_" + r.text + ".cod";
}

// A codebook refined at a weight of the rate: DIR/ALFA_R0_lambda_L.cod.
std::string KeptName(const SweepOptions& o, const SweepValue& a, const SweepValue& r,
                     const std::string& lambda) {
  return o.keep + "/" + a.text + "_" + r.text + "_lambda_" + lambda + ".cod";
}

// Everything the sweep reads and writes, checked before any work: its
// lists, its form, JPEG's qualities, every output whose name is known (a
// folder standing where a file goes is refused too).
void CheckSweep(const SweepOptions& o, std::vector<SweepValue>* alfas,
                std::vector<SweepValue>* radii, std::vector<SweepLambda>* lambdas,
                std::optional<JpegSums>* jpeg) {
  // On a set, alfa and R0 are held as train holds them; on cbgen's screen
  // they are any numbers cbgen's dialogue takes.
  const bool set = !o.set.empty();
  std::string error;
  if (!ParseSweepList(o.alfa, alfas, &error, set ? kMaxAlfa : INFINITY))
    throw Error{"--alfa", error};
  if (!ParseSweepList(o.r0, radii, &error, set ? kMaxR0 : INFINITY)) throw Error{"--r0", error};
  if (!o.lambda.empty() && !ParseLambdaList(o.lambda, lambdas, &error))
    throw Error{"--lambda", error};
  if (!lambdas->empty() && !o.plot.empty() && o.rate != "coded")
    throw Error{"--lambda", "its points are drawn at bpp_coded: give --rate coded"};
  if (o.picture.empty() == o.set.empty())
    throw Error{"sweep", "give either a GIF picture or --set PICTURE..."};
  if (!o.test.empty() && o.set.empty()) throw Error{"--test", "goes with --set"};
  if (!o.plot.empty()) CheckDrawable(o.plot, true);
  if (!o.jpeg.empty() && o.plot.empty()) throw Error{"--jpeg", "goes with --plot"};
  if (!o.jpeg.empty()) jpeg->emplace(ParseQualities(o.jpeg, "--jpeg"));
  CheckOutput(o.csv);
  for (const std::string* out : {&o.csv, &o.plot}) {
    if (*out == kStandardStream) throw Error{*out, "standard output holds the table: name a file"};
    if (!out->empty() && !CanReplace(*out, &error)) throw Error{*out, error};
  }
  if (o.keep.empty()) return;
  if (!std::filesystem::is_directory(o.keep)) throw Error{o.keep, "no such folder"};
  CheckOutput(o.keep + "/x.cod");
  for (const SweepValue& a : *alfas) {
    for (const SweepValue& r : *radii) {
      if (!CanReplace(KeptName(o, a, r), &error)) throw Error{KeptName(o, a, r), error};
      for (const SweepLambda& l : o.refine > 0 ? *lambdas : std::vector<SweepLambda>{}) {
        const std::string name = KeptName(o, a, r, l.text);
        if (!CanReplace(name, &error)) throw Error{name, error};
      }
    }
  }
}

// The pairs trained and measured, on cbgen's screen or on a set; JPEG's
// sums of the measured pictures too when asked for.
std::vector<SweepPair> RunPairs(const SweepOptions& o, const std::vector<SweepValue>& alfas,
                                const std::vector<SweepValue>& radii,
                                const std::vector<SweepLambda>& lambdas,
                                std::optional<JpegSums>& jpeg) {
  const SweepExtras extras{o.baseline, o.refine, lambdas};
  ProgressBar bar;
  auto progress = [&](int done, int total) {
    bar.Show(static_cast<double>(done) / total,
             std::to_string(done) + "/" + std::to_string(total) + " pairs");
  };
  std::string error;
  if (o.set.empty()) {
    const GreyPicture picture = LoadPicture(o.picture, {o.max_pixels, /*grey8=*/true});
    std::vector<std::uint8_t> pixels;
    int width = 0, height = 0;
    ScreenRect rect;
    if (!PaintAsCbgen(o.picture, &pixels, &width, &height, &rect, &error)) {
      throw Error{o.picture, error};
    }
    if (jpeg && !jpeg->Add(picture, &error)) throw Error{o.picture, error};
    return RunSweep(pixels, width, height, rect, picture, alfas, radii, o.jobs, extras, progress);
  }
  const std::vector<SetPicture> set = LoadSet(o.set, o.max_pixels),
                                test_set = LoadSet(o.test.empty() ? o.set : o.test, o.max_pixels);
  Error failure;
  const std::vector<BlockRow> rows = AllBlockRows(set, o.jobs, o.max_pixels, &failure);
  if (!failure.why.empty()) throw failure;
  std::vector<GreyPicture> test;
  test.reserve(test_set.size());
  for (const SetPicture& p : test_set) test.push_back(LoadPicture(p.path, {o.max_pixels, true}));
  for (std::size_t i = 0; jpeg && i < test.size(); ++i) {
    if (!jpeg->Add(test[i], &error)) throw Error{test_set[i].path, error};
  }
  return RunSetSweep(rows, test, alfas, radii, o.jobs, extras, progress);
}

// The kept codebooks, the CSV and the plot, through one batch: if one
// cannot be written, none stays.
void WriteOutputs(const SweepOptions& o, const std::vector<SweepPair>& pairs,
                  const std::vector<std::vector<std::string>>& rows,
                  const std::optional<JpegSums>& jpeg) {
  OutputBatch batch;
  std::string error;
  auto write = [&](const std::string& name, const std::function<bool(std::string*)>& writer) {
    if (!batch.Write(name, writer, &error)) throw Error{name, error};
  };
  for (const SweepPair& p : pairs) {
    if (p.full || o.keep.empty()) continue;
    const std::string name = KeptName(o, p.alfa, p.R0);
    write(name, [&](std::string* e) { return WriteCodebook(name, p.W, e); });
    if (p.has_baseline) {
      const std::string kmeans = o.keep + "/kmeans_" + std::to_string(p.baseline_W.size()) + ".cod";
      write(kmeans, [&](std::string* e) { return WriteCodebook(kmeans, p.baseline_W, e); });
    }
    for (const SweepPair::LambdaPoint& l : p.lambda_points) {
      if (l.W.empty()) continue;
      const std::string refined = KeptName(o, p.alfa, p.R0, l.lambda);
      write(refined, [&](std::string* e) { return WriteCodebook(refined, l.W, e); });
    }
  }
  if (!o.csv.empty()) {
    std::string table;
    for (const std::vector<std::string>& row : rows) table += CsvRow(row);
    write(o.csv, [&](std::string* e) { return WriteFileAtomically(o.csv, table, e); });
  }
  if (!o.plot.empty()) {
    const Rate rate = o.rate == "fixed"     ? Rate::kFixed
                      : o.rate == "entropy" ? Rate::kEntropy
                                            : Rate::kCoded;
    const std::vector<std::pair<double, double>> points =
        jpeg ? jpeg->Points() : std::vector<std::pair<double, double>>{};
    write(o.plot,
          [&](std::string* e) { return DrawRateDistortion(o.plot, pairs, rate, e, points); });
  }
  batch.Commit();
}

void SweepCommand(const SweepOptions& o) {
  std::vector<SweepValue> alfas, radii;
  std::vector<SweepLambda> lambdas;
  std::optional<JpegSums> jpeg;
  CheckSweep(o, &alfas, &radii, &lambdas, &jpeg);
  const std::vector<SweepPair> pairs = RunPairs(o, alfas, radii, lambdas, jpeg);
  // The table, on standard output and (as CSV) in a file. Every file is
  // written before the table is shown.
  const bool refined = o.refine > 0, weighed = !lambdas.empty();
  std::vector<std::vector<std::string>> rows = {SweepHeader(o.baseline, refined, weighed)};
  for (const SweepPair& p : pairs) {
    for (std::vector<std::string>& row : SweepRows(p, o.baseline, refined, weighed))
      rows.push_back(std::move(row));
  }
  WriteOutputs(o, pairs, rows, jpeg);
  for (const std::vector<std::string>& row : rows) PrintTableRow(row);
}

}  // namespace

Subcommand AddSweep(CLI::App& app) {
  auto o = std::make_shared<SweepOptions>();
  CLI::App* sub = app.add_subcommand(
      "sweep",
      "Train a codebook for every alfa and R0 pair, as cbgen does or on a set, and "
      "measure each");
  sub->add_option("PICTURE", o->picture, "GIF picture (cbgen's input, on cbgen's screen)");
  sub->add_option("--set", o->set, "instead: train on these pictures, as train does")
      ->expected(1, 1 << 30);
  sub->add_option("--test", o->test, "measure on these pictures (default: the set)")
      ->expected(1, 1 << 30);
  auto values = [](float high) {
    char bound[32];
    std::snprintf(bound, sizeof bound, "%g", static_cast<double>(high));
    return std::string("values: 0.02,0.05,0.1 or FROM:TO:COUNT (0 .. ") + bound + " with --set)";
  };
  sub->add_option("--alfa", o->alfa, values(kMaxAlfa))->required();
  sub->add_option("--r0", o->r0, values(kMaxR0))->required();
  AddJobs(sub, &o->jobs, "threads");
  sub->add_option("--csv", o->csv, "also write the table as CSV");
  sub->add_option("--plot", o->plot, "draw the rate-distortion curve, FILE.png, .svg or .pdf");
  sub->add_option("--rate", o->rate,
                  "the plot's x axis: coded (bpp_coded, the default), entropy or fixed")
      ->check(CLI::IsMember({"coded", "entropy", "fixed"}));
  sub->add_option("--jpeg", o->jpeg,
                  "also draw baseline JPEG of the measured pictures at these qualities "
                  "(50,90 or FROM:TO:COUNT; the y axis is then psnr8)");
  sub->add_option("--keep", o->keep,
                  "write each codebook as DIR/ALFA_R0.cod (and the baseline's as kmeans_N.cod)");
  sub->add_flag("--baseline", o->baseline,
                "add k-means (k-means++ seeds, best of 3) of the same sizes");
  sub->add_option("--refine", o->refine, "add each codebook refined by K iterations")
      ->check(CLI::Range(0, kMaxIterations));
  sub->add_option("--lambda", o->lambda,
                  "also code each codebook weighing rate at these values (squared levels a "
                  "bit: 1,2,4 or FROM:TO:COUNT), with --refine refined at each first; one row "
                  "and, on the plot, one line of points each codebook");
  AddMaxPixels(sub, &o->max_pixels);
  return {sub, [o] { SweepCommand(*o); }};
}
