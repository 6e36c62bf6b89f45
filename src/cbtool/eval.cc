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

// Measures a codebook on a set of pictures and reports figures for each picture and for all
// together. The pictures go one by one through a single evaluator, which gathers the totals; the
// results then go to a CSV file, a table, JSON or a short print. The reconstruction and the CSV
// are written through one batch, committed once both have succeeded, and the figures are printed
// after that.
struct EvalOptions {
  // One list takes both because the number of pictures is open; the last argument is split off as
  // the codebook in EvalCommand.
  std::vector<std::string> arguments;  // the pictures, then the codebook
  std::string out, csv, format;
  LambdaOption lambda;
  std::string match = "dot";
  bool json = false, per_picture = false, no_deblock = false, no_restore = false;
  std::uint64_t max_pixels = kDefaultMaxPixels;
};

// The figures of each picture, and of all together.
struct EvalFigures {
  // In the order of the pictures, so that each[i] belongs to pictures[i]; Rows and Print rely on
  // it.
  std::vector<CodedFigures> each;
  CodedFigures all;
};

// The picture -o names is written through `batch`.
EvalFigures EvaluatePictures(const std::vector<SetPicture>& pictures, const std::vector<Neuron>& W,
                             double lambda, Matching match, const EvalOptions& o,
                             OutputBatch* batch) {
  // One evaluator for the whole set: All() below gives the figures of what was added to it, so a
  // new one for each picture would lose the totals.
  Evaluator evaluator(W, lambda, 0, match, !o.no_deblock, !o.no_restore);
  EvalFigures f;
  Progress progress;
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    const SetPicture& set_picture = pictures[i];
    // Each picture's part: read, then measured.
    const double done = static_cast<double>(i), n = static_cast<double>(pictures.size());
    PictureOptions options{o.max_pixels, /*grey8=*/true};
    // Each picture has an equal share, its first half for reading. With four pictures, the second
    // one half read shows (1 + 0.25) / 4, about 0.31.
    options.progress = [&](double part) {
      progress.Set((done + 0.5 * part) / n, "reading " + set_picture.path);
    };
    const GreyPicture picture = LoadPicture(set_picture.path, options);
    progress.Set((done + 0.5) / n, "measuring " + set_picture.path);
    // The reconstruction's rows come from the band encoder that Add hands to this callback, so -o
    // has to be written in here and not after the loop.
    f.each.push_back(evaluator.Add(picture, [&](BandEncoder& bands) {
      auto write = [&] {
        return WriteGrey8Rows(o.out, OutputFormat(o.out, o.format), picture.width, picture.height,
                              [&](int y) { return bands.Row(y); });
      };
      // Without -o the callback does nothing and the picture is only measured.
      if (o.out.empty()) return;
      if (const Status s = batch->Write(o.out, write); !s.ok()) throw Error{o.out, s.message()};
    }));
  }
  f.all = evaluator.All();
  return f;
}

// The rows of the per-picture table and of the CSV: each picture's, then
// all together's, a first column saying which.
std::vector<std::vector<std::string>> Rows(const std::vector<SetPicture>& pictures,
                                           const EvalFigures& f, bool for_people) {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> header = {"picture"};
  // In the CSV the totals row has an empty picture cell, so the scope column is what marks it. The
  // table for people has no such column and puts "all" in the picture's place.
  if (!for_people) header.insert(header.begin(), "scope");
  for (std::string& name : FigureColumns()) header.push_back(std::move(name));
  rows.push_back(std::move(header));
  // The loop goes one past the last picture, and that extra turn is the totals row: with two
  // pictures, 0 and 1 are theirs and 2 is all. pictures[i] is not read on that turn.
  for (std::size_t i = 0; i <= f.each.size(); ++i) {
    const bool one = i < f.each.size();
    std::vector<std::string> row = FigureCells(one ? f.each[i] : f.all, for_people);
    const std::string name = one ? pictures[i].path : for_people ? "all" : "";
    // The name goes in front first and the scope in front of it after, which gives the header's
    // order: scope, picture, figures.
    row.insert(row.begin(), name);
    if (!for_people) row.insert(row.begin(), one ? "picture" : "all");
    rows.push_back(std::move(row));
  }
  return rows;
}

void WriteCsv(const std::string& csv, const std::vector<SetPicture>& pictures, const EvalFigures& f,
              OutputBatch* batch) {
  std::string table;
  // The whole table is built before the write begins, so the writer only has finished text to put
  // out.
  for (const std::vector<std::string>& row : Rows(pictures, f, false)) table += CsvRow(row);
  if (const Status s = batch->Write(csv, [&] { return WriteOutput(csv, table); }); !s.ok()) {
    throw Error{csv, s.message()};
  }
}

void Print(std::FILE* out, const std::vector<SetPicture>& pictures, const EvalFigures& f,
           const EvalOptions& o) {
  if (o.json) {
    // JSON is tested first and so wins over the table when both flags are given. The totals stand
    // at the top level, and --per-picture adds a "pictures" array beside them.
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
    PrintTable(Rows(pictures, f, true), {24, 11}, 1, out);
  } else {
    PrintFigures(f.all, out);
  }
}

void EvalCommand(const EvalOptions& o) {
  // The option alone is satisfied by one argument. Two are needed for the split below, which takes
  // the last as the codebook and must leave at least one picture.
  if (o.arguments.size() < 2) throw Error{"eval", "give one or more pictures, then the codebook"};
  const double lambda = CheckedLambda(o.lambda);
  const Matching match = CheckedMatch(o.match);
  // The stream returned here is the one the figures are printed to at the end.
  std::FILE* text = CheckStandardStreams(o.arguments, {o.out, o.csv});
  const std::vector<SetPicture> pictures =
      LoadSet({o.arguments.begin(), o.arguments.end() - 1}, o.max_pixels);
  // Counted after the set is loaded, since one @FILE argument can stand for many pictures.
  if (!o.out.empty() && pictures.size() != 1) throw Error{o.out, "-o takes a set of one picture"};
  CheckOutput(o.out);
  CheckOutput(o.csv);
  // The picture and the CSV: both, or (one failing) neither.
  for (const std::string* out : {&o.out, &o.csv}) {
    if (out->empty()) continue;
    // Both outputs are tried before any picture is measured, so a CSV that cannot be replaced is
    // found before the long work and not after it.
    if (const Status s = CanReplace(*out); !s.ok()) throw Error{*out, s.message()};
  }
  OutputBatch batch;
  const EvalFigures f =
      EvaluatePictures(pictures, LoadCodebook(o.arguments.back()), lambda, match, o, &batch);
  if (!o.csv.empty()) WriteCsv(o.csv, pictures, f, &batch);
  // An error thrown by either write leaves before this line, so nothing is committed and no
  // figures are printed.
  batch.Commit();
  Print(text, pictures, f, o);
}

}  // namespace

Subcommand AddEval(CLI::App* sub) {
  // The parser fills these fields later, and the callback's copy of the pointer keeps them alive
  // for it.
  auto o = std::make_shared<EvalOptions>();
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
  AddLambda(sub, &o->lambda,
            std::string("the figures of compress --lambda L's streams: ") + kLambdaChoice);
  AddMatch(sub, &o->match);
  AddNoDeblock(sub, &o->no_deblock,
               "the figures (and -o) without the block-edge filter compress chooses");
  AddNoRestore(sub, &o->no_restore,
               "the figures (and -o) without the restoration filter compress sends");
  AddMaxPixels(sub, &o->max_pixels);
  return {sub, [o] { EvalCommand(*o); }};
}
