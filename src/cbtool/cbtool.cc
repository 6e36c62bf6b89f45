// cbtool: see, measure and use the codebooks cbgen writes. One program with
// subcommands; `cbtool --help` and `cbtool SUB --help` list everything.
// Every error is one line on standard error naming the file and the
// reason, exit status 1, and no output file written.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "cbtool/definitions.h"
#include "codebook/codebook_file.h"
#include "codebook/codebook_reader.h"
#include "picture/grey_picture.h"
#include "picture/picture_set.h"
#include "picture/png_file.h"
#include "platform/answer_number.h"
#include "platform/atomic_file.h"
#include "platform/output_batch.h"
#include "study/drawing.h"
#include "study/refine.h"
#include "study/sweep.h"
#include "study/train.h"
#include "vq/band_encoder.h"
#include "vq/vq.h"

namespace {

// An error about `what` (a file, a list): the run ends with status 1.
struct Failure {
  // Thrown by the commands and their helpers and caught in main, which prints it as "cbtool: what:
  // why". It does not derive from std::exception, so it needs a handler of its own.
  std::string what, why;
};

// Turns the reader's false and error text into a Failure naming the file, so that callers can use
// the result without a test.
std::vector<Neuron> LoadCodebook(const std::string& path) {
  std::vector<Neuron> neurons;
  std::string error;
  if (!ReadCodebook(path, &neurons, &error)) throw Failure{path, error};
  return neurons;
}

// Same conversion as LoadCodebook. The options carry the pixel limit and whether the caller wants
// the grey8 levels too.
GreyPicture LoadPicture(const std::string& path, const PictureOptions& options) {
  GreyPicture picture;
  std::string error;
  if (!ReadPicture(path, &picture, &error, options)) throw Failure{path, error};
  return picture;
}

// The pictures the arguments name (@FILE lists among them), each one's
// header read and checked.
std::vector<SetPicture> LoadSet(const std::vector<std::string>& arguments,
                                std::uint64_t max_pixels) {
  // The || keeps the order: the headers are probed only when the arguments have been expanded, and
  // whichever step fails has filled in failure.
  std::vector<std::string> paths;
  std::vector<SetPicture> pictures;
  SetFailure failure;
  if (!ExpandPictureArguments(arguments, &paths, &failure) ||
      !ProbePictures(paths, max_pixels, &pictures, &failure)) {
    throw Failure{failure.what, failure.why};
  }
  return pictures;
}

// An output's folder must be there and writable before any work starts.
void CheckOutput(const std::string& path) {
  // An empty path is an output that was not asked for, so callers can pass optional outputs
  // without a test.
  if (path.empty()) return;
  // A bare name has no parent: "out/a.png" tests "out", while "a.png" tests the current folder as
  // ".".
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  const std::string name = folder.empty() ? "." : folder.string();
  // With an error code these calls report a path they cannot examine as false instead of throwing.
  std::error_code ec;
  if (!std::filesystem::is_directory(name, ec)) {
    // Tells a parent that exists but is no folder (ENOTDIR) from one that is not there (ENOENT).
    throw Failure{path, std::strerror(std::filesystem::exists(name, ec) ? ENOTDIR : ENOENT)};
  }
  // Creating a file in a folder takes both the right to write in it and the right to search it.
  if (access(name.c_str(), W_OK | X_OK) != 0) throw Failure{path, std::strerror(errno)};
}

// With vector set the name may also end in .svg or .pdf. The name is tested before the folder, so
// a wrong ending is what gets reported first.
void CheckDrawable(const std::string& path, bool vector) {
  if (!DrawableName(path, vector)) {
    throw Failure{path, vector ? "name it .png, .svg or .pdf" : "name it .png"};
  }
  CheckOutput(path);
}

// A figure for people: "inf" where it has no end.
std::string FormatNumber(double v) {
  // Infinity gets its sign by hand; any other value takes four decimals, so 31.41592 becomes
  // "31.4159".
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  char text[32];
  std::snprintf(text, sizeof text, "%.4f", v);
  return text;
}

// JSON has no infinity and no NaN, so such a value becomes null, which is what a default-built
// json holds. The text output shows "inf" for the same infinite figure.
nlohmann::json Json(double v) { return std::isfinite(v) ? nlohmann::json(v) : nlohmann::json(); }

// The error figures go through Json because a perfect reconstruction has an mse of 0 and a PSNR
// without end, which must come out as null.
nlohmann::json FiguresJson(const Figures& f) {
  return {{"neurons", f.neurons},     {"blocks", f.blocks},          {"used", f.used},
          {"mse", Json(f.mse)},       {"psnr", Json(f.psnr)},        {"psnr8", Json(f.psnr8)},
          {"bpp_fixed", f.bpp_fixed}, {"bpp_entropy", f.bpp_entropy}};
}

// The text form of the same eight figures as FiguresJson, in the same order and under the same
// names; a figure added to one belongs in the other and in kFigureColumns.
void PrintFigures(const Figures& f) {
  std::printf(
      "neurons      %d\nblocks       %lld\nused         %d\nmse          %s\n"
      "psnr         %s dB\npsnr8        %s dB\nbpp_fixed    %s\nbpp_entropy  %s\n",
      f.neurons, f.blocks, f.used, FormatNumber(f.mse).c_str(), FormatNumber(f.psnr).c_str(),
      FormatNumber(f.psnr8).c_str(), FormatNumber(f.bpp_fixed).c_str(),
      FormatNumber(f.bpp_entropy).c_str());
}

// The map and the codebook are separate files and need not belong together. Each index must be
// below the number of neurons before Decode uses it to look one up: with 200 neurons, 199 passes
// and 200 is refused. The path serves only the error.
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
  // The extremes start the wrong way round so that the first finite neuron sets both ends. If no
  // neuron is finite they stay so: the text shows "inf .. -inf" and the JSON shows null.
  double length_min = INFINITY, length_max = -INFINITY, bright_min = INFINITY,
         bright_max = -INFINITY;
  int non_finite = 0;
  nlohmann::json list = nlohmann::json::array();
  for (const Neuron& w : W) {
    // One weight that is NaN or infinite marks the whole neuron, which is then counted but kept
    // out of the ranges, where it would spoil the minimum and maximum.
    bool finite = true;
    double length = 0;
    for (float v : w) {
      finite = finite && std::isfinite(v);
      // Summed in double, so that squaring a large float does not overflow; the square root is
      // taken below, once the neuron is known to be finite.
      length += static_cast<double>(v) * v;
    }
    if (!finite) {
      ++non_finite;
    } else {
      length = std::sqrt(length);
      const double bright = BlockBrightness(w) / 4.0;
      length_min = std::min(length_min, length), length_max = std::max(length_max, length);
      bright_min = std::min(bright_min, bright), bright_max = std::max(bright_max, bright);
    }
    // Non-finite neurons are listed too, so that a block's position in the list is still its
    // neuron's number.
    const std::array<std::uint8_t, 4> block = BlockOf(w);
    list.push_back({block[0], block[1], block[2], block[3]});
  }
  // This form of file_size throws if the file cannot be examined; main's handler for
  // std::exception turns that into the one-line error.
  const auto bytes = std::filesystem::file_size(path);
  if (json) {
    nlohmann::json j = {{"neurons", W.size()},
                        {"bytes", bytes},
                        {"non_finite", non_finite},
                        {"length_min", Json(length_min)},
                        {"length_max", Json(length_max)},
                        {"brightness_min", Json(bright_min)},
                        {"brightness_max", Json(bright_max)}};
    // The list is always built but goes out only on request, as a codebook can hold thousands of
    // blocks.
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
      // Numbered from 0 in the codebook's order; the slash parts the first two levels of the block
      // from the last two.
      std::printf("%5zu  %2d %2d / %2d %2d\n", k, block[0], block[1], block[2], block[3]);
    }
  }
}

void SheetCommand(const std::string& path, const std::string& out, int scale,
                  const std::string& order) {
  // Checked before the codebook is read, so a name that cannot be drawn costs no work.
  CheckDrawable(out, true);
  std::vector<Neuron> W = LoadCodebook(path);
  if (order == "brightness") {
    // The sort is stable: neurons of equal brightness keep their file order, so one codebook gives
    // the same sheet each time. Any other order leaves the file's own.
    std::stable_sort(W.begin(), W.end(), [](const Neuron& a, const Neuron& b) {
      return BlockBrightness(a) < BlockBrightness(b);
    });
  }
  std::string error;
  if (!DrawSheet(out, W, scale, &error)) throw Failure{out, error};
}

void EncodeCommand(const std::string& picture_path, const std::string& codebook,
                   const std::string& out, std::uint64_t max_pixels) {
  // Tested first, because encoding a large picture can take long and would be lost if the map had
  // nowhere to go.
  CheckOutput(out);
  const std::vector<Neuron> W = LoadCodebook(codebook);
  // The index map needs the levels alone.
  const GreyPicture picture = LoadPicture(picture_path, {max_pixels, /*grey8=*/false});
  // The map counts in blocks, and the picture's own size goes along with it so that DecodeCommand
  // can rebuild exactly that size rather than a whole number of blocks.
  IndexMap map;
  map.width = BlocksAcross(picture.width);
  map.height = BlocksAcross(picture.height);
  map.index = Encode(picture, W);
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
  // Checked against this codebook before Decode sees the indices; a map made with a larger
  // codebook may fail here.
  const auto index = CheckedIndices(map, W.size(), map_path);
  // A map that carries no picture size falls back on two pixels per block: 80 blocks across give
  // 160 pixels. Width and height fall back separately.
  const int width = map.picture_width > 0 ? map.picture_width : 2 * map.width;
  const int height = map.picture_height > 0 ? map.picture_height : 2 * map.height;
  std::vector<std::uint8_t> levels = Decode(W, index, width, height);
  // Decode's levels are not yet 8-bit ones; each is converted in place before the PNG is written.
  for (std::uint8_t& v : levels) v = DacTo8Bit(v);
  if (!WritePngGrey8(out, width, height, levels, &error)) throw Failure{out, error};
}

// The figures' columns, for tables and CSV.
const char* const kFigureColumns[] = {"neurons", "blocks", "used",      "mse",
                                      "psnr",    "psnr8",  "bpp_fixed", "bpp_entropy"};

// The cells must stay in the order of kFigureColumns, since the tables and the CSV pair them by
// position alone.
std::vector<std::string> FigureCells(const Figures& f) {
  return {std::to_string(f.neurons), std::to_string(f.blocks),   std::to_string(f.used),
          FormatNumber(f.mse),       FormatNumber(f.psnr),       FormatNumber(f.psnr8),
          FormatNumber(f.bpp_fixed), FormatNumber(f.bpp_entropy)};
}

// Declared here because EvalCommand uses it ahead of its definition, which stands with the sweep's
// table.
std::string CsvRow(const std::vector<std::string>& cells);

void EvalCommand(const std::vector<std::string>& arguments, const std::string& out, bool json,
                 bool per_picture, const std::string& csv, std::uint64_t max_pixels) {
  // Pictures and codebook come in one list with the codebook last: "a.gif b.gif teste.cod" is two
  // pictures and one codebook. With fewer than two arguments one of them is missing.
  if (arguments.size() < 2) throw Failure{"eval", "give one or more pictures, then the codebook"};
  const std::string& codebook = arguments.back();
  const std::vector<SetPicture> pictures =
      LoadSet({arguments.begin(), arguments.end() - 1}, max_pixels);
  // Counted after @FILE lists are expanded, so a single argument that lists two pictures is
  // refused as well.
  if (!out.empty() && pictures.size() != 1) throw Failure{out, "-o takes a set of one picture"};
  CheckOutput(out);
  CheckOutput(csv);
  const std::vector<Neuron> W = LoadCodebook(codebook);
  // Gathers the sums of every picture, so the final figures are taken over all blocks together and
  // not as a mean of the pictures' figures.
  FigureSums all(W);
  std::vector<Figures> each;
  for (const SetPicture& set_picture : pictures) {
    const GreyPicture picture = LoadPicture(set_picture.path, {max_pixels, /*grey8=*/true});
    // Works through the picture in rows. With -o, WritePngRows draws each reconstructed row from
    // it, so writing the file and measuring share one encoder.
    BandEncoder bands(picture, W);
    std::string error;
    if (!out.empty() && !WritePngRows(
                            out, picture.width, picture.height, 8, "",
                            [&](int y) { return bands.Row(y); }, &error)) {
      throw Failure{out, error};
    }
    // Kept in step with pictures: the tables below take the name from pictures[i] and the figures
    // from each[i].
    each.push_back(bands.Result());
    bands.AddTo(all);
  }
  const Figures f = all.Result();
  if (!csv.empty()) {
    std::vector<std::string> header = {"picture"};
    header.insert(header.end(), std::begin(kFigureColumns), std::end(kFigureColumns));
    std::string table = CsvRow(header);
    for (std::size_t i = 0; i < each.size(); ++i) {
      std::vector<std::string> row = FigureCells(each[i]);
      row.insert(row.begin(), pictures[i].path);
      table += CsvRow(row);
    }
    std::vector<std::string> row = FigureCells(f);
    // The total carries the name "all" in the picture column, after the pictures' own rows.
    row.insert(row.begin(), "all");
    table += CsvRow(row);
    std::string error;
    // Written before anything is printed, so a CSV that fails leaves standard output empty.
    if (!WriteFileAtomically(csv, table, &error)) {
      throw Failure{csv, error};
    }
  }
  if (json) {
    nlohmann::json j = FiguresJson(f);
    // The totals stay at the top level with or without --per-picture; the option only adds an
    // array beside them, so a reader of the plain object is not upset.
    if (per_picture) {
      j["pictures"] = nlohmann::json::array();
      for (std::size_t i = 0; i < each.size(); ++i) {
        nlohmann::json one = FiguresJson(each[i]);
        one["picture"] = pictures[i].path;
        j["pictures"].push_back(one);
      }
    }
    std::printf("%s\n", j.dump(2).c_str());
  } else if (per_picture) {
    std::printf("%-24s", "picture");
    for (const char* c : kFigureColumns) std::printf(" %11s", c);
    std::printf("\n");
    // Runs one step past the pictures for the total: with 3 pictures, i = 0 to 2 print them and i
    // = 3 prints "all". The test on i keeps the last step from reading past either vector.
    for (std::size_t i = 0; i <= each.size(); ++i) {
      std::printf("%-24s", i < each.size() ? pictures[i].path.c_str() : "all");
      for (const std::string& cell : FigureCells(i < each.size() ? each[i] : f))
        std::printf(" %11s", cell.c_str());
      std::printf("\n");
    }
  } else {
    PrintFigures(f);
  }
}

// Reads a parameter in [0, high], both ends allowed: "1.5" is refused for --alfa, where high is 1,
// and taken for --r0, where it is 2. The option's name serves the error.
float CheckedParameter(const std::string& option, const std::string& text, float high) {
  const std::optional<float> read = ParseAnswer(text);
  if (!read) throw Failure{option, "\"" + text + "\" is no number"};
  const float v = *read;
  // The finite test is needed beside the bounds: NaN compares false with both and would pass them.
  if (!std::isfinite(v) || v < 0 || v > high) {
    // The message knows only the two limits in use, 1 and 2; a caller with another limit would
    // need its own text here.
    throw Failure{option,
                  text + " is not a finite number in [0, " + (high == 1.0f ? "1" : "2") + "]"};
  }
  return v;
}

// A progress bar on standard error, when it is a terminal: pictures,
// blocks, neurons and the time left, redrawn at most ten times a second.
class ProgressBar {
 public:
  ProgressBar(int pictures, long long blocks)
      : shown_(isatty(STDERR_FILENO) != 0),
        pictures_(pictures),
        blocks_(blocks),
        start_(std::chrono::steady_clock::now()) {}
  // Wipes the bar's line if one was drawn. As a destructor it also runs when training throws, so
  // the error starts on an empty line.
  ~ProgressBar() {
    if (drawn_) std::fputs("\r\033[K", stderr);
  }
  void Show(int picture, long long blocks, int neurons) {
    if (!shown_) return;
    const auto now = std::chrono::steady_clock::now();
    // The first call always draws; later ones within 100 ms of the last drawing are dropped, since
    // the trainer may report far more often than a terminal can usefully show.
    if (drawn_ && now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    drawn_ = true;
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    // With no blocks to count the work is taken as done, which avoids dividing by zero.
    const double part =
        blocks_ > 0 ? static_cast<double>(blocks) / static_cast<double>(blocks_) : 1;
    // The bar is 30 cells wide and the fraction is cut: a part of 0.25 fills 7. Blocks must not
    // run past the total, or the count of blanks would go below zero.
    const int filled = static_cast<int>(30 * part);
    char left[32] = "";
    // Assumes a steady pace: 10 s spent on a quarter of the blocks leaves 10 * 0.75 / 0.25 = 30 s.
    // Nothing is shown in the first hundredth, where dividing by so small a part would give wild
    // figures.
    if (part > 0.01) std::snprintf(left, sizeof left, ", %.0f s left", elapsed * (1 - part) / part);
    std::fprintf(stderr, "\r[%s%s] picture %d/%d, %lld/%lld blocks, %d neurons%s\033[K",
                 std::string(static_cast<std::size_t>(filled), '#').c_str(),
                 std::string(static_cast<std::size_t>(30 - filled), ' ').c_str(), picture,
                 pictures_, blocks, blocks_, neurons, left);
  }

 private:
  bool shown_;
  bool drawn_ = false;
  int pictures_;
  long long blocks_;
  // last_ is read only once drawn_ is true, by which time Show has set it.
  std::chrono::steady_clock::time_point start_, last_;
};

// Trains in one of two ways: once with a given R0, or many times in search of the R0 that comes
// closest to a wanted size. Both ways end with the result in training, and the codebook is written
// from there.
void TrainCommand(const std::vector<std::string>& arguments, const std::string& alfa_text,
                  const std::string& r0_text, int neurons, const std::string& out, int table,
                  int jobs, std::uint64_t max_pixels) {
  const float alfa = CheckedParameter("--alfa", alfa_text, 1.0f);
  // Both sides are true when neither option was given and both false when both were, so equality
  // catches the two mistakes at once. A neurons of 0 stands for not given.
  if (r0_text.empty() == (neurons == 0)) throw Failure{"train", "give either --r0 or --neurons"};
  const float R0 = r0_text.empty() ? 0.0f : CheckedParameter("--r0", r0_text, 2.0f);
  const std::vector<SetPicture> pictures = LoadSet(arguments, max_pixels);
  CheckOutput(out);
  SetFailure failure;
  // The blocks are counted from the headers alone, before any picture is decoded; the progress bar
  // and the report of a full table need the total.
  long long total = 0;
  for (const SetPicture& p : pictures) total += p.blocks();

  SetTraining training;
  float found_R0 = R0;
  // The bar lives in this branch only, so its line is wiped before any later message.
  if (neurons == 0) {
    ProgressBar bar(static_cast<int>(pictures.size()), total);
    BlockStream stream(pictures, jobs, max_pixels);
    training = TrainOnStream(stream, R0, alfa, table,
                             [&](int p, long long b, int n) { bar.Show(p, b, n); });
    // A picture that cannot be decoded is known from the stream only after the training has
    // returned, so this is tested before the result is used.
    if (!stream.failure().why.empty()) throw Failure{stream.failure().what, stream.failure().why};
  } else {
    // Reaching the table's size counts as full, so the goal must stay below it: with a table of
    // 2400 the greatest goal is 2399.
    if (neurons >= table)
      throw Failure{"--neurons", "must be below the table's " + std::to_string(table)};
    // The blocks are held once for all the trainings of the search.
    const std::vector<BlockRow> rows = AllBlockRows(pictures, jobs, max_pixels, &failure);
    // Tested before the search, which would otherwise train again and again on an incomplete set.
    if (!failure.why.empty()) throw Failure{failure.what, failure.why};
    // FindRadius chooses each radius and the limit at which a training may stop, and leaves the
    // chosen training in training; the lambda only ties it to these rows and this alfa.
    found_R0 = FindRadius(
        neurons, [&](float r, int limit) { return TrainOnRows(rows, r, alfa, limit); }, &training);
    // If even the training the search settled on is full, no radius met the goal, and there is no
    // codebook to write.
    if (training.full) {
      throw Failure{"--neurons", "no R0 gives " + std::to_string(neurons) + " neurons or fewer"};
    }
    // Nine significant digits are enough to tell any two floats apart, so the printed value names
    // the very R0 that was found.
    std::printf("R0 %.9g\n", static_cast<double>(found_R0));
  }
  // Only a run with a given R0 can arrive here full, since the search has already thrown. The
  // message names the picture at which the table filled up.
  if (training.full) {
    throw Failure{"table full",
                  FullTableReason(training, table, total,
                                  pictures[static_cast<std::size_t>(training.picture)].path)};
  }
  std::string error;
  if (!WriteCodebook(out, training.W, &error)) throw Failure{out, error};
  // The report goes to standard error; standard output carries only the R0 of a search.
  std::fprintf(stderr, "%zu neurons from %lld blocks of %zu pictures written to %s\n",
               training.W.size(), total, pictures.size(), out.c_str());
}

void RefineCommand(const std::string& codebook, const std::vector<std::string>& arguments,
                   const std::string& out, int iterations, bool prune, int jobs,
                   std::uint64_t max_pixels) {
  const std::vector<SetPicture> pictures = LoadSet(arguments, max_pixels);
  CheckOutput(out);
  const std::vector<Neuron> W = LoadCodebook(codebook);
  SetFailure failure;
  // The pictures are read once into a tally of their blocks, and the iterations work from that, so
  // more iterations do not decode the pictures again.
  const BlockTally tally = TallyBlocks(pictures, jobs, max_pixels, &failure);
  // Tested before Refine, so a picture that failed to load cannot shift the neurons with a partial
  // tally.
  if (!failure.why.empty()) throw Failure{failure.what, failure.why};
  const std::vector<Neuron> refined =
      Refine(W, tally, iterations, prune, jobs, [](const RefineStep& s) {
        std::printf(
            "iteration %2d  psnr %s dB  %d of %d neurons used  %lld blocks changed neuron\n",
            s.iteration, FormatNumber(s.psnr).c_str(), s.used, s.neurons, s.changed);
        // Flushed at each step so that the progress shows at once even when standard output is a
        // pipe or a file.
        std::fflush(stdout);
      });
  std::string error;
  if (!WriteCodebook(out, refined, &error)) throw Failure{out, error};
}

// The sweep's table: the same cells on the terminal and in the CSV. A
// figure that a pair has not (a full table, no baseline) is an empty cell.
std::vector<std::string> SweepHeader(bool baseline, bool refined) {
  // Ten columns, then two for the baseline and two for the refined codebook, in that order.
  // SweepRow must fill the same columns under the same flags.
  std::vector<std::string> h = {"alfa", "R0",   "status", "neurons",   "used",
                                "mse",  "psnr", "psnr8",  "bpp_fixed", "bpp_entropy"};
  if (baseline) h.insert(h.end(), {"kmeans_psnr", "kmeans_bpp_entropy"});
  if (refined) h.insert(h.end(), {"refined_psnr", "refined_bpp_entropy"});
  return h;
}

std::vector<std::string> SweepRow(const SweepPair& p, bool baseline, bool refined) {
  std::vector<std::string> row = {p.alfa.text, p.R0.text, p.full ? "full" : "ok"};
  const Figures& f = p.figures;
  if (p.full) {
    // A full pair has its alfa, R0 and status only; seven empty cells bring it to the ten columns.
    row.resize(10);
  } else {
    row.insert(row.end(), {std::to_string(f.neurons), std::to_string(f.used), FormatNumber(f.mse),
                           FormatNumber(f.psnr), FormatNumber(f.psnr8), FormatNumber(f.bpp_fixed),
                           FormatNumber(f.bpp_entropy)});
  }
  // Adds two figures, or two empty cells when this pair lacks them, so that the row keeps its
  // length. With both flags set a row has 14 cells, even for a full pair.
  auto add = [&](bool has, const Figures& g) {
    if (has) {
      row.insert(row.end(), {FormatNumber(g.psnr), FormatNumber(g.bpp_entropy)});
    } else {
      row.resize(row.size() + 2);
    }
  };
  if (baseline) add(p.has_baseline, p.baseline);
  if (refined) add(p.has_refined, p.refined);
  return row;
}

// Lays out one row by itself: the widths depend on the column and the number of cells, not on the
// contents, so header and rows line up as long as they have equally many cells.
void PrintTableRow(const std::vector<std::string>& cells) {
  std::string line;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    // Three text columns of 10, then figures in columns of 11, or of 12 when the table has the
    // extra columns.
    const std::size_t width = i < 3 ? 10 : std::max<std::size_t>(9, cells.size() > 10 ? 12 : 11);
    std::string cell = cells[i];
    if (i < 3) {
      cell.resize(std::max(cell.size(), width), ' ');  // text to the left
    } else {
      // Pads figures on the left to align their ends. A cell wider than its column gets no padding
      // and is printed whole, since the unsigned subtraction must not go below zero.
      cell.insert(0, width > cell.size() ? width - cell.size() : 0, ' ');
    }
    line += (i > 0 ? " " : "") + cell;
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  std::printf("%s\n", line.c_str());
}

// Empty cells keep their place, so {"a", "", "b"} becomes "a,,b" and later columns do not move.
std::string CsvRow(const std::vector<std::string>& cells) {
  std::string line;
  for (std::size_t i = 0; i < cells.size(); ++i) line += (i > 0 ? "," : "") + cells[i];
  return line + "\n";
}

// Filled by the command line; exactly one of picture and set must be given. A refine of 0 means no
// refined codebooks.
struct SweepOptions {
  std::string picture;            // the single-GIF form
  std::vector<std::string> set;   // the set form
  std::vector<std::string> test;  // measured on these (the set when none)
  std::string alfa, r0, csv, plot, keep, rate = "entropy";
  int jobs = 0;
  int refine = 0;
  bool baseline = false;
  std::uint64_t max_pixels = kDefaultMaxPixels;
};

// Checks every option and output name first, trains and measures all the pairs, writes the files
// as one batch and only then prints the table. The checks come first because a sweep can run long.
void SweepCommand(const SweepOptions& o) {
  std::vector<SweepValue> alfas, radii;
  std::string error;
  if (!ParseSweepList(o.alfa, &alfas, &error)) throw Failure{"--alfa", error};
  if (!ParseSweepList(o.r0, &radii, &error)) throw Failure{"--r0", error};
  // Refuses both forms together as well as neither: the two tests are equal in just those cases.
  if (o.picture.empty() == o.set.empty())
    throw Failure{"sweep", "give either a GIF picture or --set PICTURE..."};
  if (!o.test.empty() && o.set.empty()) throw Failure{"--test", "goes with --set"};
  if (!o.plot.empty()) CheckDrawable(o.plot, true);
  CheckOutput(o.csv);
  // The folder test alone is not enough, as an existing file at that name may be one that cannot
  // be replaced.
  for (const std::string* out : {&o.csv, &o.plot}) {
    if (!out->empty() && !CanReplace(*out, &error)) throw Failure{*out, error};
  }
  const std::string& keep = o.keep;
  if (!keep.empty() && !std::filesystem::is_directory(keep)) throw Failure{keep, "no such folder"};
  // The made-up file name makes CheckOutput test the keep folder itself rather than its parent.
  if (!keep.empty()) CheckOutput(keep + "/x.cod");
  auto kept_name = [&](const SweepValue& a, const SweepValue& r) {
    // Named from the values' text, not from the floats, so names and table cells agree: 0.05 and
    // 0.1 give DIR/0.05_0.1.cod.
    return keep + "/" + a.text + "_" + r.text + ".cod";
  };
  // Every kept codebook whose name is known before the work.
  for (const SweepValue& a : keep.empty() ? std::vector<SweepValue>{} : alfas) {
    // The k-means files cannot be tested here, because their names hold a number of neurons that
    // only training gives.
    for (const SweepValue& r : radii) {
      if (!CanReplace(kept_name(a, r), &error)) throw Failure{kept_name(a, r), error};
    }
  }
  const bool bar = isatty(STDERR_FILENO);
  auto progress = [&](int done, int total) {
    if (!bar) return;
    // Integer division, so the last cell fills only at the end: 7 of 20 pairs give 210 / 20 = 10
    // cells.
    const int filled = 30 * done / total;
    std::fprintf(stderr, "\r[%s%s] %d/%d", std::string(filled, '#').c_str(),
                 std::string(30 - filled, ' ').c_str(), done, total);
    // The newline comes with the last pair, so that the table starts on a line of its own.
    if (done == total) std::fputc('\n', stderr);
  };
  std::vector<SweepPair> pairs;
  if (o.set.empty()) {
    // The picture file is read twice, for two uses: RunSweep gets these grey levels beside the
    // pixels that PaintAsCbgen leaves on cbgen's screen and the rectangle they cover.
    const GreyPicture picture = LoadPicture(o.picture, {o.max_pixels, /*grey8=*/true});
    std::vector<std::uint8_t> pixels;
    int width = 0, height = 0;
    ScreenRect rect;
    if (!PaintAsCbgen(o.picture, &pixels, &width, &height, &rect, &error)) {
      throw Failure{o.picture, error};
    }
    pairs = RunSweep(pixels, width, height, rect, picture, alfas, radii, o.jobs, o.baseline,
                     o.refine, progress);
  } else {
    // Without --test the set is measured on itself. Both lists are probed before the costly
    // decoding, so a bad test picture is found early.
    const std::vector<SetPicture> set = LoadSet(o.set, o.max_pixels),
                                  test_set = LoadSet(o.test.empty() ? o.set : o.test, o.max_pixels);
    SetFailure failure;
    // The blocks are decoded once and shared by the trainings of all the pairs.
    const std::vector<BlockRow> rows = AllBlockRows(set, o.jobs, o.max_pixels, &failure);
    if (!failure.why.empty()) throw Failure{failure.what, failure.why};
    std::vector<GreyPicture> test;
    test.reserve(test_set.size());
    // The test pictures are all held in memory together, since every pair is measured on each of
    // them.
    for (const SetPicture& p : test_set) test.push_back(LoadPicture(p.path, {o.max_pixels, true}));
    pairs = RunSetSweep(rows, test, alfas, radii, o.jobs, o.baseline, o.refine, progress);
  }
  const bool baseline = o.baseline, refined = o.refine > 0;
  // The table, on standard output and (as CSV) in a file. Every file is
  // written before the table is shown, and if one cannot be, none stays.
  const std::vector<std::string> header = SweepHeader(baseline, refined);
  // One set of cells feeds both the CSV and the terminal, so the two cannot differ.
  std::vector<std::vector<std::string>> rows = {header};
  for (const SweepPair& p : pairs) rows.push_back(SweepRow(p, baseline, refined));
  OutputBatch batch;
  // Throws at the first file that fails, so control never gets to Commit after a failed write.
  auto write = [&](const std::string& name, const std::function<bool(std::string*)>& writer) {
    if (!batch.Write(name, writer, &error)) throw Failure{name, error};
  };
  for (const SweepPair& p : pairs) {
    // A full pair yields no codebook to keep; the table still shows it as "full".
    if (p.full || keep.empty()) continue;
    const std::string name = kept_name(p.alfa, p.R0);
    write(name, [&](std::string* e) { return WriteCodebook(name, p.W, e); });
    if (p.has_baseline) {
      // The name holds the number of neurons alone, as the baseline is matched to a codebook's
      // size and not to its alfa and R0.
      const std::string kmeans = keep + "/kmeans_" + std::to_string(p.baseline_W.size()) + ".cod";
      write(kmeans, [&](std::string* e) { return WriteCodebook(kmeans, p.baseline_W, e); });
    }
  }
  if (!o.csv.empty()) {
    std::string table;
    for (const std::vector<std::string>& row : rows) table += CsvRow(row);
    write(o.csv, [&](std::string* e) { return WriteFileAtomically(o.csv, table, e); });
  }
  if (!o.plot.empty()) {
    write(o.plot,
          [&](std::string* e) { return DrawRateDistortion(o.plot, pairs, o.rate == "fixed", e); });
  }
  batch.Commit();
  for (const std::vector<std::string>& row : rows) PrintTableRow(row);
}

}  // namespace

// The try covers the whole body, so an exception while the options are being set up also ends in
// one line and status 1.
int main(int argc, char** argv) try {
  CLI::App app{
      std::string("cbtool: see, measure and use the codebooks cbgen writes (teste.cod).\n\n") +
      "Definitions:\n" + kDefinitions};
  app.set_version_flag("--version", "cbtool 1.0.0");
  app.require_subcommand(1);

  // The subcommands share these variables, which works because exactly one of them runs. out
  // starts empty on purpose: for eval that means no picture is written, and train and refine put
  // teste.cod in its place below.
  std::string codebook, picture, out, map, order = "creation", alfa, r0, csv;
  std::vector<std::string> arguments;
  bool json = false, neurons = false, per_picture = false;
  // A jobs of 0 leaves the number of threads to the code that runs them, and a goal of 0 tells
  // TrainCommand that --neurons was not given.
  int scale = 8, jobs = 0, goal = 0, table = 2400, iterations = 20;
  bool prune = false;
  std::uint64_t max_pixels = kDefaultMaxPixels;
  // For the subcommands that share max_pixels; sweep keeps its limit in its own options and adds
  // the same flag itself.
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

  auto* eval = app.add_subcommand(
      "eval", "Encode and decode in memory; print the figures over all the pictures' blocks");
  // One list takes both kinds of argument; EvalCommand takes the last one as the codebook.
  eval->add_option("PICTURE... CODEBOOK", arguments,
                   "pictures (GIF, PNG, JPEG; @FILE lists them), then the codebook file")
      ->required();
  eval->add_option("-o,--output", out, "also write the reconstruction, RECON.png (one picture)");
  eval->add_flag("--json", json, "one JSON object with the figures");
  eval->add_flag("--per-picture", per_picture, "also each picture's figures");
  eval->add_option("--csv", csv, "also write the rows (each picture's, and all) as CSV");
  add_max_pixels(eval);

  auto* train = app.add_subcommand(
      "train", "Train a codebook on a set of pictures, in grey levels at their own size");
  train->add_option("PICTURE", arguments, "pictures (GIF, PNG, JPEG); @FILE lists them")
      ->required();
  // Kept as text, like --r0, so that CheckedParameter does the reading and the range test; an
  // empty --r0 can then mean that it was not given.
  train->add_option("--alfa", alfa, "the learning rate, 0 .. 1")->required();
  // The option is held so that --neurons can exclude it at parsing.
  auto* train_r0 = train->add_option("--r0", r0, "the radius R0, 0 .. 2");
  train
      ->add_option("--neurons", goal,
                   "instead of --r0: the R0 whose codebook has the most neurons not above N")
      ->check(CLI::Range(1, 65535))
      ->excludes(train_r0);
  train->add_option("-o,--output", out, "the codebook file (default teste.cod)");
  train->add_option("--table", table, "the table's neurons; reaching them ends as full (2400)")
      ->check(CLI::Range(2, 65536));
  train->add_option("--jobs", jobs, "threads decoding ahead (default: the machine's cores)")
      ->check(CLI::Range(0, 4096));
  add_max_pixels(train);

  auto* refine = app.add_subcommand(
      "refine", "Lloyd iterations on a codebook under the matching rule (spherical k-means)");
  refine->add_option("CODEBOOK", codebook, "codebook file")->required();
  refine->add_option("PICTURE", arguments, "pictures (GIF, PNG, JPEG); @FILE lists them")
      ->required();
  refine->add_option("-o,--output", out, "the refined codebook (default teste.cod)");
  refine->add_option("--iterations", iterations, "at most this many (20)")
      ->check(CLI::Range(0, 100000));
  refine->add_flag("--prune", prune, "drop the neurons no block goes to");
  refine->add_option("--jobs", jobs, "threads (default: the machine's cores)")
      ->check(CLI::Range(0, 4096));
  add_max_pixels(refine);

  SweepOptions so;
  auto* sweep = app.add_subcommand(
      "sweep",
      "Train a codebook for every alfa and R0 pair, as cbgen does or on a set, and "
      "measure each");
  sweep->add_option("PICTURE", so.picture, "GIF picture (cbgen's input, on cbgen's screen)");
  // Takes one picture or more after a single --set, with a limit too high to matter in practice.
  sweep->add_option("--set", so.set, "instead: train on these pictures, as train does")
      ->expected(1, 1 << 30);
  sweep->add_option("--test", so.test, "measure on these pictures (default: the set)")
      ->expected(1, 1 << 30);
  sweep->add_option("--alfa", so.alfa, "values: 0.02,0.05,0.1 or FROM:TO:COUNT")->required();
  sweep->add_option("--r0", so.r0, "values: 0.02,0.05,0.1 or FROM:TO:COUNT")->required();
  sweep->add_option("--jobs", so.jobs, "threads (default: the machine's cores)")
      ->check(CLI::Range(0, 4096));
  sweep->add_option("--csv", so.csv, "also write the table as CSV");
  sweep->add_option("--plot", so.plot, "draw the rate-distortion curve, FILE.png, .svg or .pdf");
  sweep->add_option("--rate", so.rate, "the plot's x axis: entropy (default) or fixed")
      ->check(CLI::IsMember({"entropy", "fixed"}));
  sweep->add_option("--keep", so.keep,
                    "write each codebook as DIR/ALFA_R0.cod (and the baseline's as kmeans_N.cod)");
  sweep->add_flag("--baseline", so.baseline,
                  "add k-means (k-means++ seeds, best of 3) of the same sizes");
  sweep->add_option("--refine", so.refine, "add each codebook refined by K iterations")
      ->check(CLI::Range(0, 100000));
  sweep
      ->add_option("--max-pixels", so.max_pixels,
                   "refuse a picture of more pixels (default 2^28 = 268435456)")
      ->check(CLI::PositiveNumber);

  // No subcommand, or a first word that is no option and no subcommand:
  // say so and name them, as git does.
  std::string names;
  bool known = false;
  // The empty filter asks for every subcommand there is; called without an argument, the function
  // would give only those already parsed.
  for (const CLI::App* sub : app.get_subcommands({})) {
    // argc is tested first, as there is no first word to compare when the program is run bare.
    known = known || (argc > 1 && sub->get_name() == argv[1]);
    names += (names.empty() ? "" : ", ") + sub->get_name();
  }
  if (argc == 1) {
    std::fprintf(stderr, "cbtool: a subcommand is needed: %s (see cbtool --help)\n", names.c_str());
    return 1;
  }
  // A first word with a dash, such as --help or --version, is left to the parser.
  if (argv[1][0] != '-' && !known) {
    std::fprintf(stderr,
                 "cbtool: '%s' is not a subcommand; the subcommands are %s (see cbtool --help)\n",
                 argv[1], names.c_str());
    return 1;
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    // Help and version requests arrive as exceptions too, derived from ParseError, so they must be
    // caught ahead of it. exit prints their text and gives the status of a success.
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // Prints the parser's message in the program's own one-line form, with status 1 in place of
    // the library's own codes.
    std::fprintf(stderr, "cbtool: %s (see cbtool --help)\n", e.what());
    return 1;
  }
  try {
    // Exactly one subcommand has been parsed, so only one of these tests is true.
    if (info->parsed()) InfoCommand(codebook, json, neurons);
    if (sheet->parsed()) SheetCommand(codebook, out, scale, order);
    if (encode->parsed()) EncodeCommand(picture, codebook, out, max_pixels);
    if (decode->parsed()) DecodeCommand(codebook, map, out);
    if (eval->parsed()) EvalCommand(arguments, out, json, per_picture, csv, max_pixels);
    if (refine->parsed()) {
      RefineCommand(codebook, arguments, out.empty() ? "teste.cod" : out, iterations, prune, jobs,
                    max_pixels);
    }
    if (train->parsed()) {
      TrainCommand(arguments, alfa, r0, goal, out.empty() ? "teste.cod" : out, table, jobs,
                   max_pixels);
    }
    if (sweep->parsed()) SweepCommand(so);
  } catch (const Failure& f) {
    // Sends out what was already printed first, so that the error comes after it when both streams
    // go to the same place.
    std::fflush(stdout);
    std::fprintf(stderr, "cbtool: %s: %s\n", f.what.c_str(), f.why.c_str());
    return 1;
  } catch (const std::exception& e) {
    // Catches what the libraries throw, such as a file system error or memory running out; no file
    // is named unless the exception's text does so.
    std::fflush(stdout);
    std::fprintf(stderr, "cbtool: %s\n", e.what());
    return 1;
  }
  return 0;
} catch (const std::exception& e) {
  std::fprintf(stderr, "cbtool: %s\n", e.what());
  return 1;
}
