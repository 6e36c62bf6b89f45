// cbtool eval: the figures of a codebook on pictures, encoded and coded in
// memory a band at a time.
#include <cstdio>
#include <memory>

#include "cbtool/common.h"
#include "codec/coded_figures.h"
#include "picture/png_file.h"
#include "platform/atomic_file.h"
#include "platform/output_batch.h"
#include "vq/band_encoder.h"

namespace {

struct EvalOptions {
  std::vector<std::string> arguments;  // the pictures, then the codebook
  std::string out, csv, lambda = "0", format, match = "dot";
  bool json = false, per_picture = false;
  std::uint64_t max_pixels = kDefaultMaxPixels;
};

// The figures of each picture, and of all together.
struct EvalFigures {
  std::vector<Figures> each;
  Figures all;
};

// The picture -o names is written through `batch`.
EvalFigures Measure(const std::vector<SetPicture>& pictures, const std::vector<Neuron>& W,
                    double lambda, Matching match, const EvalOptions& o, OutputBatch* batch) {
  const ModelCodebook model = MakeModelCodebook(W);
  FigureSums all(W);
  EvalFigures f;
  double stream_bits = 0, pixels = 0;
  for (const SetPicture& set_picture : pictures) {
    const GreyPicture picture = LoadPicture(set_picture.path, {o.max_pixels, /*grey8=*/true});
    const std::vector<std::uint16_t> weighed = WeighedIndices(picture, W, lambda, 0, match);
    BandEncoder bands = weighed.empty() ? BandEncoder(picture, W, 0, kEvalBand, match)
                                        : BandEncoder(picture, W, weighed);
    StreamMeter meter(model, bands, picture);  // the stream compress writes
    std::string error;
    auto write = [&](std::string* e) {
      return WriteGrey8Rows(
          o.out, OutputFormat(o.out, o.format), picture.width, picture.height,
          [&](int y) { return bands.Row(y); }, e);
    };
    if (!o.out.empty() && !batch->Write(o.out, write, &error)) throw Error{o.out, error};
    f.each.push_back(bands.Result());
    bands.AddTo(all);
    const double bits = 8.0 * static_cast<double>(meter.Bytes()),
                 area = static_cast<double>(picture.width) * picture.height;
    f.each.back().bpp_coded = bits / area;
    stream_bits += bits;
    pixels += area;
  }
  f.all = all.Result();
  f.all.bpp_coded = stream_bits / pixels;
  return f;
}

void WriteCsv(const std::string& csv, const std::vector<SetPicture>& pictures, const EvalFigures& f,
              OutputBatch* batch) {
  std::vector<std::string> header = {"picture"};
  header.insert(header.end(), kFigureColumns.begin(), kFigureColumns.end());
  std::string table = CsvRow(header);
  for (std::size_t i = 0; i <= f.each.size(); ++i) {
    std::vector<std::string> row = FigureCells(i < f.each.size() ? f.each[i] : f.all);
    row.insert(row.begin(), i < f.each.size() ? pictures[i].path : "all");
    table += CsvRow(row);
  }
  std::string error;
  if (!batch->Write(
          csv, [&](std::string* e) { return WriteOutput(csv, table, e); }, &error))
    throw Error{csv, error};
}

void Print(std::FILE* out, const std::vector<SetPicture>& pictures, const EvalFigures& f,
           const EvalOptions& o) {
  if (o.json) {
    nlohmann::json j = FiguresJson(f.all);
    if (o.per_picture) {
      j["pictures"] = nlohmann::json::array();
      for (std::size_t i = 0; i < f.each.size(); ++i) {
        nlohmann::json one = FiguresJson(f.each[i]);
        one["picture"] = pictures[i].path;
        j["pictures"].push_back(one);
      }
    }
    std::fprintf(out, "%s\n", j.dump(2).c_str());
  } else if (o.per_picture) {
    std::fprintf(out, "%-24s", "picture");
    for (const std::string& c : kFigureColumns) std::fprintf(out, " %11s", c.c_str());
    std::fprintf(out, "\n");
    for (std::size_t i = 0; i <= f.each.size(); ++i) {
      std::fprintf(out, "%-24s", i < f.each.size() ? pictures[i].path.c_str() : "all");
      for (const std::string& cell : FigureCells(i < f.each.size() ? f.each[i] : f.all))
        std::fprintf(out, " %11s", cell.c_str());
      std::fprintf(out, "\n");
    }
  } else {
    PrintFigures(f.all, out);
  }
}

void EvalCommand(const EvalOptions& o) {
  if (o.arguments.size() < 2) throw Error{"eval", "give one or more pictures, then the codebook"};
  const double lambda = CheckedLambda(o.lambda);
  const Matching match = CheckedMatch(o.match);
  std::FILE* text = CheckStandardStreams(o.arguments, {o.out, o.csv});
  const std::vector<SetPicture> pictures =
      LoadSet({o.arguments.begin(), o.arguments.end() - 1}, o.max_pixels);
  if (!o.out.empty() && pictures.size() != 1) throw Error{o.out, "-o takes a set of one picture"};
  CheckOutput(o.out);
  CheckOutput(o.csv);
  // The picture and the CSV: both, or (one failing) neither.
  std::string error;
  for (const std::string* out : {&o.out, &o.csv}) {
    if (!out->empty() && !CanReplace(*out, &error)) throw Error{*out, error};
  }
  OutputBatch batch;
  const EvalFigures f =
      Measure(pictures, LoadCodebook(o.arguments.back()), lambda, match, o, &batch);
  if (!o.csv.empty()) WriteCsv(o.csv, pictures, f, &batch);
  batch.Commit();
  Print(text, pictures, f, o);
}

}  // namespace

Subcommand AddEval(CLI::App& app) {
  auto o = std::make_shared<EvalOptions>();
  CLI::App* sub = app.add_subcommand(
      "eval", "Encode and decode in memory; print the figures over all the pictures' blocks");
  sub->add_option(
         "PICTURE... CODEBOOK", o->arguments,
         "pictures (GIF, PNG, JPEG, PGM, PPM, PBM; @FILE lists them), then the codebook file")
      ->required();
  sub->add_option("-o,--output", o->out,
                  "also write the reconstruction, RECON.png or .pgm (one picture)");
  AddPictureFormat(sub, &o->format);
  sub->add_flag("--json", o->json, "one JSON object with the figures");
  sub->add_flag("--per-picture", o->per_picture, "also each picture's figures");
  sub->add_option("--csv", o->csv, "also write the rows (each picture's, and all) as CSV");
  AddLambda(sub, &o->lambda, "the figures of compress --lambda L's streams");
  AddMatch(sub, &o->match);
  AddMaxPixels(sub, &o->max_pixels);
  return {sub, [o] { EvalCommand(*o); }};
}
