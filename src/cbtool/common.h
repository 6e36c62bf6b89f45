// What cbtool's subcommands share: how each is added to the command line
// and run, loading what it reads, checking what it writes before any work,
// and the figures as people and spreadsheets read them. Every error is an
// Error (platform/error.h), thrown: main prints "cbtool: WHAT: WHY" and
// ends with status 1, and no output has been written.
#ifndef CBGEN_CBTOOL_COMMON_H_
#define CBGEN_CBTOOL_COMMON_H_

#include <CLI/CLI.hpp>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "anchor/anchor.h"
#include "anchor/anchor_sums.h"
#include "codebook/neuron.h"
#include "codec/coded_figures.h"
#include "picture/grey_picture.h"
#include "picture/picture_set.h"
#include "platform/error.h"
#include "platform/limits.h"

// A subcommand as main runs it: its own options, and what runs when it is
// the one given (after the command line is parsed).
struct Subcommand {
  CLI::App* app;
  std::function<void()> run;
};

// What adds a subcommand's options to `sub` (which main makes, named and
// described), one for each subcommand: the subcommand as main runs it.
using AddSubcommand = Subcommand(CLI::App* sub);
AddSubcommand AddInfo, AddSheet, AddEncode, AddDecode, AddCompress, AddDecompress, AddEval, AddJpeg,
    AddAnchor, AddCompare, AddTrain, AddRefine, AddSweep;

// The options several subcommands take, worded once.
// CLI11's check of a whole-number option against its limit in the table.
CLI::Range LimitCheck(Limit limit);
void AddMaxPixels(CLI::App* sub, std::uint64_t* max_pixels);
void AddJobs(CLI::App* sub, int* jobs, const std::string& what);
// --format png|pgm, the kind of the picture written (by default PGM for a
// name ending .pgm, PNG otherwise, and for standard output), and that
// kind for `path`.
void AddPictureFormat(CLI::App* sub, std::string* format);
PictureFormat OutputFormat(const std::string& path, const std::string& format);
// The help of a list of pictures.
inline constexpr char kPicturesHelp[] =
    "pictures (GIF, PNG, JPEG, PGM, PPM, PBM; - for standard input); @FILE lists them";

// Readers: what they read, or an Error naming the file and the reason.
std::vector<Neuron> LoadCodebook(const std::string& path);
GreyPicture LoadPicture(const std::string& path, const PictureOptions& options);
// The pictures the arguments name (@FILE lists among them), each one's
// header read and checked.
std::vector<SetPicture> LoadSet(const std::vector<std::string>& arguments,
                                std::uint64_t max_pixels);

// An output's folder must be there and writable ("" is no output; "-",
// standard output, and a pipe or device there are written as they are).
void CheckOutput(const std::string& path);

// Standard input and output, "-", each stand for one file of a command:
// an Error when `inputs` (its pictures, @FILE lists expanded, and the other
// files it reads) name "-" twice, or `outputs` do. Where the command
// writes text too, the stream for it: standard error when an output is
// "-", so that standard output holds that file alone; standard output
// otherwise.
std::FILE* CheckStandardStreams(const std::vector<std::string>& inputs,
                                const std::vector<std::string>& outputs);
// A plot or sheet: named .png, .svg or .pdf (only .png unless `vector`).
void CheckDrawable(const std::string& path, bool vector);

// alfa or R0 given to `option`: read as cbgen reads an answer, in
// [0, high].
float CheckedParameter(const std::string& option, const std::string& text, float high);
// --lambda, the weight of a bit against a squared level, as every
// subcommand adds it (with its `help`): the text kept as given, and read
// once the command line is parsed (CheckedLambda, or sweep's list).
struct LambdaOption {
  std::string text;
  bool given = false;
};
CLI::Option* AddLambda(CLI::App* sub, LambdaOption* lambda, const std::string& help);
// What --lambda L does to each block's index, for the help.
inline constexpr char kLambdaChoice[] =
    "each block's index the least squared error + L x its coded bits (L >= 0; 0 as without)";
// The lambda given: a finite number, 0 or more; 0 when none is.
double CheckedLambda(const LambdaOption& lambda);
// --match dot|distance, how blocks are matched to neurons (vq/vq.h's
// Matching): text kept as given, read (CheckedMatch) once parsed.
void AddMatch(CLI::App* sub, std::string* match);
Matching CheckedMatch(const std::string& text);
// --no-deblock: the stream names no block-edge filter (vq/deblock.h), or
// the figures are of the reconstruction without it.
void AddNoDeblock(CLI::App* sub, bool* no_deblock, const std::string& help);

// --no-restore: the stream sends no restoration filter (vq/restore.h),
// or the figures are of streams without one.
void AddNoRestore(CLI::App* sub, bool* no_restore, const std::string& help);
// The whole numbers `option` lists (as ReadList reads lists,
// platform/value_list.h), each in [low, high] and named `name` in the
// message when it is not.
std::vector<int> ReadWholeList(const std::string& option, const std::string& text, int low,
                               int high, const std::string& name);
// The same for any whole numbers, their range the caller's to check.
std::vector<int> ReadWholeList(const std::string& option, const std::string& text,
                               const std::string& name);
// JPEG's qualities (kMinQuality .. kMaxQuality) that `option` lists.
std::vector<int> ParseQualities(const std::string& text, const std::string& option = "--quality");

// The items of a comma-separated LIST, spaces around each dropped.
std::vector<std::string> ListItems(const std::string& text);
// The codecs a LIST names (anchor/anchor.h), spaces around them allowed;
// `option` names the LIST in errors.
std::vector<AnchorCodec> ParseCodecs(const std::string& text,
                                     const std::string& option = "--codec");
// Each of `codecs` at each quality of the LIST `qualities` (whole numbers,
// each within the codec's range), codec by codec.
std::vector<AnchorSetting> ParseAnchorSettings(const std::vector<AnchorCodec>& codecs,
                                               const std::string& qualities,
                                               const std::string& option = "--quality");

// A count for people: its thousands apart ("134,217,728"). Text output
// only: CSV and JSON hold plain numbers.
std::string FormatCount(long long v);
// A figure for people and CSV: four decimals, "inf" where it has no end.
std::string FormatNumber(double v);
// A figure in JSON: null where it has no end (JSON has no infinity).
nlohmann::json Json(double v);
// The figures, each as kFigureFields says: one JSON object; one a line,
// as eval prints them (on `out`); their names, for tables and CSV; and a
// picture's cells under them, for people (counts with FormatCount) or for
// CSV.
nlohmann::json FiguresJson(const CodedFigures& f);
void PrintFigures(const CodedFigures& f, std::FILE* out = stdout);
std::vector<std::string> FigureColumns();
std::vector<std::string> FigureCells(const CodedFigures& f, bool for_people);
// A table for people on `out`, its first row the header: each column as
// wide as its widest cell below the header and at least widths[i] (the
// last width for the columns past them), the first `left` columns to the
// left and the others to the right.
void PrintTable(const std::vector<std::vector<std::string>>& rows, const std::vector<int>& widths,
                std::size_t left, std::FILE* out = stdout);
// A CSV line of `cells` (RFC 4180: a cell holding a comma, a quote or a
// line break is quoted, its quotes doubled; the line ends with "\n").
std::string CsvRow(const std::vector<std::string>& cells);

// The progress of work that may take long, for a terminal: a bar on
// standard error with the part done, what is done, and the time left (or,
// while the part stands still for more than a second, how long it has
// stood), drawn by a thread of its own at most ten times a second and
// cleared when it goes. With `at_once` it is drawn from the first Set;
// otherwise once the work has gone on for a second (or the seconds
// CBTOOL_PROGRESS_AFTER gives). Nothing at all when standard error is no
// terminal.
class Progress {
 public:
  explicit Progress(bool at_once = false);
  ~Progress();  // the bar cleared
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  // `part` (0 .. 1) of the work is done; `what` says what is being done.
  void Set(double part, const std::string& what);
  // Clears the bar, so that a line can be printed: it is drawn again only
  // after the next Set.
  void Clear();

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// On a terminal, once a stream is written: "N bytes, B bpp, written to
// FILE" on standard error.
void PrintStreamSummary(std::size_t bytes, int width, int height, const std::string& path);

#endif  // CBGEN_CBTOOL_COMMON_H_
