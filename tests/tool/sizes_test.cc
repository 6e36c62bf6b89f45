// Every figure and every output of cbtool and the Python module, on
// pictures of many sizes, against the plain computation over the whole
// picture done here block by block. The sizes sit one block row either side
// of each place where work is cut into pieces: eval's bands of 256 block
// rows, the set's queue of 64 rows, refine's chunks of 4096 distinct
// blocks, encode's rows shared out over two threads from 131072 blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "codebook/codebook_file.h"
#include "codebook/codebook_reader.h"
#include "codebook/search.h"
#include "codebook/trainer.h"
#include "codec/index_stream.h"
#include "picture/grey_picture.h"
#include "picture/png_file.h"
#include "platform/dac.h"
#include "support/deblock_reference.h"
#include "support/kohonen_reference.h"
#include "support/process.h"
#include "support/scratch_dir.h"
#include "support/status_assert.h"
#include "vq/vq.h"

#ifndef CBGEN_WITH_PYTHON
#define CBGEN_WITH_PYTHON 0
#endif

namespace {

struct Size {
  int width, height;
};

const Size kSizes[] = {
    {1, 1},     {1, 1300},   {1300, 1},   {64, 1200},  {700, 513},   {3, 1025},
    {33, 2049}, {741, 1300}, {9, 510},    {9, 512},    {9, 514},     {4, 1022},
    {4, 1024},  {4, 1026},   {30, 126},   {30, 128},   {30, 130},    {126, 130},
    {128, 128}, {34, 482},   {512, 1022}, {512, 1024}, {1100, 1030},
};

// Block b's four levels: b times an odd number, modulo 2^24, six bits a
// pixel, so that every block of a picture differs from every other.
unsigned LevelAt(int x, int y, int width) {
  const auto b = static_cast<std::uint32_t>((y / 2) * BlocksAcross(width) + x / 2);
  const std::uint32_t mixed = (b * 2654435761u) & 0xFFFFFFu;
  return mixed >> (6 * ((y % 2) * 2 + x % 2)) & 63;
}

// 40 neurons: the vectors of blocks spread over the levels.
std::vector<Neuron> Codebook() {
  std::vector<Neuron> W(40);
  for (unsigned k = 0; k < W.size(); ++k) {
    BlockVector({k * 5 % 64, k * 11 % 64, k * 17 % 64, k * 23 % 64}, W[k].data());
  }
  return W;
}

// The plain computation: each block's levels (a pixel past the edge
// repeating the edge), its vector, the neuron whose dot product is the
// largest (the higher number among equals), the block-edge filter of
// least error, and the figures summed pixel by pixel over the whole
// picture, with the filter and without.
struct Reference {
  std::vector<std::uint16_t> index;
  std::vector<std::uint8_t> reconstruction;  // levels, as decode gives them
  int strength = 0;                          // the filter's
  std::vector<std::uint8_t> filtered;        // levels, as decompress gives them
  long long blocks = 0;
  int used = 0;
  double sum = 0, sum8 = 0, pixels = 0;  // of the filtered reconstruction
  double plain_sum = 0, plain_sum8 = 0;
  std::vector<long long> histogram;
};

Reference Compute(const GreyPicture& p, const std::vector<Neuron>& W) {
  Reference r;
  r.histogram.assign(W.size(), 0);
  r.reconstruction.assign(p.level.size(), 0);
  const int across = BlocksAcross(p.width), down = BlocksAcross(p.height);
  auto at = [&](int x, int y) {
    return static_cast<std::size_t>(std::min(y, p.height - 1)) * static_cast<std::size_t>(p.width) +
           static_cast<std::size_t>(std::min(x, p.width - 1));
  };
  for (int by = 0; by < down; ++by) {
    for (int bx = 0; bx < across; ++bx) {
      const int x = 2 * bx, y = 2 * by;
      const std::array<unsigned, 4> v = {p.level[at(x, y)], p.level[at(x + 1, y)],
                                         p.level[at(x, y + 1)], p.level[at(x + 1, y + 1)]};
      float X[5];
      BlockVector(v, X);
      int best = -1;
      float best_value = 0;
      for (int k = 0; k < static_cast<int>(W.size()); ++k) {
        const float value = DotProduct(W[static_cast<std::size_t>(k)].data(), X);
        if (best < 0 ? !std::isnan(value) : value >= best_value) best = k, best_value = value;
      }
      const auto k = static_cast<std::uint16_t>(std::max(best, 0));
      r.index.push_back(k);
      ++r.histogram[k];
      const std::array<std::uint8_t, 4> levels = BlockOf(W[k]);
      for (int i = 0; i < 4; ++i) {
        const int px = x + i % 2, py = y + i / 2;
        if (px >= p.width || py >= p.height) continue;
        const std::size_t a = at(px, py);
        r.reconstruction[a] = levels[static_cast<std::size_t>(i)];
        const double d = static_cast<double>(p.level[a]) - levels[static_cast<std::size_t>(i)];
        const double d8 = static_cast<double>(p.grey8[a]) - DacTo8Bit(levels[i]);
        r.plain_sum += d * d;
        r.plain_sum8 += d8 * d8;
        r.pixels += 1;
      }
    }
  }
  r.strength = ChooseDeblockReference(p.level, r.reconstruction, p.width, p.height);
  r.filtered = DeblockReference(r.reconstruction, p.width, p.height, r.strength);
  for (std::size_t a = 0; a < r.filtered.size(); ++a) {
    const double d = static_cast<double>(p.level[a]) - r.filtered[a];
    const double d8 = static_cast<double>(p.grey8[a]) - DacTo8Bit(r.filtered[a]);
    r.sum += d * d;
    r.sum8 += d8 * d8;
  }
  r.blocks = static_cast<long long>(across) * down;
  for (long long c : r.histogram) r.used += c > 0;
  return r;
}

// The figures of references taken together, of their filtered
// reconstructions or not.
nlohmann::json FiguresOf(const std::vector<const Reference*>& parts, bool filtered = true) {
  double sum = 0, sum8 = 0, pixels = 0;
  long long blocks = 0;
  std::vector<long long> histogram(parts[0]->histogram.size(), 0);
  for (const Reference* r : parts) {
    sum += filtered ? r->sum : r->plain_sum, sum8 += filtered ? r->sum8 : r->plain_sum8;
    pixels += r->pixels, blocks += r->blocks;
    for (std::size_t k = 0; k < histogram.size(); ++k) histogram[k] += r->histogram[k];
  }
  double entropy = 0;
  int used = 0;
  for (long long c : histogram) {
    if (c == 0) continue;
    ++used;
    const double q = static_cast<double>(c) / static_cast<double>(blocks);
    entropy -= q * std::log2(q);
  }
  const double mse = sum / pixels;
  return {{"blocks", blocks},
          {"used", used},
          {"mse", mse},
          {"psnr", 10 * std::log10(63.0 * 63.0 / mse)},
          {"psnr8", 10 * std::log10(255.0 * 255.0 / (sum8 / pixels))},
          {"bpp_entropy", entropy / 4}};
}

// The figures `got` gives match the reference's, to `tolerance` (0: as
// printed to the full double). The PSNR of a perfect match is infinite:
// null where `json` (JSON has no infinity), else inf ("inf" as a text).
void ExpectFigures(const nlohmann::json& got, const nlohmann::json& want, double tolerance,
                   const std::string& where, bool json = true) {
  SCOPED_TRACE(where);
  for (const char* key : {"blocks", "used"}) {
    if (got.contains(key)) {
      EXPECT_EQ(got[key].get<long long>(), want[key].get<long long>()) << key;
    }
  }
  for (const char* key : {"mse", "psnr", "psnr8", "bpp_entropy"}) {
    if (!got.contains(key)) continue;
    const double w = want[key].get<double>();
    if (std::isinf(w)) {
      const nlohmann::json& g = got[key];
      const bool infinite =
          g.is_string() ? g == "inf" : g.is_number() && std::isinf(g.get<double>());
      EXPECT_TRUE(json ? g.is_null() : infinite) << key << ": " << g;
      continue;
    }
    const double g = got[key].get<double>();
    if (tolerance == 0) {
      EXPECT_DOUBLE_EQ(g, w) << key;
    } else {
      EXPECT_NEAR(g, w, tolerance) << key;
    }
  }
}

ProcessResult Cbtool(const ScratchDir& dir, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {std::string(CBGEN_BINARY_DIR) + "/cbtool"};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunHeadless(argv, dir.path(), "");
}

// The fields of a CSV line (an empty last one too).
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream in(line);
  for (std::string field; std::getline(in, field, ',');) fields.push_back(field);
  if (!line.empty() && line.back() == ',') fields.emplace_back();
  return fields;
}

class SizesTest : public ::testing::TestWithParam<Size> {};

TEST_P(SizesTest, EveryFigureAndOutputIsThePlainComputations) {
  const Size size = GetParam();
  ScratchDir dir;
  std::vector<std::uint8_t> grey(static_cast<std::size_t>(size.width) *
                                 static_cast<std::size_t>(size.height));
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) {
      grey[static_cast<std::size_t>(y) * static_cast<std::size_t>(size.width) +
           static_cast<std::size_t>(x)] = static_cast<std::uint8_t>(4 * LevelAt(x, y, size.width));
    }
  }
  ASSERT_TRUE(IsOk(WritePngGrey8(dir.File("p.png"), size.width, size.height, grey)));
  const std::vector<Neuron> W = Codebook();
  ASSERT_TRUE(IsOk(WriteCodebook(dir.File("w.cod"), W)));
  GreyPicture picture;
  ASSERT_TRUE(IsOk(ReadPicture(dir.File("p.png"), &picture)));
  const Reference ref = Compute(picture, W);
  const nlohmann::json want = FiguresOf({&ref});

  // eval, without and with the reconstruction, and over a set of two.
  for (const bool with_output : {false, true}) {
    std::vector<std::string> args = {"eval", "p.png", "w.cod", "--json", "--no-restore"};
    if (with_output) args.insert(args.end(), {"-o", "eval.png"});
    const ProcessResult r = Cbtool(dir, args);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    ExpectFigures(nlohmann::json::parse(r.out), want, 0, with_output ? "eval -o" : "eval");
  }
  GreyPicture shown;
  ASSERT_TRUE(IsOk(ReadPicture(dir.File("eval.png"), &shown)));
  EXPECT_TRUE(shown.level == ref.filtered) << "eval -o";
  {
    const ProcessResult r =
        Cbtool(dir, {"eval", "p.png", "p.png", "w.cod", "--json", "--per-picture", "--no-restore"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const nlohmann::json j = nlohmann::json::parse(r.out);
    ExpectFigures(j, FiguresOf({&ref, &ref}), 1e-12, "eval of the set");
    ASSERT_EQ(j["pictures"].size(), 2u);
    for (const nlohmann::json& each : j["pictures"]) ExpectFigures(each, want, 0, "--per-picture");
  }

  // encode's map and decode's picture.
  ASSERT_EQ(Cbtool(dir, {"encode", "p.png", "w.cod", "-o", "map.png"}).exit_status, 0);
  IndexMap map;
  ASSERT_TRUE(IsOk(ReadIndexMap(dir.File("map.png"), &map)));
  EXPECT_TRUE(map.index == ref.index) << "encode";
  ASSERT_EQ(Cbtool(dir, {"decode", "w.cod", "map.png", "-o", "decoded.png"}).exit_status, 0);
  GreyPicture decoded;
  ASSERT_TRUE(IsOk(ReadPicture(dir.File("decoded.png"), &decoded)));
  EXPECT_TRUE(decoded.level == ref.reconstruction) << "decode";

  // compress's stream: the whole map coded at once, which eval codes band
  // by band for bpp_coded, and the filter's strength; decompress's
  // picture is decode's, filtered.
  std::vector<std::uint8_t> stream;
  StreamOptions options;
  options.tools = options.tools.WithDeblock(ref.strength);
  const Status compressed =
      CompressIndices(W, ref.index, size.width, size.height, &stream, options);
  ASSERT_TRUE(compressed.ok()) << compressed.message();
  ASSERT_EQ(Cbtool(dir, {"compress", "p.png", "w.cod", "--no-restore", "-o", "s.cbix"}).exit_status,
            0);
  EXPECT_TRUE(dir.Read("s.cbix") == std::string(stream.begin(), stream.end())) << "compress";
  ASSERT_EQ(Cbtool(dir, {"decompress", "s.cbix", "w.cod", "-o", "out.png"}).exit_status, 0);
  GreyPicture out;
  ASSERT_TRUE(IsOk(ReadPicture(dir.File("out.png"), &out)));
  EXPECT_TRUE(out.level == ref.filtered) << "decompress";
  {
    const ProcessResult r = Cbtool(dir, {"eval", "p.png", "w.cod", "--json", "--no-restore"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_DOUBLE_EQ(
        nlohmann::json::parse(r.out)["bpp_coded"].get<double>(),
        8.0 * static_cast<double>(stream.size()) / (static_cast<double>(size.width) * size.height))
        << "eval's bpp_coded";
  }

  // refine's first figure is the codebook's own, over every distinct block.
  {
    const ProcessResult r =
        Cbtool(dir, {"refine", "w.cod", "p.png", "--iterations", "0", "-o", "refined.cod"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    double psnr = 0;
    ASSERT_EQ(std::sscanf(r.out.c_str(), "iteration  0  psnr %lf dB", &psnr), 1) << r.out;
    ExpectFigures({{"psnr", psnr}}, FiguresOf({&ref}, /*filtered=*/false), 0.00005, "refine",
                  /*json=*/false);
  }

  // sweep --test: the figures of the codebook it keeps.
  {
    std::filesystem::create_directory(dir.File("kept"));
    const ProcessResult r =
        Cbtool(dir, {"sweep", "--set", "p.png", "--test", "p.png", "--alfa", "0.05", "--r0", "0.6",
                     "--keep", "kept", "--csv", "s.csv"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    std::vector<Neuron> kept;
    ASSERT_TRUE(IsOk(ReadCodebook(dir.File("kept/0.05_0.6.cod"), &kept)));
    const Reference k = Compute(picture, kept);
    const nlohmann::json kept_want = FiguresOf({&k});
    std::stringstream csv(dir.Read("s.csv"));
    std::string header, row;
    std::getline(csv, header);
    std::getline(csv, row);
    const std::vector<std::string> names = Fields(header), cells = Fields(row);
    ASSERT_EQ(names.size(), cells.size()) << row;
    nlohmann::json got;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == "used") got["used"] = std::stoll(cells[i]);
      if (names[i] == "mse" || names[i] == "psnr" || names[i] == "psnr8" ||
          names[i] == "bpp_entropy")
        got[names[i]] = std::stod(cells[i]);
    }
    // Sweep measures as eval does, the restoration filter included; eval
    // without it gives the plain computations.
    const ProcessResult kept_eval = Cbtool(dir, {"eval", "p.png", "kept/0.05_0.6.cod", "--json"});
    ASSERT_EQ(kept_eval.exit_status, 0) << kept_eval.err;
    nlohmann::json kept_figures = nlohmann::json::parse(kept_eval.out);
    for (auto& [key, value] : kept_figures.items())
      if (value.is_null()) value = std::numeric_limits<double>::infinity();  // JSON's inf
    ExpectFigures(got, kept_figures, 0.00005, "sweep --test", /*json=*/false);
    const ProcessResult kept_plain =
        Cbtool(dir, {"eval", "p.png", "kept/0.05_0.6.cod", "--json", "--no-restore"});
    ASSERT_EQ(kept_plain.exit_status, 0) << kept_plain.err;
    ExpectFigures(nlohmann::json::parse(kept_plain.out), kept_want, 0, "eval of the kept one");

    // The set's stream, row by row, trains the codebook of the whole
    // picture's windows.
    std::vector<std::uint32_t> keys;
    for (int by = 0; by < BlocksAcross(picture.height); ++by) {
      for (int bx = 0; bx < BlocksAcross(picture.width); ++bx) {
        const auto v = BlockLevels(picture, bx, by);
        keys.push_back(WindowKey(v[0], v[1], v[2], v[3]));
      }
    }
    long long taken = 0;
    const TrainingResult t = TrainWindowsReference(keys, 0.6f, 0.05f, 2400, &taken);
    ASSERT_EQ(t.end, TrainingEnd::kComplete);
    const std::vector<std::uint8_t> bytes = CodebookBytes(t.W);
    EXPECT_TRUE(dir.Read("kept/0.05_0.6.cod") == std::string(bytes.begin(), bytes.end()))
        << "the set's stream";
  }

  // Python's evaluate, where the build has the module (a sanitized one has
  // none: an interpreter loads no module built with a sanitizer's runtime).
  if (CBGEN_WITH_PYTHON) {
    const std::string script =
        "import cbgen, json, math; f = cbgen.evaluate('p.png', cbgen.read_codebook('w.cod'), "
        "restore=False); "
        "print(json.dumps({k: 'inf' if v == math.inf else v for k, v in f.items()}))";
    ProcessOptions options;
    options.cwd = dir.path();
    options.set_env = {{"PYTHONPATH", std::string(CBGEN_BINARY_DIR) + "/python"}};
    options.unset_env = {"DISPLAY", "WAYLAND_DISPLAY"};
    const ProcessResult r = RunProcess({"/usr/bin/python3", "-c", script}, options);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    ExpectFigures(nlohmann::json::parse(r.out), want, 0, "Python's evaluate", /*json=*/false);
  }
}

void PrintTo(const Size& size, std::ostream* out) { *out << size.width << " x " << size.height; }

std::string SizeName(const ::testing::TestParamInfo<Size>& info) {
  return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
}

INSTANTIATE_TEST_SUITE_P(Sizes, SizesTest, ::testing::ValuesIn(kSizes), SizeName);

}  // namespace
