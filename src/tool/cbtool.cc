// cbtool: see, measure and use the codebooks cbgen writes. One program with
// subcommands; `cbtool --help` and `cbtool SUB --help` list everything.
// Every error is one line on standard error naming the file and the
// reason, exit status 1, and no output file written.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <numeric>
#include <string>
#include <vector>

#include "codebook/codebook_file.h"
#include "platform/atomic_file.h"
#include "quality/codebook_reader.h"
#include "quality/grey_picture.h"
#include "quality/png_file.h"
#include "quality/vq.h"
#include "tool/definitions.h"
#include "tool/drawing.h"
#include "tool/sweep.h"

namespace {

// An error about `what` (a file, a list): the run ends with status 1.
struct Failure {
  // main prints these as "cbtool: WHAT: WHY". Throwing one from any depth of a command ends that
  // command at once.
  std::string what, why;
};

std::vector<Neuron> LoadCodebook(const std::string& path) {
  std::vector<Neuron> neurons;
  std::string error;
  if (!ReadCodebook(path, &neurons, &error)) throw Failure{path, error};
  return neurons;
}

GreyPicture LoadPicture(const std::string& path, const PictureOptions& options) {
  GreyPicture picture;
  std::string error;
  if (!ReadPicture(path, &picture, &error, options)) throw Failure{path, error};
  return picture;
}

// An output's folder must be there and writable before any work starts.
void CheckOutput(const std::string& path) {
  // An empty path means that the optional output was not asked for.
  if (path.empty()) return;
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  // A bare name such as "out.png" has no parent folder, so the current one is checked.
  const std::string name = folder.empty() ? "." : folder.string();
  std::error_code ec;
  // The error_code forms do not throw, so a failed look-up is worded here like any other. The
  // existence test only picks between "not a directory" and "no such file".
  if (!std::filesystem::is_directory(name, ec)) {
    throw Failure{path, std::strerror(std::filesystem::exists(name, ec) ? ENOTDIR : ENOENT)};
  }
  // Making a file in a folder takes both write and search permission on it.
  if (access(name.c_str(), W_OK | X_OK) != 0) throw Failure{path, std::strerror(errno)};
}

// The name's ending is checked before the folder, so an unsupported format is refused before any
// loading or drawing.
void CheckDrawable(const std::string& path, bool vector) {
  if (!DrawableName(path, vector)) {
    throw Failure{path, vector ? "name it .png, .svg or .pdf" : "name it .png"};
  }
  CheckOutput(path);
}

// A figure for people: "inf" where it has no end.
std::string FormatNumber(double v) {
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  char text[32];
  std::snprintf(text, sizeof text, "%.4f", v);
  return text;
}

// JSON has no infinity or NaN, so such a figure becomes null.
nlohmann::json Json(double v) { return std::isfinite(v) ? nlohmann::json(v) : nlohmann::json(); }

nlohmann::json FiguresJson(const Figures& f) {
  return {{"neurons", f.neurons},     {"blocks", f.blocks},          {"used", f.used},
          {"mse", Json(f.mse)},       {"psnr", Json(f.psnr)},        {"psnr8", Json(f.psnr8)},
          {"bpp_fixed", f.bpp_fixed}, {"bpp_entropy", f.bpp_entropy}};
}

void PrintFigures(const Figures& f) {
  std::printf(
      "neurons      %d\nblocks       %lld\nused         %d\nmse          %s\n"
      "psnr         %s dB\npsnr8        %s dB\nbpp_fixed    %s\nbpp_entropy  %s\n",
      f.neurons, f.blocks, f.used, FormatNumber(f.mse).c_str(), FormatNumber(f.psnr).c_str(),
      FormatNumber(f.psnr8).c_str(), FormatNumber(f.bpp_fixed).c_str(),
      FormatNumber(f.bpp_entropy).c_str());
}

// A map may belong to another, larger codebook, so every index is compared with this one's size
// before it is used. With 256 neurons, 255 passes and 256 is refused.
std::vector<std::uint16_t> CheckedIndices(const IndexMap& map, std::size_t neurons,
                                          const std::string& path) {
  for (std::uint16_t i : map.index) {
    if (i >= neurons) {
      throw Failure{path, "index " + std::to_string(i) + " past the codebook's " +
                              std::to_string(neurons) + " neurons"};
    }
  }
  return map.index;
}

// --- the subcommands -----------------------------------------------------

void InfoCommand(const std::string& path, bool json, bool with_neurons) {
  const std::vector<Neuron> W = LoadCodebook(path);
  // The ranges start inside out, so the first finite neuron sets both ends. If there is none they
  // stay infinite, which prints as "inf .. -inf" and becomes null in JSON.
  double length_min = INFINITY, length_max = -INFINITY, bright_min = INFINITY,
         bright_max = -INFINITY;
  int non_finite = 0;
  nlohmann::json list = nlohmann::json::array();
  for (const Neuron& w : W) {
    bool finite = true;
    double length = 0;
    for (float v : w) {
      finite = finite && std::isfinite(v);
      // Squared in double, which holds the square of any finite float without overflow. This is
      // the sum of squares until the root is taken below.
      length += static_cast<double>(v) * v;
    }
    // A neuron with an infinite or NaN weight is counted but kept out of the ranges, which a
    // single such value would spoil.
    if (!finite) {
      ++non_finite;
    } else {
      length = std::sqrt(length);
      const double bright = BlockBrightness(w) / 4.0;
      length_min = std::min(length_min, length), length_max = std::max(length_max, length);
      bright_min = std::min(bright_min, bright), bright_max = std::max(bright_max, bright);
    }
    // Listed for non-finite neurons as well, so a block's place in the list is its neuron's
    // number.
    const std::array<std::uint8_t, 4> block = BlockOf(w);
    list.push_back({block[0], block[1], block[2], block[3]});
  }
  // Throws when the size cannot be read; main reports that as it does other standard exceptions.
  const auto bytes = std::filesystem::file_size(path);
  if (json) {
    nlohmann::json j = {{"neurons", W.size()},
                        {"bytes", bytes},
                        {"non_finite", non_finite},
                        {"length_min", Json(length_min)},
                        {"length_max", Json(length_max)},
                        {"brightness_min", Json(bright_min)},
                        {"brightness_max", Json(bright_max)}};
    // The blocks are added only on request, as there is one entry for each neuron.
    if (with_neurons) j["blocks"] = list;
    std::printf("%s\n", j.dump(2).c_str());
    return;
  }
  std::printf(
      "neurons      %zu\nbytes        %ju\nnon-finite   %d\nlength       %s .. %s\n"
      "brightness   %s .. %s (mean level of the 2 x 2 block)\n",
      W.size(), static_cast<std::uintmax_t>(bytes), non_finite, FormatNumber(length_min).c_str(),
      FormatNumber(length_max).c_str(), FormatNumber(bright_min).c_str(),
      FormatNumber(bright_max).c_str());
  if (with_neurons) {
    for (std::size_t k = 0; k < W.size(); ++k) {
      const std::array<std::uint8_t, 4> block = BlockOf(W[k]);
      std::printf("%5zu  %2d %2d / %2d %2d\n", k, block[0], block[1], block[2], block[3]);
    }
  }
}

void SheetCommand(const std::string& path, const std::string& out, int scale,
                  const std::string& order) {
  CheckDrawable(out, true);
  std::vector<Neuron> W = LoadCodebook(path);
  // Sorts the copy in memory, so the codebook file keeps its order. The sort is stable: neurons of
  // equal brightness stay in the order they were created.
  if (order == "brightness") {
    std::stable_sort(W.begin(), W.end(), [](const Neuron& a, const Neuron& b) {
      return BlockBrightness(a) < BlockBrightness(b);
    });
  }
  std::string error;
  if (!DrawSheet(out, W, scale, &error)) throw Failure{out, error};
}

void EncodeCommand(const std::string& picture_path, const std::string& codebook,
                   const std::string& out, std::uint64_t max_pixels) {
  // Checked before the codebook and picture are read, so a bad folder is reported before the
  // encoding is paid for.
  CheckOutput(out);
  const std::vector<Neuron> W = LoadCodebook(codebook);
  // The index map needs the levels alone.
  const GreyPicture picture = LoadPicture(picture_path, {max_pixels, /*grey8=*/false});
  IndexMap map;
  map.width = BlocksAcross(picture.width);
  map.height = BlocksAcross(picture.height);
  map.index = Encode(picture, W);
  // The picture's own size is stored besides the block counts, which cannot give it back: widths 5
  // and 6 both need 3 blocks.
  map.picture_width = picture.width;
  map.picture_height = picture.height;
  std::string error;
  if (!WriteIndexMap(out, map, &error)) throw Failure{out, error};
}

void DecodeCommand(const std::string& codebook, const std::string& map_path,
                   const std::string& out) {
  CheckOutput(out);
  const std::vector<Neuron> W = LoadCodebook(codebook);
  IndexMap map;
  std::string error;
  if (!ReadIndexMap(map_path, &map, &error)) throw Failure{map_path, error};
  // Must come before Decode, so a map that does not fit the codebook ends in an error about the
  // map.
  const auto index = CheckedIndices(map, W.size(), map_path);
  // A map that records no picture size is taken to be of whole blocks. 3 blocks across give a
  // width of 6, or 5 if the map says 5.
  const int width = map.picture_width > 0 ? map.picture_width : 2 * map.width;
  const int height = map.picture_height > 0 ? map.picture_height : 2 * map.height;
  std::vector<std::uint8_t> levels = Decode(W, index, width, height);
  // The decoded values are screen levels; they are converted in place to the 8-bit greys the PNG
  // holds.
  for (std::uint8_t& v : levels) v = DacTo8Bit(v);
  if (!WritePngGrey8(out, width, height, levels, &error)) throw Failure{out, error};
}

// Block rows encoded at a time by eval: beside the picture, only a band's
// indices and a row of the reconstruction are held.
constexpr int kEvalBand = 256;

// A picture encoded a band of block rows at a time, each band's figures
// added as it is encoded, and the reconstruction's rows made from it.
class BandEncoder {
 public:
  // The picture and codebook are held by reference and must outlive the encoder. The neurons'
  // levels are worked out once here, since every pixel of every row looks them up.
  BandEncoder(const GreyPicture& picture, const std::vector<Neuron>& W)
      : picture_(picture),
        W_(W),
        levels_(NeuronLevels(W)),
        sums_(W),
        row_(static_cast<std::size_t>(picture.width)) {}

  // Encodes the band holding block row `by`, unless it is the one held.
  void Reach(int by) {
    // `first_` is 0 before anything is encoded, so the empty test is what keeps rows 0 to 255 from
    // passing for a band already held.
    if (by >= first_ && by < first_ + kEvalBand && !index_.empty()) return;
    // Rounds down to the start of the band: block row 300 gives 256.
    first_ = by / kEvalBand * kEvalBand;
    // The last band may be short. With 300 block rows, the band from 256 ends at 300 and holds 44
    // rows.
    const int end = std::min(BlocksAcross(picture_.height), first_ + kEvalBand);
    index_ = EncodeBlockRows(picture_, W_, first_, end);
    // Encoding a band adds it to the sums, so going back to an earlier band would count it twice.
    // This is why rows must be asked for in order.
    sums_.Add(picture_, first_, index_);
  }
  // Row y of the reconstruction in 8 bits; rows in order.
  const std::uint8_t* Row(int y) {
    Reach(y / 2);
    // Indices are held from the band's first block row on. Pixel row 601 lies in block row 300,
    // which is 44 rows into the band that starts at 256.
    const std::uint16_t* blocks = &index_[static_cast<std::size_t>(y / 2 - first_) *
                                          static_cast<std::size_t>(BlocksAcross(picture_.width))];
    for (int x = 0; x < picture_.width; ++x) {
      // A block's four levels run left to right, top row first. Pixel (5, 601) takes block 2 of
      // its row and entry 1 * 2 + 1 = 3, the lower right one.
      row_[static_cast<std::size_t>(x)] = DacTo8Bit(levels_[blocks[x / 2]][(y % 2) * 2 + x % 2]);
    }
    // The same buffer serves every row, so the pointer's contents last only until the next call.
    return row_.data();
  }
  // The figures, once every band is encoded.
  Figures Result() {
    for (int by = first_ + kEvalBand; by < BlocksAcross(picture_.height); by += kEvalBand)
      Reach(by);
    if (index_.empty()) Reach(0);
    return sums_.Result();
  }

 private:
  const GreyPicture& picture_;
  const std::vector<Neuron>& W_;
  std::vector<std::array<std::uint8_t, 4>> levels_;
  FigureSums sums_;
  std::vector<std::uint8_t> row_;
  std::vector<std::uint16_t> index_;
  int first_ = 0;
};

void EvalCommand(const std::string& picture_path, const std::string& codebook,
                 const std::string& out, bool json, std::uint64_t max_pixels) {
  CheckOutput(out);
  const std::vector<Neuron> W = LoadCodebook(codebook);
  const GreyPicture picture = LoadPicture(picture_path, {max_pixels, /*grey8=*/true});
  BandEncoder bands(picture, W);
  std::string error;
  // Writing the picture drives the encoding: each row asked for encodes its band when needed and
  // adds that band's figures, so nothing is encoded a second time for the file.
  if (!out.empty() &&
      !WritePngRows(
          out, picture.width, picture.height, 8, "", [&](int y) { return bands.Row(y); }, &error)) {
    throw Failure{out, error};
  }
  const Figures f = bands.Result();
  if (json) {
    std::printf("%s\n", FiguresJson(f).dump(2).c_str());
  } else {
    PrintFigures(f);
  }
}

// The sweep's table: the same cells on the terminal and in the CSV. A
// figure that a pair has not (a full table, no baseline) is an empty cell.
std::vector<std::string> SweepHeader(bool baseline) {
  // The names must stay in the order SweepRow fills its cells: ten columns, or twelve with the
  // baseline.
  std::vector<std::string> h = {"alfa", "R0",   "status", "neurons",   "used",
                                "mse",  "psnr", "psnr8",  "bpp_fixed", "bpp_entropy"};
  if (baseline) h.insert(h.end(), {"kmeans_psnr", "kmeans_bpp_entropy"});
  return h;
}

std::vector<std::string> SweepRow(const SweepPair& p, bool baseline) {
  // The values are shown as typed, not as the floats they were read to, so the user finds their
  // own numbers again.
  std::vector<std::string> row = {p.alfa.text, p.R0.text, p.full ? "full" : "ok"};
  const Figures& f = p.figures;
  if (p.full) {
    // Three cells are filled so far, so this adds seven empty ones and keeps later columns in
    // place.
    row.resize(10);
  } else {
    row.insert(row.end(), {std::to_string(f.neurons), std::to_string(f.used), FormatNumber(f.mse),
                           FormatNumber(f.psnr), FormatNumber(f.psnr8), FormatNumber(f.bpp_fixed),
                           FormatNumber(f.bpp_entropy)});
  }
  if (baseline) {
    if (p.has_baseline) {
      row.insert(row.end(), {FormatNumber(p.baseline.psnr), FormatNumber(p.baseline.bpp_entropy)});
    } else {
      // A full pair also ends up here, since it is never given a baseline.
      row.resize(12);
    }
  }
  return row;
}

void PrintTableRow(const std::vector<std::string>& cells) {
  std::string line;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    // The three text columns are 10 wide; figures get 11, or 12 when the baseline columns are
    // present.
    const std::size_t width = i < 3 ? 10 : std::max<std::size_t>(9, cells.size() > 10 ? 12 : 11);
    std::string cell = cells[i];
    if (i < 3) {
      // Taking the larger size means a long cell is kept whole and pushes the line out, where a
      // plain resize to the width would cut it.
      cell.resize(std::max(cell.size(), width), ' ');  // text to the left
    } else {
      // Figures are padded on the left so that their decimals line up. The test avoids an unsigned
      // subtraction below zero for a cell wider than its column.
      cell.insert(0, width > cell.size() ? width - cell.size() : 0, ' ');
    }
    line += (i > 0 ? " " : "") + cell;
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  std::printf("%s\n", line.c_str());
}

std::string CsvRow(const std::vector<std::string>& cells) {
  std::string line;
  // Cells are joined without quoting, so none may hold a comma, a quote or a line break.
  for (std::size_t i = 0; i < cells.size(); ++i) line += (i > 0 ? "," : "") + cells[i];
  return line + "\n";
}

void SweepCommand(const std::string& picture_path, const std::string& alfa_list,
                  const std::string& r0_list, int jobs, const std::string& csv,
                  const std::string& plot, const std::string& keep, bool baseline,
                  std::uint64_t max_pixels) {
  std::vector<SweepValue> alfas, radii;
  std::string error;
  // The lists and every output are checked before the picture is loaded, since a sweep may run
  // long and its files are written only at the end.
  if (!ParseSweepList(alfa_list, &alfas, &error)) throw Failure{"--alfa", error};
  if (!ParseSweepList(r0_list, &radii, &error)) throw Failure{"--r0", error};
  if (!plot.empty()) CheckDrawable(plot, true);
  CheckOutput(csv);
  if (!keep.empty() && !std::filesystem::is_directory(keep)) throw Failure{keep, "no such folder"};
  // "x.cod" is never created; it only gives CheckOutput a name whose parent is the folder itself.
  if (!keep.empty()) CheckOutput(keep + "/x.cod");
  // The picture is read twice: here as the greys each codebook is measured on, and below as the
  // screen it is trained from.
  const GreyPicture picture = LoadPicture(picture_path, {max_pixels, /*grey8=*/true});
  std::vector<std::uint8_t> pixels;
  int width = 0, height = 0;
  ScreenRect rect;
  if (!PaintAsCbgen(picture_path, &pixels, &width, &height, &rect, &error)) {
    throw Failure{picture_path, error};
  }
  // The bar is drawn only on a terminal, so a redirected error stream holds no control characters.
  const bool bar = isatty(STDERR_FILENO);
  const std::vector<SweepPair> pairs = RunSweep(
      pixels, width, height, rect, picture, alfas, radii, jobs, baseline, [&](int done, int total) {
        if (!bar) return;
        // The bar has 30 cells, rounded down: 7 of 20 pairs fill 210 / 20 = 10. The carriage
        // return below redraws it over the last one.
        const int filled = 30 * done / total;
        std::fprintf(stderr, "\r[%s%s] %d/%d", std::string(filled, '#').c_str(),
                     std::string(30 - filled, ' ').c_str(), done, total);
        if (done == total) std::fputc('\n', stderr);
      });
  // The table, on standard output and (as CSV) in a file.
  const std::vector<std::string> header = SweepHeader(baseline);
  // The CSV text is gathered while the rows are printed, from the same cells, so the two cannot
  // differ in their figures.
  std::string table = CsvRow(header);
  PrintTableRow(header);
  for (const SweepPair& p : pairs) {
    const std::vector<std::string> row = SweepRow(p, baseline);
    PrintTableRow(row);
    table += CsvRow(row);
    // A full pair has no codebook, so no file is written for it.
    if (!p.full && !keep.empty()) {
      // Named from the typed texts: alfa 0.05 and R0 0.2 give "0.05_0.2.cod". A pair listed twice
      // writes to the same name.
      const std::string name = keep + "/" + p.alfa.text + "_" + p.R0.text + ".cod";
      if (!WriteCodebook(name, p.W, &error)) throw Failure{name, error};
    }
  }
  if (!csv.empty() &&
      !WriteFileAtomically(
          csv, std::span(reinterpret_cast<const std::uint8_t*>(table.data()), table.size()),
          &error)) {
    throw Failure{csv, error};
  }
  if (!plot.empty() && !DrawRateDistortion(plot, pairs, &error)) throw Failure{plot, error};
}

}  // namespace

// The try around the whole body catches what the inner ones do not cover, such as an exception
// while the options are being set up.
int main(int argc, char** argv) try {
  CLI::App app{
      std::string("cbtool: see, measure and use the codebooks cbgen writes (teste.cod).\n\n") +
      "Definitions:\n" + kDefinitions};
  app.set_version_flag("--version", "cbtool 1.0.0");
  // Exactly one subcommand must be given, which lets them share the variables below without one's
  // options reaching another.
  app.require_subcommand(1);

  // The values given here are the defaults for options left out; an empty path means no such
  // output.
  std::string codebook, picture, out, map, order = "creation", alfa, r0, csv, plot, keep;
  bool json = false, neurons = false, baseline = false;
  int scale = 8, jobs = 0;
  std::uint64_t max_pixels = kDefaultMaxPixels;
  // Shared by the subcommands that read a picture, so the limit has the same name, check and
  // default in each.
  auto add_max_pixels = [&](CLI::App* sub) {
    sub->add_option("--max-pixels", max_pixels,
                    "refuse a picture of more pixels (default 2^28 = 268435456)")
        ->check(CLI::PositiveNumber);
  };

  auto* info =
      app.add_subcommand("info", "What a codebook holds: N, size, ranges, non-finite weights");
  info->add_option("CODEBOOK", codebook, "codebook file (teste.cod's layout)")->required();
  info->add_flag("--json", json, "one JSON object");
  info->add_flag("--neurons", neurons, "each neuron's 2 x 2 block as levels");

  auto* sheet = app.add_subcommand("sheet", "The codebook as a sheet of enlarged 2 x 2 tiles");
  sheet->add_option("CODEBOOK", codebook, "codebook file")->required();
  sheet->add_option("-o,--output", out, "SHEET.png, .svg or .pdf")->required();
  sheet->add_option("--scale", scale, "screen pixels per level pixel")->check(CLI::Range(1, 256));
  sheet->add_option("--order", order, "creation (file order) or brightness")
      ->check(CLI::IsMember({"creation", "brightness"}));

  auto* encode = app.add_subcommand("encode", "The index map: one 16-bit grey pixel per block");
  encode->add_option("PICTURE", picture, "GIF or PNG picture")->required();
  encode->add_option("CODEBOOK", codebook, "codebook file")->required();
  encode->add_option("-o,--output", out, "MAP.png")->required();
  add_max_pixels(encode);

  auto* decode = app.add_subcommand("decode", "The reconstruction from an index map, 8-bit grey");
  decode->add_option("CODEBOOK", codebook, "codebook file")->required();
  decode->add_option("MAP", map, "index map (MAP.png)")->required();
  decode->add_option("-o,--output", out, "PICTURE.png")->required();

  auto* eval = app.add_subcommand("eval", "Encode and decode in memory; print the figures");
  eval->add_option("PICTURE", picture, "GIF or PNG picture")->required();
  eval->add_option("CODEBOOK", codebook, "codebook file")->required();
  eval->add_option("-o,--output", out, "also write the reconstruction, RECON.png");
  eval->add_flag("--json", json, "one JSON object with the figures");
  add_max_pixels(eval);

  auto* sweep = app.add_subcommand(
      "sweep", "Train a codebook for every alfa and R0 pair, as cbgen does, and measure each");
  sweep->add_option("PICTURE", picture, "GIF picture (cbgen's input)")->required();
  sweep->add_option("--alfa", alfa, "values: 0.02,0.05,0.1 or FROM:TO:COUNT")->required();
  sweep->add_option("--r0", r0, "values: 0.02,0.05,0.1 or FROM:TO:COUNT")->required();
  // 0, the default, stands for one thread for each core.
  sweep->add_option("--jobs", jobs, "threads (default: the machine's cores)")
      ->check(CLI::Range(0, 4096));
  sweep->add_option("--csv", csv, "also write the table as CSV");
  sweep->add_option("--plot", plot, "draw the rate-distortion curve, FILE.png, .svg or .pdf");
  sweep->add_option("--keep", keep, "write each codebook as DIR/ALFA_R0.cod");
  sweep->add_flag("--baseline", baseline, "add k-means (FAISS) of the same sizes");
  add_max_pixels(sweep);

  // No subcommand, or a first word that is no option and no subcommand:
  // say so and name them, as git does.
  std::string names;
  bool known = false;
  // The empty filter asks for all subcommands that are defined; without an argument the call would
  // give only those parsed, and nothing has been parsed yet.
  for (const CLI::App* sub : app.get_subcommands({})) {
    known = known || (argc > 1 && sub->get_name() == argv[1]);
    names += (names.empty() ? "" : ", ") + sub->get_name();
  }
  if (argc == 1) {
    std::fprintf(stderr, "cbtool: a subcommand is needed: %s (see cbtool --help)\n", names.c_str());
    return 1;
  }
  // A first word that starts with '-' is left to the parser, so --help and --version still work.
  if (argv[1][0] != '-' && !known) {
    std::fprintf(stderr,
                 "cbtool: '%s' is not a subcommand; the subcommands are %s (see cbtool --help)\n",
                 argv[1], names.c_str());
    return 1;
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "cbtool: %s (see cbtool --help)\n", e.what());
    // Returns 1 for any usage error, in place of the library's own exit codes, so the tool has a
    // single failure status.
    return 1;
  }
  try {
    // No else is needed, as the parser let exactly one subcommand through.
    if (info->parsed()) InfoCommand(codebook, json, neurons);
    if (sheet->parsed()) SheetCommand(codebook, out, scale, order);
    if (encode->parsed()) EncodeCommand(picture, codebook, out, max_pixels);
    if (decode->parsed()) DecodeCommand(codebook, map, out);
    if (eval->parsed()) EvalCommand(picture, codebook, out, json, max_pixels);
    if (sweep->parsed())
      SweepCommand(picture, alfa, r0, jobs, csv, plot, keep, baseline, max_pixels);
  } catch (const Failure& f) {
    // Text already printed is flushed first, so it comes before the error when both streams go to
    // the same place.
    std::fflush(stdout);
    std::fprintf(stderr, "cbtool: %s: %s\n", f.what.c_str(), f.why.c_str());
    return 1;
  } catch (const std::exception& e) {
    // Reached by library errors that are no Failure, such as running out of memory or a failed
    // file size look-up. These carry no file of their own, so only the message is printed.
    std::fflush(stdout);
    std::fprintf(stderr, "cbtool: %s\n", e.what());
    return 1;
  }
  return 0;
} catch (const std::exception& e) {
  std::fprintf(stderr, "cbtool: %s\n", e.what());
  return 1;
}
