#include "cbtool/common.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>

#include "codebook/codebook_reader.h"
#include "platform/answer_number.h"
#include "platform/atomic_file.h"
#include "platform/input_file.h"
#include "study/drawing.h"

void AddMaxPixels(CLI::App* sub, std::uint64_t* max_pixels) {
  sub->add_option("--max-pixels", *max_pixels,
                  "refuse a picture of more pixels (default 2^28 = " +
                      std::to_string(kDefaultMaxPixels) + ")")
      ->check(CLI::PositiveNumber);
}

void AddJobs(CLI::App* sub, int* jobs, const std::string& what) {
  sub->add_option("--jobs", *jobs, what + " (default: the machine's cores)")
      ->check(CLI::Range(0, kMaxJobs));
}

void AddPictureFormat(CLI::App* sub, std::string* format) {
  sub->add_option("--format", *format,
                  "png or pgm, the picture's kind (default: pgm for a name ending .pgm, else png)")
      ->check(CLI::IsMember({"png", "pgm"}));
}

PictureFormat OutputFormat(const std::string& path, const std::string& format) {
  if (format.empty()) return FormatForName(path);
  return format == "pgm" ? PictureFormat::kPgm : PictureFormat::kPng;
}

std::vector<Neuron> LoadCodebook(const std::string& path) {
  std::vector<Neuron> neurons;
  std::string error;
  if (!ReadCodebook(path, &neurons, &error)) throw Error{path, error};
  return neurons;
}

GreyPicture LoadPicture(const std::string& path, const PictureOptions& options) {
  GreyPicture picture;
  std::string error;
  if (!ReadPicture(path, &picture, &error, options)) throw Error{path, error};
  return picture;
}

std::vector<SetPicture> LoadSet(const std::vector<std::string>& arguments,
                                std::uint64_t max_pixels) {
  std::vector<std::string> paths;
  std::vector<SetPicture> pictures;
  Error failure;
  if (!ExpandPictureArguments(arguments, &paths, &failure) ||
      !ProbePictures(paths, max_pixels, &pictures, &failure)) {
    throw failure;
  }
  return pictures;
}

void CheckOutput(const std::string& path) {
  if (path.empty()) return;
  if (WrittenInPlace(path)) {
    if (path != kStandardStream && access(path.c_str(), W_OK) != 0)
      throw Error{path, std::strerror(errno)};
    return;
  }
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  const std::string name = folder.empty() ? "." : folder.string();
  std::error_code ec;
  if (!std::filesystem::is_directory(name, ec)) {
    throw Error{path, std::strerror(std::filesystem::exists(name, ec) ? ENOTDIR : ENOENT)};
  }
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

void CheckDrawable(const std::string& path, bool vector) {
  if (!DrawableName(path, vector)) {
    throw Error{path, vector ? "name it .png, .svg or .pdf" : "name it .png"};
  }
  CheckOutput(path);
}

float CheckedParameter(const std::string& option, const std::string& text, float high) {
  std::string why;
  const std::optional<float> v = ParameterInRange(text, high, &why);
  if (!v) throw Error{option, why};
  return *v;
}

void AddLambda(CLI::App* sub, std::string* lambda, const std::string& what) {
  sub->add_option("--lambda", *lambda,
                  what +
                      ": each block's index the least squared error + L x its coded bits "
                      "(L >= 0; 0 as without)");
}

double CheckedLambda(const std::string& text) {
  const std::optional<double> v = ParseLambda(text);
  if (!v) throw Error{"--lambda", "\"" + text + "\" is no lambda (" + kLambdaRule + ")"};
  return *v;
}

void AddMatch(CLI::App* sub, std::string* match) {
  sub->add_option("--match", *match,
                  "dot (the trainer's rule, the default) or distance (the neuron of least squared "
                  "level error)");
}

Matching CheckedMatch(const std::string& text) {
  const std::optional<Matching> m = ParseMatching(text);
  if (!m) throw Error{"--match", "\"" + text + "\" is no matching (dot or distance)"};
  return *m;
}

std::vector<int> ParseQualities(const std::string& text) {
  std::vector<int> out;
  std::size_t at = 0;
  while (true) {
    const std::size_t comma = std::min(text.find(',', at), text.size());
    std::string item = text.substr(at, comma - at);
    item.erase(0, item.find_first_not_of(" \t"));
    item.erase(item.find_last_not_of(" \t") + 1);
    int v = 0;
    const bool digits = !item.empty() && item.size() <= 3 &&
                        item.find_first_not_of("0123456789") == std::string::npos;
    if (digits) v = std::stoi(item);
    if (!digits || v < kMinQuality || v > kMaxQuality) {
      throw Error{"--quality", "\"" + item + "\" is no quality (a whole number " +
                                   LimitRangeText(Limit::kQuality) + ")"};
    }
    out.push_back(v);
    if (comma == text.size()) break;
    at = comma + 1;
  }
  return out;
}

std::vector<std::string> ListItems(const std::string& text) {
  std::vector<std::string> items;
  std::size_t at = 0;
  while (true) {
    const std::size_t comma = std::min(text.find(',', at), text.size());
    std::string item = text.substr(at, comma - at);
    item.erase(0, item.find_first_not_of(" \t"));
    item.erase(item.find_last_not_of(" \t") + 1);
    items.push_back(item);
    if (comma == text.size()) return items;
    at = comma + 1;
  }
}

std::vector<AnchorCodec> ParseCodecs(const std::string& text) {
  std::vector<AnchorCodec> codecs;
  for (const std::string& name : ListItems(text)) {
    AnchorCodec codec;
    if (!FindAnchorCodec(name, &codec))
      throw Error{"--codec", "\"" + name + "\" is no codec (" + AnchorCodecList() + ")"};
    codecs.push_back(codec);
  }
  return codecs;
}

std::string FormatNumber(double v) {
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  char text[32];
  std::snprintf(text, sizeof text, "%.4f", v);
  return text;
}

nlohmann::json Json(double v) { return std::isfinite(v) ? nlohmann::json(v) : nlohmann::json(); }

nlohmann::json FiguresJson(const Figures& f) {
  return {{"neurons", f.neurons},     {"blocks", f.blocks},           {"used", f.used},
          {"mse", Json(f.mse)},       {"psnr", Json(f.psnr)},         {"psnr8", Json(f.psnr8)},
          {"bpp_fixed", f.bpp_fixed}, {"bpp_entropy", f.bpp_entropy}, {"bpp_coded", f.bpp_coded},
          {"ssim", Json(f.ssim)},     {"ms_ssim", Json(f.ms_ssim)}};
}

void PrintFigures(const Figures& f, std::FILE* out) {
  std::fprintf(out,
               "neurons      %d\nblocks       %lld\nused         %d\nmse          %s\n"
               "psnr         %s dB\npsnr8        %s dB\nbpp_fixed    %s\nbpp_entropy  %s\n"
               "bpp_coded    %s\nssim         %s\nms_ssim      %s\n",
               f.neurons, f.blocks, f.used, FormatNumber(f.mse).c_str(),
               FormatNumber(f.psnr).c_str(), FormatNumber(f.psnr8).c_str(),
               FormatNumber(f.bpp_fixed).c_str(), FormatNumber(f.bpp_entropy).c_str(),
               FormatNumber(f.bpp_coded).c_str(),
               std::isnan(f.ssim) ? "-" : FormatNumber(f.ssim).c_str(),
               std::isnan(f.ms_ssim) ? "-" : FormatNumber(f.ms_ssim).c_str());
}

const std::vector<std::string> kFigureColumns = {"neurons",   "blocks", "used",      "mse",
                                                 "psnr",      "psnr8",  "bpp_fixed", "bpp_entropy",
                                                 "bpp_coded", "ssim",   "ms_ssim"};

std::vector<std::string> FigureCells(const Figures& f) {
  return {std::to_string(f.neurons),
          std::to_string(f.blocks),
          std::to_string(f.used),
          FormatNumber(f.mse),
          FormatNumber(f.psnr),
          FormatNumber(f.psnr8),
          FormatNumber(f.bpp_fixed),
          FormatNumber(f.bpp_entropy),
          FormatNumber(f.bpp_coded),
          std::isnan(f.ssim) ? "" : FormatNumber(f.ssim),
          std::isnan(f.ms_ssim) ? "" : FormatNumber(f.ms_ssim)};
}

std::string CsvRow(const std::vector<std::string>& cells) {
  std::string line;
  for (std::size_t i = 0; i < cells.size(); ++i) line += (i > 0 ? "," : "") + cells[i];
  return line + "\n";
}

namespace {

double Seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

ProgressBar::ProgressBar() : shown_(isatty(STDERR_FILENO) != 0), start_(Seconds()) {}

ProgressBar::~ProgressBar() {
  if (drawn_) std::fputs("\r\033[K", stderr);
}

void ProgressBar::Show(double part, const std::string& what) {
  if (!shown_) return;
  const double now = Seconds();
  if (drawn_ && now - last_ < 0.1 && part < 1) return;
  last_ = now;
  drawn_ = true;
  const int filled = static_cast<int>(30 * std::clamp(part, 0.0, 1.0));
  char left[32] = "";
  if (part > 0.01 && part < 1)
    std::snprintf(left, sizeof left, ", %.0f s left", (now - start_) * (1 - part) / part);
  std::fprintf(stderr, "\r[%s%s] %s%s\033[K",
               std::string(static_cast<std::size_t>(filled), '#').c_str(),
               std::string(static_cast<std::size_t>(30 - filled), ' ').c_str(), what.c_str(), left);
}
