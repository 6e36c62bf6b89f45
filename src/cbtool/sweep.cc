// cbtool sweep: a codebook for every alfa and R0 pair, measured, as a
// table, a CSV file, a plot and kept codebooks: all of them or none.
#include "study/sweep.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>

#include "anchor/anchor_sums.h"
#include "cbtool/common.h"
#include "codebook/codebook_file.h"
#include "platform/atomic_file.h"
#include "platform/input_file.h"
#include "platform/output_batch.h"
#include "study/bd_table.h"
#include "study/drawing.h"

namespace {

struct SweepOptions {
  std::string picture;            // the single-GIF form
  std::vector<std::string> set;   // the set form
  std::vector<std::string> test;  // measured on these (the set when none)
  std::string alfa, r0, csv, json, plot, keep, rate = "coded", jpeg;
  LambdaOption lambda;
  std::vector<std::string> anchors;  // --anchor CODEC:QUALITIES, in order
  std::string metric;                // the plot's y axis; "" for psnr, or psnr8 beside JPEG
  std::string bd = "pchip";          // how the Bjontegaard figures interpolate
  int jobs = 0;
  int refine = 0;
  bool baseline = false;
  std::uint64_t max_pixels = kDefaultMaxPixels;
};

// The figures of a pair's k-means and refined codebooks, in their
// columns' order: enough to draw them at any rate and metric the plot
// takes.
std::vector<const FigureField*> OtherCodebookFigures() {
  std::vector<const FigureField*> fields;
  for (const FigureField::Compared group :
       {FigureField::kComparedQuality, FigureField::kComparedRate}) {
    for (const FigureField& field : kFigureFields) {
      if (field.compared == group) fields.push_back(&field);
    }
  }
  return fields;
}

// A figure's cell: empty where it is not defined (SSIM of a picture below
// the window).
std::string Cell(double v) { return std::isnan(v) ? "" : FormatNumber(v); }

// The sweep's table: the same cells on the terminal and in the CSV, but
// for the counts' thousands apart on the terminal. A figure that a pair
// has not (a full table, no baseline) is an empty cell. With weights of
// the rate, a last column holds a row's weight, and each pair's row is
// followed by one row a weight.
std::vector<std::string> SweepHeader(bool baseline, bool refined, bool lambdas) {
  std::vector<std::string> h = {"alfa", "R0", "status"};
  for (const FigureField& field : kFigureFields) {
    if (!field.of_pictures) h.emplace_back(field.name);
  }
  for (const char* prefix : {"kmeans_", "refined_"}) {
    if (prefix[0] == 'k' ? !baseline : !refined) continue;
    for (const FigureField* field : OtherCodebookFigures())
      h.push_back(prefix + std::string(field->name));
  }
  if (lambdas) h.push_back("lambda");
  return h;
}

// A codebook's own figures, as the cells after the status.
void AddFigures(std::vector<std::string>* row, const CodedFigures& f, bool for_people) {
  const std::vector<std::string> cells = FigureCells(f, for_people);
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (!kFigureFields[i].of_pictures) row->push_back(cells[i]);
  }
}

// The pair's row, then (with weights of the rate) its row for each.
std::vector<std::vector<std::string>> SweepRows(const SweepPair& p, bool baseline, bool refined,
                                                bool lambdas, bool for_people) {
  std::vector<std::string> row = {p.alfa.text, p.R0.text, p.full ? "full" : "ok"};
  if (p.full) {
    row.resize(SweepHeader(false, false, false).size());
  } else {
    AddFigures(&row, p.figures, for_people);
  }
  auto add = [&](bool has, const CodedFigures& g) {
    for (const FigureField* field : OtherCodebookFigures())
      row.push_back(has ? Cell(field->value(g)) : "");
  };
  if (baseline) add(p.has_baseline, p.baseline);
  if (refined) add(p.has_refined, p.refined);
  std::vector<std::vector<std::string>> rows;
  if (lambdas) row.emplace_back();
  rows.push_back(row);
  for (const SweepPair::LambdaPoint& l : p.lambda_points) {
    std::vector<std::string> at = {p.alfa.text, p.R0.text, "ok"};
    AddFigures(&at, l.figures, for_people);
    at.resize(row.size() - 1);
    at.push_back(l.lambda);
    rows.push_back(std::move(at));
  }
  return rows;
}

// The table's rows as JSON, one object a row under the header's names:
// the parameters and the status as text, as typed; the figures as
// numbers (counts as whole numbers), null where a cell is empty or not
// finite; the keys in the columns' order.
nlohmann::ordered_json SweepJson(const std::vector<std::vector<std::string>>& rows) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (std::size_t r = 1; r < rows.size(); ++r) {
    nlohmann::ordered_json row = nlohmann::ordered_json::object();
    for (std::size_t i = 0; i < rows[r].size(); ++i) {
      const std::string& name = rows[0][i];
      const std::string& cell = rows[r][i];
      if (name == "alfa" || name == "R0" || name == "status" || name == "lambda") {
        row[name] = cell.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(cell);
      } else if (!cell.empty() && cell.find_first_not_of("0123456789") == std::string::npos) {
        row[name] = std::stoll(cell);  // a count
      } else {
        char* end = nullptr;
        const double v = std::strtod(cell.c_str(), &end);
        const bool number = !cell.empty() && *end == '\0' && std::isfinite(v);
        row[name] = number ? nlohmann::ordered_json(v) : nlohmann::ordered_json();
      }
    }
    out.push_back(row);
  }
  return out;
}

// The table, every row `for_people` or for the CSV and JSON.
std::vector<std::vector<std::string>> SweepTable(const std::vector<SweepPair>& pairs, bool baseline,
                                                 bool refined, bool lambdas, bool for_people) {
  std::vector<std::vector<std::string>> rows = {SweepHeader(baseline, refined, lambdas)};
  for (const SweepPair& p : pairs) {
    for (std::vector<std::string>& row : SweepRows(p, baseline, refined, lambdas, for_people))
      rows.push_back(std::move(row));
  }
  return rows;
}

std::string KeptName(const SweepOptions& o, const SweepValue& a, const SweepValue& r) {
  return o.keep + "/" + a.text + "_" + r.text + ".cod";
}

// A codebook refined at a weight of the rate: DIR/ALFA_R0_lambda_L.cod.
std::string KeptName(const SweepOptions& o, const SweepValue& a, const SweepValue& r,
                     const std::string& lambda) {
  return o.keep + "/" + a.text + "_" + r.text + "_lambda_" + lambda + ".cod";
}

// A codebook after --refine's iterations: DIR/ALFA_R0_refined.cod.
std::string RefinedName(const SweepOptions& o, const SweepValue& a, const SweepValue& r) {
  return o.keep + "/" + a.text + "_" + r.text + "_refined.cod";
}

// A CSV beside F.csv: F.anchors.csv (the anchors' points), F.bd.csv (the
// Bjontegaard figures).
std::string CsvBeside(const std::string& csv, const std::string& what) {
  const bool ends = csv.size() > 4 && csv.compare(csv.size() - 4, 4, ".csv") == 0;
  return (ends ? csv.substr(0, csv.size() - 4) : csv) + "." + what + ".csv";
}

// How the legend names an anchor.
std::string AnchorLegend(const std::string& codec) {
  static const std::map<std::string, std::string> kNames = {
      {"jpeg", "JPEG (libjpeg-turbo)"},     {"jpeg-opt", "JPEG, optimised tables"},
      {"jpeg2000", "JPEG 2000 (OpenJPEG)"}, {"webp", "WebP (libwebp)"},
      {"avif", "AVIF (libavif)"},           {"jxl", "JPEG XL (libjxl)"}};
  const auto it = kNames.find(codec);
  return it == kNames.end() ? codec : it->second;
}

// The anchors' lines at `metric` (psnr8 or ssim), a codec each, in the
// order the codecs were first given.
std::vector<AnchorLine> Anchors(const std::optional<AnchorSums>& anchors, Metric metric) {
  std::vector<AnchorLine> lines;
  if (!anchors) return lines;
  for (const AnchorPoint& p : anchors->Points()) {
    const std::string codec(AnchorInfo(p.setting.codec).name);
    auto line = std::find_if(lines.begin(), lines.end(),
                             [&](const AnchorLine& l) { return l.codec == codec; });
    if (line == lines.end()) line = lines.insert(lines.end(), {codec, AnchorLegend(codec), {}});
    line->points.emplace_back(p.bpp, metric == Metric::kSsim ? p.similarity.ssim : p.psnr8);
  }
  return lines;
}

// The plot's y axis: --metric, or psnr8 beside JPEG (which has no 64
// levels) and psnr otherwise.
Metric PlotMetric(const SweepOptions& o) {
  if (o.metric == "ssim") return Metric::kSsim;
  if (o.metric == "psnr8" || (o.metric.empty() && (!o.jpeg.empty() || !o.anchors.empty())))
    return Metric::kPsnr8;
  return Metric::kPsnr;
}

// What the plot's title names: the picture, or the pictures measured.
std::string PlotTitle(const SweepOptions& o) {
  // One argument by its file's name (a list as "the pictures of FILE"),
  // more by their count.
  const auto named = [](const std::vector<std::string>& arguments) {
    if (arguments.size() != 1) return std::to_string(arguments.size()) + " pictures";
    const std::string& a = arguments[0];
    const bool list = !a.empty() && a[0] == '@';
    const std::string name = std::filesystem::path(list ? a.substr(1) : a).filename().string();
    return list ? "the pictures of " + name : name;
  };
  if (!o.picture.empty()) return named({o.picture});
  if (o.test.empty()) return "trained and measured on " + named(o.set);
  return "trained on " + named(o.set) + ", measured on " + named(o.test);
}

// Everything the sweep reads and writes, checked before any work: its
// lists, its form, JPEG's qualities, every output whose name is known (a
// folder standing where a file goes is refused too).
void CheckSweep(const SweepOptions& o, std::vector<SweepValue>* alfas,
                std::vector<SweepValue>* radii, std::vector<SweepLambda>* lambdas,
                std::optional<AnchorSums>* anchors) {
  // On a set, alfa and R0 are held as train holds them; on cbgen's screen
  // they are any numbers cbgen's dialogue takes.
  const bool set = !o.set.empty();
  if (Status s = ParseSweepList(o.alfa, alfas, set ? kMaxAlfa : INFINITY); !s.ok())
    throw Error{"--alfa", s.message()};
  if (Status s = ParseSweepList(o.r0, radii, set ? kMaxR0 : INFINITY); !s.ok())
    throw Error{"--r0", s.message()};
  if (Status s = o.lambda.text.empty() ? Status() : ParseLambdaList(o.lambda.text, lambdas);
      !s.ok())
    throw Error{"--lambda", s.message()};
  if (!lambdas->empty() && !o.plot.empty() && o.rate != "coded")
    throw Error{"--lambda", "its points are drawn at bpp_coded: give --rate coded"};
  if (o.picture.empty() == o.set.empty())
    throw Error{"sweep", "give either a GIF picture or --set PICTURE..."};
  if (!o.test.empty() && o.set.empty()) throw Error{"--test", "goes with --set"};
  if (!o.plot.empty()) CheckDrawable(o.plot, true);
  if (!o.jpeg.empty() && o.plot.empty()) throw Error{"--jpeg", "goes with --plot"};
  std::vector<AnchorSetting> settings;
  for (int q : o.jpeg.empty() ? std::vector<int>{} : ParseQualities(o.jpeg, "--jpeg"))
    settings.push_back({AnchorCodec::kJpeg, q});
  for (const std::string& anchor : o.anchors) {
    const std::size_t colon = anchor.find(':');
    if (colon == std::string::npos)
      throw Error{"--anchor", "\"" + anchor + "\" is no CODEC:QUALITIES (jpeg:20,50,80)"};
    const std::vector<AnchorSetting> more = ParseAnchorSettings(
        ParseCodecs(anchor.substr(0, colon), "--anchor"), anchor.substr(colon + 1), "--anchor");
    settings.insert(settings.end(), more.begin(), more.end());
  }
  if (!settings.empty()) anchors->emplace(settings);
  if (o.metric == "psnr" && anchors->has_value()) {
    throw Error{"--metric",
                "psnr is on the 64 levels, which the anchors have not: give psnr8 or ssim"};
  }
  if (!o.metric.empty() && o.plot.empty()) throw Error{"--metric", "goes with --plot"};
  CheckOutput(o.csv);
  CheckOutput(o.json);
  const bool beside = !o.csv.empty() && anchors->has_value();
  const std::string anchors_csv = beside ? CsvBeside(o.csv, "anchors") : "",
                    bd_csv = beside ? CsvBeside(o.csv, "bd") : "";
  for (const std::string* out : {&o.csv, &o.json, &o.plot, &anchors_csv, &bd_csv}) {
    if (*out == kStandardStream) throw Error{*out, "standard output holds the table: name a file"};
    if (out->empty()) continue;
    if (const Status s = CanReplace(*out); !s.ok()) throw Error{*out, s.message()};
  }
  if (o.keep.empty()) return;
  if (!std::filesystem::is_directory(o.keep)) throw Error{o.keep, "no such folder"};
  CheckOutput(o.keep + "/x.cod");
  for (const SweepValue& a : *alfas) {
    for (const SweepValue& r : *radii) {
      std::vector<std::string> names = {KeptName(o, a, r)};
      if (o.refine > 0) names.push_back(RefinedName(o, a, r));
      for (const SweepLambda& l : o.refine > 0 ? *lambdas : std::vector<SweepLambda>{}) {
        names.push_back(KeptName(o, a, r, l.text));
      }
      for (const std::string& name : names) {
        if (const Status s = CanReplace(name); !s.ok()) throw Error{name, s.message()};
      }
    }
  }
}

// The pairs trained and measured, on cbgen's screen or on a set; JPEG's
// sums of the measured pictures too when asked for.
std::vector<SweepPair> RunPairs(const SweepOptions& o, const std::vector<SweepValue>& alfas,
                                const std::vector<SweepValue>& radii,
                                const std::vector<SweepLambda>& lambdas,
                                std::optional<AnchorSums>& anchors) {
  const SweepExtras extras{o.baseline, o.refine, lambdas};
  Progress bar(/*at_once=*/true);
  auto progress = [&](int done, int total) {
    bar.Set(static_cast<double>(done) / total,
            std::to_string(done) + "/" + std::to_string(total) + " pairs");
  };
  if (o.set.empty()) {
    const GreyPicture picture = LoadPicture(o.picture, {o.max_pixels, /*grey8=*/true});
    std::vector<std::uint8_t> pixels;
    int width = 0, height = 0;
    ScreenRect rect;
    if (Status s = PaintAsCbgen(o.picture, &pixels, &width, &height, &rect); !s.ok()) {
      throw Error{o.picture, s.message()};
    }
    if (Status s = anchors ? anchors->Add(picture, o.jobs) : Status(); !s.ok())
      throw Error{o.picture, s.message()};
    return RunSweep(pixels, width, height, rect, picture, alfas, radii, o.jobs, extras, progress);
  }
  const std::vector<SetPicture> set = LoadSet(o.set, o.max_pixels),
                                test_set = LoadSet(o.test.empty() ? o.set : o.test, o.max_pixels);
  std::vector<BlockRow> rows;
  if (const Status s = AllBlockRows(set, o.jobs, o.max_pixels, &rows); !s.ok()) throw ErrorOf(s);
  std::vector<GreyPicture> test;
  test.reserve(test_set.size());
  for (const SetPicture& p : test_set) test.push_back(LoadPicture(p.path, {o.max_pixels, true}));
  for (std::size_t i = 0; anchors && i < test.size(); ++i) {
    if (Status s = anchors->Add(test[i], o.jobs); !s.ok())
      throw Error{test_set[i].path, s.message()};
  }
  return RunSetSweep(rows, test, alfas, radii, o.jobs, extras, progress);
}

// The kept codebooks, the CSV and the plot, through one batch: if one
// cannot be written, none stays.
void WriteOutputs(const SweepOptions& o, const std::vector<SweepPair>& pairs,
                  const std::vector<std::vector<std::string>>& rows,
                  const std::optional<AnchorSums>& anchors, const std::vector<BdRow>& bd) {
  OutputBatch batch;
  auto write = [&](const std::string& name, const std::function<Status()>& writer) {
    if (const Status s = batch.Write(name, writer); !s.ok()) throw Error{name, s.message()};
  };
  for (const SweepPair& p : pairs) {
    if (p.full || o.keep.empty()) continue;
    const std::string name = KeptName(o, p.alfa, p.R0);
    write(name, [&] { return WriteCodebook(name, p.W); });
    if (p.has_baseline) {
      const std::string kmeans = o.keep + "/kmeans_" + std::to_string(p.baseline_W.size()) + ".cod";
      write(kmeans, [&] { return WriteCodebook(kmeans, p.baseline_W); });
    }
    if (p.has_refined) {
      const std::string refined = RefinedName(o, p.alfa, p.R0);
      write(refined, [&] { return WriteCodebook(refined, p.refined_W); });
    }
    for (const SweepPair::LambdaPoint& l : p.lambda_points) {
      if (l.W.empty()) continue;
      const std::string refined = KeptName(o, p.alfa, p.R0, l.lambda);
      write(refined, [&] { return WriteCodebook(refined, l.W); });
    }
  }
  if (!o.csv.empty()) {
    std::string table;
    for (const std::vector<std::string>& row : rows) table += CsvRow(row);
    write(o.csv, [&] { return WriteFileAtomically(o.csv, table); });
  }
  if (!o.csv.empty() && anchors) {
    const std::string name = CsvBeside(o.csv, "anchors");
    std::string table = CsvRow({"codec", "quality", "bytes", "bpp", "psnr8", "ssim", "ms_ssim"});
    for (const AnchorPoint& p : anchors->Points()) {
      table += CsvRow({std::string(AnchorInfo(p.setting.codec).name),
                       std::to_string(p.setting.quality), std::to_string(p.bytes), Cell(p.bpp),
                       Cell(p.psnr8), Cell(p.similarity.ssim), Cell(p.similarity.ms_ssim)});
    }
    write(name, [&] { return WriteFileAtomically(name, table); });
  }
  if (!o.csv.empty() && anchors) {
    const std::string name = CsvBeside(o.csv, "bd");
    std::string table = CsvRow({"curve", "anchor", "bd_rate", "bd_psnr"});
    for (const BdRow& b : bd) {
      table += CsvRow({b.curve, b.anchor, Cell(b.figures.bd_rate), Cell(b.figures.bd_psnr)});
    }
    write(name, [&] { return WriteFileAtomically(name, table); });
  }
  if (!o.json.empty()) {
    const std::string text = SweepJson(rows).dump(2) + "\n";
    write(o.json, [&] { return WriteFileAtomically(o.json, text); });
  }
  if (!o.plot.empty()) {
    const Rate rate = o.rate == "fixed"     ? Rate::kFixed
                      : o.rate == "entropy" ? Rate::kEntropy
                                            : Rate::kCoded;
    PlotStyle style{PlotMetric(o), PlotTitle(o), Anchors(anchors, PlotMetric(o))};
    write(o.plot, [&] { return DrawRateDistortion(o.plot, pairs, rate, style); });
  }
  batch.Commit();
}

// The Bjontegaard figures after the table, each row's note beside it.
void PrintBd(const std::vector<BdRow>& bd) {
  if (bd.empty()) return;
  std::size_t width = 5;
  for (const BdRow& b : bd) width = std::max(width, b.curve.size());
  std::printf("\n%-*s %-8s %10s %10s\n", static_cast<int>(width), "curve", "anchor", "bd_rate",
              "bd_psnr");
  for (const BdRow& b : bd) {
    const std::string rate = Cell(b.figures.bd_rate), quality = Cell(b.figures.bd_psnr),
                      note = BdNote(b.figures);
    std::string line;
    char text[512];
    std::snprintf(text, sizeof text, "%-*s %-8s %10s %10s  %s", static_cast<int>(width),
                  b.curve.c_str(), b.anchor.c_str(), (rate.empty() ? "-" : rate + " %").c_str(),
                  (quality.empty() ? "-" : quality + " dB").c_str(), note.c_str());
    line = text;
    while (!line.empty() && line.back() == ' ') line.pop_back();
    std::printf("%s\n", line.c_str());
  }
}

void SweepCommand(const SweepOptions& o) {
  std::vector<SweepValue> alfas, radii;
  std::vector<SweepLambda> lambdas;
  std::optional<AnchorSums> anchors;
  CheckSweep(o, &alfas, &radii, &lambdas, &anchors);
  const std::vector<SweepPair> pairs = RunPairs(o, alfas, radii, lambdas, anchors);
  // The table, on standard output and (as CSV) in a file. Every file is
  // written before the table is shown.
  const bool refined = o.refine > 0, weighed = !lambdas.empty();
  const std::vector<std::vector<std::string>> rows =
      SweepTable(pairs, o.baseline, refined, weighed, false);
  const std::vector<BdRow> bd =
      anchors ? SweepBjontegaard(pairs, Anchors(anchors, Metric::kPsnr8),
                                 o.bd == "cubic" ? BdMethod::kCubic : BdMethod::kPchip)
              : std::vector<BdRow>{};
  WriteOutputs(o, pairs, rows, anchors, bd);
  // Text to the left, the figures 12 wide.
  PrintTable(SweepTable(pairs, o.baseline, refined, weighed, true), {10, 10, 10, 12}, 3);
  PrintBd(bd);
}

}  // namespace

Subcommand AddSweep(CLI::App* sub) {
  auto o = std::make_shared<SweepOptions>();
  sub->add_option("PICTURE", o->picture, "GIF picture (cbgen's input, on cbgen's screen)");
  sub->add_option("--set", o->set, "instead: train on these pictures, as train does")
      ->expected(1, 1 << 30);
  sub->add_option("--test", o->test, "measure on these pictures (default: the set)")
      ->expected(1, 1 << 30);
  auto values = [](Limit limit) {
    return "values: 0.02,0.05,0.1 or FROM:TO:COUNT (" + LimitRangeText(limit) + " with --set)";
  };
  sub->add_option("--alfa", o->alfa, values(Limit::kAlfa))->required();
  sub->add_option("--r0", o->r0, values(Limit::kR0))->required();
  AddJobs(sub, &o->jobs, "threads");
  sub->add_option("--csv", o->csv,
                  "also write the table as CSV (and, with --jpeg or --anchor, the anchors' points "
                  "as F.anchors.csv and the BD figures as F.bd.csv beside F.csv)");
  sub->add_option("--json", o->json, "also write the table's rows as a JSON list of objects");
  sub->add_option("--plot", o->plot, "draw the rate-distortion curve, FILE.png, .svg or .pdf");
  sub->add_option("--rate", o->rate,
                  "the plot's x axis: coded (bpp_coded, the default), entropy or fixed")
      ->check(CLI::IsMember({"coded", "entropy", "fixed"}));
  sub->add_option("--metric", o->metric,
                  "the plot's y axis: psnr (64 levels; the default without --jpeg), psnr8 (the "
                  "default with it) or ssim")
      ->check(CLI::IsMember({"psnr", "psnr8", "ssim"}));
  sub->add_option("--bd", o->bd,
                  "the BD-rate and BD-PSNR against the anchors by pchip (piecewise-cubic, the "
                  "default) or cubic (VCEG-M33's cubic fit)")
      ->check(CLI::IsMember({"pchip", "cubic"}));
  sub->add_option("--anchor", o->anchors,
                  "also code the measured pictures by CODEC at QUALITIES (jpeg2000:10,40,160; "
                  "repeatable; codecs: " +
                      AnchorCodecList() +
                      "), draw each and give each curve's BD-rate and BD-PSNR against it");
  sub->add_option("--jpeg", o->jpeg,
                  "also draw baseline JPEG of the measured pictures at these qualities "
                  "(50,90 or FROM:TO:COUNT; the y axis is then psnr8)");
  sub->add_option("--keep", o->keep,
                  "write each codebook as DIR/ALFA_R0.cod (the baseline's as kmeans_N.cod, "
                  "the refined ones as ALFA_R0_refined.cod)");
  sub->add_flag("--baseline", o->baseline,
                "add k-means (k-means++ seeds, best of 3) of the same sizes");
  sub->add_option("--refine", o->refine, "add each codebook refined by K iterations")
      ->check(LimitCheck(Limit::kIterations));
  AddLambda(sub, &o->lambda,
            "also code each codebook weighing rate at these values (squared levels a "
            "bit: 1,2,4 or FROM:TO:COUNT), with --refine refined at each first; one row "
            "and, on the plot, one line of points each codebook");
  AddMaxPixels(sub, &o->max_pixels);
  return {sub, [o] { SweepCommand(*o); }};
}
