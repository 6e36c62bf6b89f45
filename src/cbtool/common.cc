/*
 * Gives command-line subcommands their shared steps: registering options, reading inputs, checking
 * outputs, printing figures and showing progress. The option helpers bind a caller's variable that
 * the parser fills later, so the checking and parsing helpers are meant to run after the command
 * line is parsed. Failed reads and bad values become thrown Errors naming the file or option at
 * fault. Figures go through one field table, which keeps JSON, tables and CSV in the same order.
 * The progress bar is the one threaded part: callers and a drawing thread share a state under one
 * mutex, and the destructor stops and joins that thread before the bar goes.
 */
#include "cbtool/common.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "codebook/codebook_reader.h"
#include "platform/answer_number.h"
#include "platform/atomic_file.h"
#include "platform/input_file.h"
#include "platform/value_list.h"
#include "study/drawing.h"

void AddMaxPixels(CLI::App* sub, std::uint64_t* max_pixels) {
  // The "2^28" is literal text while the number after it comes from the constant, so a change to
  // kDefaultMaxPixels needs this wording changed too.
  sub->add_option("--max-pixels", *max_pixels,
                  "refuse a picture of more pixels (default 2^28 = " +
                      std::to_string(kDefaultMaxPixels) + ")")
      ->check(CLI::PositiveNumber);
}

// The bounds are narrowed to int to match the int options they check, so a limit used here must
// fit in one.
CLI::Range LimitCheck(Limit limit) {
  const LimitBounds b = LimitRange(limit);
  return CLI::Range(static_cast<int>(b.min), static_cast<int>(b.max));
}

void AddJobs(CLI::App* sub, int* jobs, const std::string& what) {
  sub->add_option("--jobs", *jobs, what + " (default: the machine's cores)")
      ->check(LimitCheck(Limit::kJobs));
}

void AddPictureFormat(CLI::App* sub, std::string* format) {
  sub->add_option("--format", *format,
                  "png or pgm, the picture's kind (default: pgm for a name ending .pgm, else png)")
      ->check(CLI::IsMember({"png", "pgm"}));
}

// An explicit format wins over the name: "pgm" for a path ending .png still gives PGM. Anything
// else that isn't empty counts as PNG, which relies on AddPictureFormat having let only the two
// words through.
PictureFormat OutputFormat(const std::string& path, const std::string& format) {
  if (format.empty()) return FormatForName(path);
  return format == "pgm" ? PictureFormat::kPgm : PictureFormat::kPng;
}

std::vector<Neuron> LoadCodebook(const std::string& path) {
  std::vector<Neuron> neurons;
  if (const Status s = ReadCodebook(path, &neurons); !s.ok()) throw Error{path, s.message()};
  return neurons;
}

GreyPicture LoadPicture(const std::string& path, const PictureOptions& options) {
  GreyPicture picture;
  if (const Status s = ReadPicture(path, &picture, options); !s.ok()) {
    throw Error{path, s.message()};
  }
  return picture;
}

// Expansion comes first, because the probe needs the final list of paths. A failure in either step
// throws, so the caller never gets a partial set.
std::vector<SetPicture> LoadSet(const std::vector<std::string>& arguments,
                                std::uint64_t max_pixels) {
  std::vector<std::string> paths;
  std::vector<SetPicture> pictures;
  if (const Status s = ExpandPictureArguments(arguments, &paths); !s.ok()) throw ErrorOf(s);
  if (const Status s = ProbePictures(paths, max_pixels, &pictures); !s.ok()) throw ErrorOf(s);
  return pictures;
}

// Run before the work starts, so that a long computation isn't lost to a path that can't be
// written. Nothing is created here; only the present state of the file system is looked at.
void CheckOutput(const std::string& path) {
  if (path.empty()) return;
  if (WrittenInPlace(path)) {
    // Standard output has no path to test, so "-" passes without the access call.
    if (path != kStandardStream && access(path.c_str(), W_OK) != 0)
      throw Error{path, std::strerror(errno)};
    return;
  }
  // A bare name such as "out.png" has an empty parent path, which stands for the current
  // directory.
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  const std::string name = folder.empty() ? "." : folder.string();
  std::error_code ec;
  if (!std::filesystem::is_directory(name, ec)) {
    // Tells the two failures apart: a parent that exists but is no directory gives ENOTDIR, a
    // missing one ENOENT. The error_code overloads keep the filesystem library from throwing its
    // own exception.
    throw Error{path, std::strerror(std::filesystem::exists(name, ec) ? ENOTDIR : ENOENT)};
  }
  // Creating an entry in a directory takes both write and search permission on it.
  if (access(name.c_str(), W_OK | X_OK) != 0) throw Error{path, std::strerror(errno)};
}

std::FILE* CheckStandardStreams(const std::vector<std::string>& inputs,
                                const std::vector<std::string>& outputs) {
  if (std::count(inputs.begin(), inputs.end(), kStandardStream) > 1)
    throw Error{kStandardStream, "standard input can be read only once: name it for one input"};
  const auto out = std::count(outputs.begin(), outputs.end(), kStandardStream);
  if (out > 1) throw Error{kStandardStream, "standard output takes one output: name it for one"};
  return out > 0 ? stderr : stdout;
}

// The name is judged before the folder, so a wrong extension is reported even when the folder is
// missing as well.
void CheckDrawable(const std::string& path, bool vector) {
  if (!DrawableName(path, vector)) {
    throw Error{path, vector ? "name it .png, .svg or .pdf" : "name it .png"};
  }
  CheckOutput(path);
}

float CheckedParameter(const std::string& option, const std::string& text, float high) {
  float v = 0;
  if (const Status s = ParameterInRange(text, high, &v); !s.ok()) throw Error{option, s.message()};
  return v;
}

// `lambda` is held by pointer both for the text and in the callback, so it must outlive the
// parsing. The flag records that the option was seen, which the text alone can't show.
CLI::Option* AddLambda(CLI::App* sub, LambdaOption* lambda, const std::string& help) {
  return sub->add_option("--lambda", lambda->text, help)->each([lambda](const std::string&) {
    lambda->given = true;
  });
}

double CheckedLambda(const LambdaOption& lambda) {
  if (!lambda.given) return 0;
  const std::optional<double> v = ParseLambda(lambda.text);
  if (!v) throw Error{"--lambda", "\"" + lambda.text + "\" is no lambda (" + kLambdaRule + ")"};
  return *v;
}

// No check is attached here, so a wrong word passes the parser and is reported by CheckedMatch.
void AddMatch(CLI::App* sub, std::string* match) {
  sub->add_option("--match", *match,
                  "dot (the trainer's rule, the default) or distance (the neuron of least squared "
                  "level error)");
}

void AddNoDeblock(CLI::App* sub, bool* no_deblock, const std::string& help) {
  sub->add_flag("--no-deblock", *no_deblock, help);
}

void AddNoRestore(CLI::App* sub, bool* no_restore, const std::string& help) {
  sub->add_flag("--no-restore", *no_restore, help);
}

Matching CheckedMatch(const std::string& text) {
  const std::optional<Matching> m = ParseMatching(text);
  if (!m) throw Error{"--match", "\"" + text + "\" is no matching (dot or distance)"};
  return *m;
}

namespace {

// Both ReadWholeList overloads end here; they differ only in the rule, with or without a range.
std::vector<int> WholeList(const std::string& option, const std::string& text,
                           const ListRule& rule) {
  std::vector<ListValue> values;
  if (const Status s = ReadList(text, rule, &values); !s.ok()) throw Error{option, s.message()};
  std::vector<int> out;
  out.reserve(values.size());
  for (const ListValue& v : values) out.push_back(static_cast<int>(v.value));
  return out;
}

}  // namespace

std::vector<int> ReadWholeList(const std::string& option, const std::string& text, int low,
                               int high, const std::string& name) {
  return WholeList(option, text, WholeNumbers(low, high, name));
}

std::vector<int> ReadWholeList(const std::string& option, const std::string& text,
                               const std::string& name) {
  return WholeList(option, text, WholeNumbers(name));
}

std::vector<int> ParseQualities(const std::string& text, const std::string& option) {
  return ReadWholeList(option, text, kMinQuality, kMaxQuality, "quality");
}

// Empty items are kept, so the caller can refuse them: "a, b," gives "a", "b" and "", and an empty
// text gives one empty item.
std::vector<std::string> ListItems(const std::string& text) {
  std::vector<std::string> items;
  std::size_t at = 0;
  while (true) {
    // With no comma left, find returns npos and min turns it into the end of the text, which marks
    // the last item.
    const std::size_t comma = std::min(text.find(',', at), text.size());
    std::string item = text.substr(at, comma - at);
    // For an item of blanks alone, the first erase removes everything; in the second, npos + 1
    // wraps to 0, which is valid on the empty string.
    item.erase(0, item.find_first_not_of(" \t"));
    item.erase(item.find_last_not_of(" \t") + 1);
    items.push_back(item);
    if (comma == text.size()) return items;
    at = comma + 1;
  }
}

std::vector<AnchorCodec> ParseCodecs(const std::string& text, const std::string& option) {
  std::vector<AnchorCodec> codecs;
  for (const std::string& name : ListItems(text)) {
    AnchorCodec codec;
    if (!FindAnchorCodec(name, &codec))
      throw Error{option, "\"" + name + "\" is no codec (" + AnchorCodecList() + ")"};
    codecs.push_back(codec);
  }
  return codecs;
}

std::vector<AnchorSetting> ParseAnchorSettings(const std::vector<AnchorCodec>& codecs,
                                               const std::string& qualities,
                                               const std::string& option) {
  // Each codec's own range is checked below, naming it.
  const std::vector<int> values = ReadWholeList(option, qualities, "quality");
  std::vector<AnchorSetting> settings;
  if (Status s = AnchorSettings(codecs, values, &settings); !s.ok())
    throw Error{option, s.message()};
  return settings;
}

// A comma goes before a digit when the digits left, itself included, are a multiple of three. For
// -1234 the sign is copied first, then at i = 2 three digits remain, giving "-1,234".
std::string FormatCount(long long v) {
  const std::string digits = std::to_string(v);
  const std::size_t sign = v < 0 ? 1 : 0;
  std::string out = digits.substr(0, sign);
  for (std::size_t i = sign; i < digits.size(); ++i) {
    if (i > sign && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string FormatNumber(double v) {
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  char text[32];
  std::snprintf(text, sizeof text, "%.4f", v);
  return text;
}

// A default-constructed json value is null, so NaN and both infinities come out as null.
nlohmann::json Json(double v) { return std::isfinite(v) ? nlohmann::json(v) : nlohmann::json(); }

namespace {

// A figure without a value (NaN: SSIM of a picture below the window) is
// an empty cell (and "-" on its own line).
std::string Cell(const FigureField& field, const CodedFigures& f, bool for_people) {
  const double v = field.value(f);
  // NaN is caught before the cast below, since converting it to an integer is undefined.
  if (std::isnan(v)) return "";
  if (field.kind == FigureField::kFigure) return FormatNumber(v);
  const long long n = static_cast<long long>(v);
  return for_people ? FormatCount(n) : std::to_string(n);
}

}  // namespace

// Counts are stored as JSON integers, so they print without a decimal part.
nlohmann::json FiguresJson(const CodedFigures& f) {
  nlohmann::json j = nlohmann::json::object();
  for (const FigureField& field : kFigureFields) {
    const double v = field.value(f);
    j[field.name] =
        field.kind == FigureField::kCount ? nlohmann::json(static_cast<long long>(v)) : Json(v);
  }
  return j;
}

void PrintFigures(const CodedFigures& f, std::FILE* out) {
  for (const FigureField& field : kFigureFields) {
    const std::string cell = Cell(field, f, true);
    std::fprintf(out, "%-12s %s%s\n", field.name, cell.empty() ? "-" : cell.c_str(),
                 cell.empty() ? "" : field.unit);
  }
}

std::vector<std::string> FigureColumns() {
  std::vector<std::string> names;
  for (const FigureField& field : kFigureFields) names.emplace_back(field.name);
  return names;
}

std::vector<std::string> FigureCells(const CodedFigures& f, bool for_people) {
  std::vector<std::string> cells;
  for (const FigureField& field : kFigureFields) cells.push_back(Cell(field, f, for_people));
  return cells;
}

// Two passes: the first settles the widths over the whole table, the second prints. `widths` must
// hold at least one entry, as its last one serves the columns beyond it.
void PrintTable(const std::vector<std::vector<std::string>>& rows, const std::vector<int>& widths,
                std::size_t left, std::FILE* out) {
  std::vector<std::size_t> width;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const std::vector<std::string>& row = rows[r];
    if (width.size() < row.size()) width.resize(row.size());
    for (std::size_t i = 0; i < row.size(); ++i) {
      const std::size_t least = static_cast<std::size_t>(widths[std::min(i, widths.size() - 1)]);
      // The header row adds 0, so a long heading doesn't widen its column; it overflows instead.
      width[i] = std::max({width[i], least, r > 0 ? row[i].size() : 0});
    }
  }
  for (const std::vector<std::string>& row : rows) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
      // The min keeps the unsigned subtraction from wrapping when a heading is longer than its
      // column; the padding is then empty.
      const std::string pad(width[i] - std::min(width[i], row[i].size()), ' ');
      if (i > 0) line += ' ';
      line += i < left ? row[i] : pad;
      line += i < left ? pad : row[i];
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    std::fprintf(out, "%s\n", line.c_str());
  }
}

std::string CsvRow(const std::vector<std::string>& cells) {
  std::string line;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) line += ',';
    const std::string& cell = cells[i];
    if (cell.find_first_of(",\"\r\n") == std::string::npos) {
      line += cell;
      continue;
    }
    line += '"';
    // A quote inside the cell is doubled: a"b is written as "a""b".
    for (char c : cell) line += c == '"' ? std::string("\"\"") : std::string(1, c);
    line += '"';
  }
  return line + "\n";
}

namespace {

// The steady clock is used because a change of the system time must not upset the durations.
double Seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The bar itself, drawn where it is shown.
class ProgressBar {
 public:
  // Not locked itself: Progress calls it under its mutex, or after the drawing thread has been
  // joined.
  ProgressBar() : shown_(isatty(STDERR_FILENO) != 0), start_(Seconds()) {}
  ~ProgressBar() { Clear(); }

  // `part` of the work (0 .. 1) is done; `what` says it.
  void Show(double part, const std::string& what) {
    if (!shown_) return;
    const double now = Seconds();
    // At most one drawing in a tenth of a second, except that a finished part (1) is let through
    // so the full bar shows.
    if (drawn_ && now - last_ < 0.1 && part < 1) return;
    last_ = now;
    drawn_ = true;
    const int filled = static_cast<int>(30 * std::clamp(part, 0.0, 1.0));
    // part_ starts at -1, outside the valid range, so the first drawing sets moved_ and the stall
    // time doesn't count from 0.
    if (part != part_) part_ = part, moved_ = now;
    // The time left while the part moves; while it stands (a stage that
    // tells nothing on its way), the time it has stood.
    char left[32] = "";
    if (now - moved_ > 1) {
      std::snprintf(left, sizeof left, ", %.0f s on it", now - moved_);
    } else if (part > 0.01 && part < 1) {
      // Assumes a steady rate: 10 s spent on a part of 0.25 gives 10 x 0.75 / 0.25 = 30 s left.
      // Below 0.01 the estimate would be too rough, and 0 would divide by zero.
      std::snprintf(left, sizeof left, ", %.0f s left", (now - start_) * (1 - part) / part);
    }
    // The carriage return redraws over the same line, and the escape sequence erases what a longer
    // earlier text left behind.
    std::fprintf(
        stderr, "\r[%s%s] %s%s\033[K", std::string(static_cast<std::size_t>(filled), '#').c_str(),
        std::string(static_cast<std::size_t>(30 - filled), ' ').c_str(), what.c_str(), left);
  }

  // Clears the bar from the terminal (the next Show draws it again).
  void Clear() {
    if (drawn_) std::fputs("\r\033[K", stderr);
    drawn_ = false;
  }

 private:
  bool shown_;
  bool drawn_ = false;
  double start_, last_ = 0;
  double part_ = -1, moved_ = 0;  // the last part shown, and when it changed
};

}  // namespace

// The mutex guards what changes while the drawing thread runs; `start` and `after` are set before
// it starts and then only read.
struct Progress::State {
  std::mutex mutex;
  std::condition_variable stop_changed;
  bool stop = false;
  bool hidden = false;  // cleared, until the next Set
  double part = 0;
  std::string what;
  std::optional<ProgressBar> bar;
  std::chrono::steady_clock::time_point start;
  double after = 1;  // seconds before the bar is drawn
  std::thread drawer;

  // Under `mutex`: the bar, once the work has gone on long enough.
  void Draw() {
    const std::chrono::duration<double> waited = std::chrono::steady_clock::now() - start;
    if (!hidden && waited.count() >= after) bar->Show(part, what);
  }
};

Progress::Progress(bool at_once) {
  // Leaves s_ null, which the other methods take as "do nothing".
  if (isatty(STDERR_FILENO) == 0) return;
  double after = at_once ? 0 : 1;
  if (const char* text = std::getenv("CBTOOL_PROGRESS_AFTER"); text != nullptr && !at_once) {
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    // The whole text must be a number of 0 or more: "2.5" is taken, while "2s", "-1" or an empty
    // value keeps the default. "inf" passes too, and then the bar is never drawn.
    if (end != text && *end == '\0' && v >= 0) after = v;
  }
  s_ = std::make_unique<State>();
  // The thread captures the plain pointer to the heap state, which stays valid because the
  // destructor joins before freeing it.
  State* s = s_.get();
  s->start = std::chrono::steady_clock::now();
  s->after = after;
  s->hidden = at_once;  // nothing before the first Set
  s->bar.emplace();
  try {
    s->drawer = std::thread([s] {
      std::unique_lock lock(s->mutex);
      while (!s->stop) {
        s->Draw();
        // Gives up the mutex while waiting, so Set and Clear can get in. An early wake does no
        // harm: the loop tests `stop` again and Show limits the drawing rate.
        s->stop_changed.wait_for(lock, std::chrono::milliseconds(100));
      }
    });
  } catch (const std::system_error&) {
    s_.reset();  // no thread: no bar
  }
}

Progress::~Progress() {
  if (s_ == nullptr) return;
  {
    // The lock ends before the join: the drawing thread must retake the mutex to leave its wait,
    // so joining with it held would deadlock.
    std::lock_guard lock(s_->mutex);
    s_->stop = true;
  }
  s_->stop_changed.notify_all();
  s_->drawer.join();
  // Only after the join, since the thread draws through `bar`; destroying it clears the line.
  s_->bar.reset();
}

void Progress::Set(double part, const std::string& what) {
  if (s_ == nullptr) return;
  std::lock_guard lock(s_->mutex);
  s_->part = part;
  s_->what = what;
  s_->hidden = false;
  // Draws at once rather than waiting for the thread's next turn, subject to the same delay and
  // rate limit.
  s_->Draw();
}

void Progress::Clear() {
  if (s_ == nullptr) return;
  std::lock_guard lock(s_->mutex);
  s_->bar->Clear();
  // Without this the drawing thread would put the bar back within about a tenth of a second, over
  // the line the caller prints.
  s_->hidden = true;
}

void PrintStreamSummary(std::size_t bytes, int width, int height, const std::string& path) {
  if (isatty(STDERR_FILENO) == 0) return;
  // Multiplied as doubles, so large dimensions can't overflow int. For example, 1000 bytes at 100
  // x 80 are 8000 bits over 8000 pixels, 1.0000 bpp.
  const double pixels = static_cast<double>(width) * static_cast<double>(height);
  std::fprintf(stderr, "%zu bytes, %s bpp, written to %s\n", bytes,
               FormatNumber(8.0 * static_cast<double>(bytes) / pixels).c_str(),
               path == kStandardStream ? "standard output" : path.c_str());
}
