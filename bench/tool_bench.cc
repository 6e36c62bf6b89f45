// cbtool's hot paths.
//
//   Encode/<kernel>     a 640 x 480 picture against 2,399 neurons, one
//                       thread: the AVX2 kernel against the plain scalar loop
//   Match/<how>         Encode/'s picture and codebook, one thread, each
//                       block matched to the neuron of least squared
//                       error: the search bounded by brightness
//                       (Encode --match distance) against every neuron
//                       tried in turn
//   Sweep/<how>         16 (alfa, R0) pairs trained and measured on a
//                       640 x 480 picture: all cores against one after another
//   TrainSet/<trainer>  train's rule on a set of the project's pictures
//                       (the rows of blocks held in memory), R0 0.05: the
//                       trainer cbgen runs against the plain reference fed
//                       the same windows (built -O2 -march=native); the
//                       counter windows_per_s is the speed per window
//   Photos/<trainer>/<R0 x 1000>
//                       TrainSet's two trainers on six 512 x 512
//                       photograph-like pictures ImageMagick draws
//                       (plasma:fractal in grey, with grain), where nearly
//                       every window moves its winner, at three radii
//                       (about 90, 590 and 2,200 neurons): the ratio of
//                       Photos/Plain to Photos/Fast at the same R0 is the
//                       trainer's gain; Fast checks it gives Plain's bytes
//                       (CBGEN_BENCH_PHOTOS="a.png b.png ..." runs it on
//                       those pictures instead, CBGEN_BENCH_PHOTO_R0="200
//                       100 60" at those radii in thousandths; the counter
//                       neurons gives the sizes)
//   Codec/<step>        a 2560 x 1920 picture (the logo, enlarged, with
//                       noise) and a 686-neuron codebook of cbgen's, all
//                       cores: Encode against Compress (Encode, then the
//                       index stream), Decode against Decompress (the
//                       stream read back, then Decode)
//   Codec/Photo/<how>   a 4096 x 4096 photograph-like picture ImageMagick
//                       draws (as Photos/'s) and a 2,200-neuron codebook
//                       trained on Photos/' six pictures, all cores:
//                       Compress (Encode, then the index stream) against
//                       CompressLambda (CompressRateDistortion at lambda
//                       4: the indices chosen and coded in one pass);
//                       their ratio is what weighing the rate costs
//                       (CBGEN_BENCH_LARGE_PHOTO=picture codes that one
//                       instead, the codebook trained on CBGEN_BENCH_PHOTOS
//                       where given)
//   Codec/Photo/Deblock Decode of that picture's map, then the
//                       block-edge filter at its strongest: the counter
//                       ratio is both over Decode alone (timed apart in each
//                       iteration), choose_ms compress's choice of strength
//   Codec/Photo/Match   that picture's distinct blocks (the first 200,000)
//                       matched on one thread by the codebook's leaves
//                       within reach (BlockMatcher) and by the search over
//                       every neuron: the counter ratio is the whole
//                       search's time over the leaves'
//   Codec/Photo/Restore the same map decoded through that filter in 8
//                       bits, then the restoration filter fitted to the
//                       picture: the counter ratio is both over the
//                       first alone, fit_ms the fit's time, fit_share
//                       the fit over compress's whole time
//   Tools/<pair>        whole processes, in pairs, one after the other in
//                       each iteration, on LargePhoto's picture as a PGM
//                       and Codec/Photo/'s codebook (its R0, 0.04): cbtool's command against the
//                       one people would use instead; the counter ratio is the first's wall time
//                       over the second's (the time shown is the first's), bpp_a and bpp_b the two
//                       files' rates, cpu_a_ms and cpu_b_ms their CPU time (user and system, every
//                       thread):
//                         Compress/Cjpeg        compress against cjpeg
//                                               -grayscale at the quality of
//                                               the nearest bpp
//                         DecompressPng/Pgm     decompress -o x.png against
//                                               -o x.pgm
//                         DecompressPgm/Djpeg   decompress -o x.pgm against
//                                               djpeg -pnm of that JPEG
//                         DecompressPgmOneJob/Djpeg the same with --jobs 1
//                         CompressLambda/Compress compress --lambda 4
//                                               against plain compress
//                         CompressLambda/Opj    compress --lambda 4 against
//                                               opj_compress at its bpp
//                         Decompress/Opj        decompress of that stream
//                                               against opj_decompress
//                       (skipped when a program is not installed)
//   SetSweep/<what>     sweep --set of one pair on noisy pictures (few
//                       blocks repeat, as in photographs), all cores: the
//                       pair's own training and measure against the same
//                       with its k-means baseline of the same size
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "codebook/codebook_file.h"
#include "codebook/codebook_reader.h"
#include "codebook/kohonen.h"
#include "codebook/normalize.h"
#include "codebook/search.h"
#include "codec/index_stream.h"
#include "codec/rate_distortion.h"
#include "picture/grey_picture.h"
#include "picture/picture_set.h"
#include "platform/limits.h"
#include "study/sweep.h"
#include "study/train.h"
#include "vq/deblock.h"
#include "vq/distance_match.h"
#include "vq/restore.h"
#include "vq/vq.h"

// The plain reference over a stream of windows, built for this machine
// (bench/CMakeLists.txt).
TrainingResult TrainWindowsReferenceNative(std::span<const std::uint32_t> keys, float R0,
                                           float alfa, int limit, long long* taken);

namespace {

const std::string kLogo = std::string(CBGEN_SOURCE_DIR) + "/samples/logo.gif";

const GreyPicture& Logo() {
  static const GreyPicture picture = [] {
    GreyPicture p;
    if (!ReadPicture(kLogo, &p).ok()) p = GreyPicture();
    return p;
  }();
  return picture;
}

// 2,399 neurons from random windows, as a full codebook holds.
const std::vector<Neuron>& FullCodebook() {
  static const std::vector<Neuron> W = [] {
    std::mt19937 g(2399);
    std::vector<Neuron> w(2399);
    for (Neuron& n : w) {
      std::uint16_t x[5];
      for (int i = 0; i < 4; ++i) x[i] = static_cast<std::uint16_t>(4 * (g() % 64));
      Normaliza_X(x, n.data(), 4);
    }
    return w;
  }();
  return W;
}

// A noisy picture: few blocks repeat, so nearly every one is searched.
GreyPicture NoisyLogo() {
  GreyPicture p = Logo();
  std::mt19937 g(7);
  for (std::uint8_t& v : p.level) v = static_cast<std::uint8_t>((v + g() % 5) % 64);
  return p;
}

void EncodeWith(benchmark::State& state, SearchFunction search) {
  if (search == SearchAvx2 && !Avx2Available()) {
    state.SkipWithError("no AVX2 + FMA");
    return;
  }
  const GreyPicture p = NoisyLogo();
  for (auto _ : state) benchmark::DoNotOptimize(Encode(p, FullCodebook(), 1, search).data());
}
void EncodeScalar(benchmark::State& s) { EncodeWith(s, SearchScalar); }
void EncodeAvx2(benchmark::State& s) { EncodeWith(s, SearchAvx2); }

void MatchDistance(benchmark::State& state) {
  const GreyPicture p = NoisyLogo();
  for (auto _ : state) {
    benchmark::DoNotOptimize(Encode(p, FullCodebook(), 1, nullptr, Matching::kDistance).data());
  }
}

void MatchAllNeurons(benchmark::State& state) {
  const GreyPicture p = NoisyLogo();
  const std::vector<std::array<std::uint8_t, 4>> levels = NeuronLevels(FullCodebook());
  const int across = BlocksAcross(p.width), down = BlocksAcross(p.height);
  std::vector<std::uint16_t> index(static_cast<std::size_t>(across) *
                                   static_cast<std::size_t>(down));
  for (auto _ : state) {
    for (int by = 0; by < down; ++by) {
      for (int bx = 0; bx < across; ++bx) {
        index[static_cast<std::size_t>(by) * static_cast<std::size_t>(across) +
              static_cast<std::size_t>(bx)] =
            NearestByDistanceAll(levels, BlockLevels(p, bx, by),
                                 BlockInside(p.width, p.height, bx, by));
      }
    }
    benchmark::DoNotOptimize(index.data());
  }
}

void SweepWith(benchmark::State& state, int jobs) {
  std::vector<std::uint8_t> pixels;
  int width = 0, height = 0;
  ScreenRect rect;
  if (const Status s = PaintAsCbgen(kLogo, &pixels, &width, &height, &rect); !s.ok()) {
    state.SkipWithError(s.message().c_str());
    return;
  }
  std::vector<SweepValue> alfas, radii;
  if (!ParseSweepList("0.02,0.05,0.1,0.2", &alfas).ok() ||
      !ParseSweepList("0.06:0.3:4", &radii).ok()) {
    state.SkipWithError("the lists are refused");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        RunSweep(pixels, width, height, rect, Logo(), alfas, radii, jobs, {}, nullptr).size());
  }
}
void SweepSequential(benchmark::State& s) { SweepWith(s, 1); }
void SweepAllCores(benchmark::State& s) { SweepWith(s, 0); }

// The rows of blocks of the project's sample and golden pictures.
const std::vector<BlockRow>& SetRows() {
  static const std::vector<BlockRow> rows = [] {
    const std::string top = CBGEN_SOURCE_DIR;
    std::vector<SetPicture> set;
    std::vector<BlockRow> all;
    if (ProbePictures(
            {top + "/samples/logo.gif", top + "/samples/rose.gif", top + "/tests/golden/rose2x.gif",
             top + "/tests/golden/logo800.gif", top + "/tests/golden/granite_i.gif"},
            kDefaultMaxPixels, &set)
            .ok() &&
        !AllBlockRows(set, 1, kDefaultMaxPixels, &all).ok()) {
      all.clear();
    }
    return all;
  }();
  return rows;
}

void TrainSetFast(benchmark::State& state) {
  long long windows = 0;
  for (auto _ : state) {
    const SetTraining t = TrainOnRows(SetRows(), 0.05f, 0.05f, kMaxTable);
    windows = t.blocks_taken;
    benchmark::DoNotOptimize(t.W.data());
  }
  state.counters["windows_per_s"] =
      benchmark::Counter(static_cast<double>(windows) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}

void TrainSetReference(benchmark::State& state) {
  std::vector<std::uint32_t> keys;
  for (const BlockRow& row : SetRows()) keys.insert(keys.end(), row.keys.begin(), row.keys.end());
  for (auto _ : state) {
    long long taken = 0;
    benchmark::DoNotOptimize(
        TrainWindowsReferenceNative(keys, 0.05f, 0.05f, kMaxTable, &taken).W.data());
  }
  state.counters["windows_per_s"] =
      benchmark::Counter(static_cast<double>(keys.size()) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}

const GreyPicture& LargeLogo() {
  static const GreyPicture picture = [] {
    const GreyPicture& logo = Logo();
    GreyPicture p;
    p.width = 4 * logo.width;
    p.height = 4 * logo.height;
    std::mt19937 g(3);
    for (int y = 0; y < p.height; ++y) {
      for (int x = 0; x < p.width; ++x) {
        const int v = logo.level[static_cast<std::size_t>(y / 4 * logo.width + x / 4)];
        p.level.push_back(static_cast<std::uint8_t>(std::min(63, v + static_cast<int>(g() % 3))));
      }
    }
    return p;
  }();
  return picture;
}

const std::vector<Neuron>& CbgenCodebook() {
  static const std::vector<Neuron> W = [] {
    std::vector<Neuron> w;
    if (!ReadCodebook(std::string(CBGEN_SOURCE_DIR) + "/tests/golden/logo800_0.05_0.1.cod", &w)
             .ok()) {
      w.clear();
    }
    return w;
  }();
  return W;
}

void CodecEncode(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Encode(LargeLogo(), CbgenCodebook()).data());
}

void CodecCompress(benchmark::State& state) {
  const GreyPicture& p = LargeLogo();
  std::vector<std::uint8_t> bytes;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        CompressIndices(CbgenCodebook(), Encode(p, CbgenCodebook()), p.width, p.height, &bytes)
            .ok());
    benchmark::DoNotOptimize(bytes.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes.size());
}

void CodecDecode(benchmark::State& state) {
  const GreyPicture& p = LargeLogo();
  const std::vector<std::uint16_t> index = Encode(p, CbgenCodebook());
  for (auto _ : state)
    benchmark::DoNotOptimize(Decode(CbgenCodebook(), index, p.width, p.height).data());
}

void CodecDecompress(benchmark::State& state) {
  const GreyPicture& p = LargeLogo();
  std::vector<std::uint8_t> bytes;
  if (!CompressIndices(CbgenCodebook(), Encode(p, CbgenCodebook()), p.width, p.height, &bytes)
           .ok()) {
    state.SkipWithError("the logo's map could not be compressed");
    return;
  }
  for (auto _ : state) {
    DecodedIndices d;
    benchmark::DoNotOptimize(DecompressIndices(bytes, CbgenCodebook(), &d).ok());
    benchmark::DoNotOptimize(Decode(CbgenCodebook(), d.index, d.width, d.height).data());
  }
}
// Eight 512 x 512 pictures: the samples' levels, stretched and tiled,
// with noise of +-3 levels.
const std::vector<BlockRow>& NoisyRows() {
  static const std::vector<BlockRow> rows = [] {
    std::vector<BlockRow> all;
    std::mt19937 g(29);
    for (int i = 0; i < 8; ++i) {
      const GreyPicture& logo = Logo();
      GreyPicture p;
      p.width = p.height = 512;
      p.level.resize(512 * 512);
      for (int y = 0; y < 512; ++y) {
        for (int x = 0; x < 512; ++x) {
          const int v =
              logo.level[static_cast<std::size_t>((y * (i + 1) / 3 + 7 * i) % logo.height) *
                             static_cast<std::size_t>(logo.width) +
                         static_cast<std::size_t>((x + 61 * i) % logo.width)] +
              static_cast<int>(g() % 7) - 3;
          p.level[static_cast<std::size_t>(y) * 512 + static_cast<std::size_t>(x)] =
              static_cast<std::uint8_t>(std::clamp(v, 0, 63));
        }
      }
      std::vector<BlockRow> more = BlockRowsOf(p, i);
      all.insert(all.end(), more.begin(), more.end());
    }
    return all;
  }();
  return rows;
}

void SetSweepWith(benchmark::State& state, bool baseline) {
  std::vector<SweepValue> alfas, radii;
  if (!ParseSweepList("0.05", &alfas).ok() || !ParseSweepList("0.1", &radii).ok()) {
    state.SkipWithError("the lists are refused");
    return;
  }
  std::vector<GreyPicture> test(1);
  test[0] = Logo();
  int neurons = 0;
  for (auto _ : state) {
    const std::vector<SweepPair> pairs = RunSetSweep(
        NoisyRows(), test, alfas, radii, 0,
        SweepExtras{.baseline = baseline, .refine_iterations = 0, .lambdas = {}}, nullptr);
    neurons = static_cast<int>(pairs[0].W.size());
    benchmark::DoNotOptimize(pairs.data());
  }
  state.counters["neurons"] = neurons;
}
void SetSweepPlain(benchmark::State& s) { SetSweepWith(s, false); }
void SetSweepBaseline(benchmark::State& s) { SetSweepWith(s, true); }

// Six photograph-like pictures drawn by ImageMagick, once, into the
// temporary folder; their rows of blocks, and the same blocks as one
// stream. Empty when convert is not there.
const std::vector<BlockRow>& PhotoRows() {
  static const std::vector<BlockRow> rows = [] {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / "cbgen_bench_photos1";
    std::filesystem::create_directories(folder);
    std::vector<std::string> paths;
    // Pictures of one's own instead (standard test photographs, say): the
    // paths, separated by spaces, in CBGEN_BENCH_PHOTOS.
    if (const char* own = std::getenv("CBGEN_BENCH_PHOTOS"); own != nullptr) {
      std::istringstream list(own);
      for (std::string path; list >> path;) paths.push_back(path);
    }
    const bool own_pictures = !paths.empty();
    for (int seed = 1; seed <= 6 && !own_pictures; ++seed) {
      const std::string path = (folder / ("plasma" + std::to_string(seed) + ".gif")).string();
      if (!std::filesystem::exists(path)) {
        const std::string draw =
            "convert -size 512x512 -seed " + std::to_string(seed) +
            " plasma:fractal -colorspace Gray -normalize -attenuate 0.6 +noise Gaussian '" + path +
            "' 2>/dev/null";
        if (std::system(draw.c_str()) != 0) return std::vector<BlockRow>();
      }
      paths.push_back(path);
    }
    std::vector<SetPicture> set;
    std::vector<BlockRow> all;
    if (!ProbePictures(paths, kDefaultMaxPixels, &set).ok() ||
        !AllBlockRows(set, 1, kDefaultMaxPixels, &all).ok()) {
      return std::vector<BlockRow>();
    }
    return all;
  }();
  return rows;
}

const std::vector<std::uint32_t>& PhotoKeys() {
  static const std::vector<std::uint32_t> keys = [] {
    std::vector<std::uint32_t> k;
    for (const BlockRow& row : PhotoRows()) k.insert(k.end(), row.keys.begin(), row.keys.end());
    return k;
  }();
  return keys;
}

// The plain trainer's codebook at each R0, the bytes Fast must give.
std::map<long long, std::vector<std::uint8_t>>& PlainBytes() {
  static std::map<long long, std::vector<std::uint8_t>> bytes;
  return bytes;
}

std::vector<std::uint8_t> PlainCodebook(long long milli_R0) {
  auto& bytes = PlainBytes()[milli_R0];
  if (bytes.empty()) {
    long long taken = 0;
    bytes =
        CodebookBytes(TrainWindowsReferenceNative(PhotoKeys(), static_cast<float>(milli_R0) / 1000,
                                                  0.05f, kMaxTable, &taken)
                          .W);
  }
  return bytes;
}

void PhotosFast(benchmark::State& state) {
  if (PhotoRows().empty()) {
    state.SkipWithError("ImageMagick's convert drew no pictures");
    return;
  }
  const float R0 = static_cast<float>(state.range(0)) / 1000;
  SetTraining t;
  for (auto _ : state) {
    t = TrainOnRows(PhotoRows(), R0, 0.05f, kMaxTable);
    benchmark::DoNotOptimize(t.W.data());
  }
  if (CodebookBytes(t.W) != PlainCodebook(state.range(0)))
    state.SkipWithError("not the plain trainer's codebook");
  state.counters["neurons"] = static_cast<double>(t.W.size());
  state.counters["windows_per_s"] = benchmark::Counter(
      static_cast<double>(PhotoKeys().size()) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
}

void PhotosPlain(benchmark::State& state) {
  if (PhotoRows().empty()) {
    state.SkipWithError("ImageMagick's convert drew no pictures");
    return;
  }
  const float R0 = static_cast<float>(state.range(0)) / 1000;
  size_t neurons = 0;
  for (auto _ : state) {
    long long taken = 0;
    const TrainingResult r = TrainWindowsReferenceNative(PhotoKeys(), R0, 0.05f, kMaxTable, &taken);
    neurons = r.W.size();
    benchmark::DoNotOptimize(r.W.data());
  }
  state.counters["neurons"] = static_cast<double>(neurons);
  state.counters["windows_per_s"] = benchmark::Counter(
      static_cast<double>(PhotoKeys().size()) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
}

// The 4096 x 4096 picture, drawn once into the temporary folder (or one's
// own, CBGEN_BENCH_LARGE_PHOTO=picture); empty when convert is not there.
const GreyPicture& LargePhoto() {
  static const GreyPicture picture = [] {
    const char* own = std::getenv("CBGEN_BENCH_LARGE_PHOTO");
    const std::string path =
        own != nullptr
            ? std::string(own)
            : (std::filesystem::temp_directory_path() / "cbgen_bench_photo4096.png").string();
    GreyPicture p;
    if (own == nullptr && !std::filesystem::exists(path)) {
      const std::string draw =
          "convert -size 4096x4096 -seed 9 plasma:fractal -colorspace Gray -normalize "
          "-attenuate 0.6 +noise Gaussian '" +
          path + "' 2>/dev/null";
      if (std::system(draw.c_str()) != 0) return p;
    }
    if (!ReadPicture(path, &p).ok()) p = GreyPicture();
    return p;
  }();
  return picture;
}

// The Codec/Photo/ benchmarks' codebook, trained once on Photos/' six
// pictures; null, the state told why, when ImageMagick drew none.
const std::vector<Neuron>* PhotoCodebook(benchmark::State& state) {
  if (PhotoRows().empty() || LargePhoto().level.empty()) {
    state.SkipWithError("ImageMagick's convert drew no pictures");
    return nullptr;
  }
  static const std::vector<Neuron> W = TrainOnRows(PhotoRows(), 0.040f, 0.05f, kMaxTable).W;
  return &W;
}

void CodecPhotoWith(benchmark::State& state, double lambda) {
  const std::vector<Neuron>* codebook = PhotoCodebook(state);
  if (codebook == nullptr) return;
  const std::vector<Neuron>& W = *codebook;
  const GreyPicture& p = LargePhoto();
  std::vector<std::uint8_t> bytes;
  for (auto _ : state) {
    if (lambda > 0) {
      // The rate's weighing alone: the filters' choices are compress's either way.
      StreamOptions plain;
      plain.deblock = false;
      plain.restore = false;
      benchmark::DoNotOptimize(
          CompressRateDistortion(p, W, lambda, 0, &bytes, nullptr, Matching::kDot, plain).ok());
    } else {
      benchmark::DoNotOptimize(CompressIndices(W, Encode(p, W), p.width, p.height, &bytes).ok());
    }
    benchmark::DoNotOptimize(bytes.data());
  }
  state.counters["neurons"] = static_cast<double>(W.size());
  state.counters["bytes"] = static_cast<double>(bytes.size());
}
void CodecPhotoCompress(benchmark::State& s) { CodecPhotoWith(s, 0); }
void CodecPhotoCompressLambda(benchmark::State& s) { CodecPhotoWith(s, 4); }

// The large photograph, PhotoCodebook's codebook and Encode's map of the
// one with the other (made once); none, the benchmark skipped, without
// them.
struct PhotoMap {
  const std::vector<Neuron>& W;
  const GreyPicture& p;
  const std::vector<std::uint16_t>& index;
};
std::optional<PhotoMap> PhotoMapOf(benchmark::State& state) {
  const std::vector<Neuron>* codebook = PhotoCodebook(state);
  if (codebook == nullptr) return std::nullopt;
  static const std::vector<std::uint16_t> index = Encode(LargePhoto(), *codebook);
  return PhotoMap{*codebook, LargePhoto(), index};
}

// The timing loop of the filter benchmarks: each iteration runs `steps` in
// order, timed one after the other, and the time shown is that of the first
// `shown` of them together. Returns each step's seconds summed over the
// iterations.
std::vector<double> TimeSteps(benchmark::State& state, std::size_t shown,
                              const std::vector<std::function<void()>>& steps) {
  std::vector<double> seconds(steps.size(), 0);
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    double iteration = 0;
    for (std::size_t i = 0; i < steps.size(); ++i) {
      const auto start = Clock::now();
      steps[i]();
      const double step = std::chrono::duration<double>(Clock::now() - start).count();
      seconds[i] += step;
      if (i < shown) iteration += step;
    }
    state.SetIterationTime(iteration);
  }
  return seconds;
}

// Decode of the 4096 x 4096 picture's map, then the block-edge filter at
// its strongest over it (all cores): the time shown is both; the counter
// ratio is both over Decode alone, timed one after the other in each
// iteration. ChooseDeblock's time over the map is choose_ms.
void CodecPhotoDeblock(benchmark::State& state) {
  const std::optional<PhotoMap> photo = PhotoMapOf(state);
  if (!photo) return;
  const PhotoMap& m = *photo;
  std::vector<std::uint8_t> levels;
  const std::vector<double> seconds =
      TimeSteps(state, 2,
                {[&] { levels = Decode(m.W, m.index, m.p.width, m.p.height); },
                 [&] {
                   Deblock(levels, m.p.width, m.p.height, kDeblockStrengths);
                   benchmark::DoNotOptimize(levels.data());
                 },
                 [&] { benchmark::DoNotOptimize(ChooseDeblock(m.p, m.W, m.index)); }});
  state.counters["ratio"] = (seconds[0] + seconds[1]) / seconds[0];
  state.counters["choose_ms"] = 1000 * seconds[2] / static_cast<double>(state.iterations());
}

// The large photograph's distinct blocks (the first 200,000 met), each
// matched by BlockMatcher, which tries the neurons' leaves within reach,
// and by the search over every neuron, on one thread, timed one after the
// other in each iteration: the time shown is the leaves', the counter
// ratio the whole search's time over theirs.
void CodecPhotoMatch(benchmark::State& state) {
  const std::optional<PhotoMap> photo = PhotoMapOf(state);
  if (!photo) return;
  const PhotoMap& m = *photo;
  constexpr std::size_t kBlocks = 200000;
  std::vector<float> X;
  std::vector<bool> met(std::size_t{1} << 24);
  for (int by = 0; by < BlocksAcross(m.p.height) && X.size() < 5 * kBlocks; ++by) {
    for (int bx = 0; bx < BlocksAcross(m.p.width) && X.size() < 5 * kBlocks; ++bx) {
      const std::array<unsigned, 4> levels = BlockLevels(m.p, bx, by);
      const std::size_t key = levels[0] | levels[1] << 6 | levels[2] << 12 | levels[3] << 18;
      if (met[key]) continue;
      met[key] = true;
      float x[5];
      BlockVector(levels, x);
      X.insert(X.end(), x, x + 5);
    }
  }
  const std::size_t n = X.size() / 5;
  const BlockMatcher leaves(m.W), whole(m.W, ChosenSearch());
  std::vector<std::uint16_t> by_leaves(n), by_whole(n);
  const std::vector<double> seconds = TimeSteps(state, 1,
                                                {[&] {
                                                   for (std::size_t i = 0; i < n; ++i)
                                                     by_leaves[i] = leaves.Match(&X[5 * i]);
                                                   benchmark::DoNotOptimize(by_leaves.data());
                                                 },
                                                 [&] {
                                                   for (std::size_t i = 0; i < n; ++i)
                                                     by_whole[i] = whole.Match(&X[5 * i]);
                                                   benchmark::DoNotOptimize(by_whole.data());
                                                 }});
  if (by_leaves != by_whole) state.SkipWithError("the leaves gave another neuron");
  state.counters["ratio"] = seconds[1] / seconds[0];
  state.counters["blocks"] = static_cast<double>(n);
}

// The 4096 x 4096 picture's map decoded through the block-edge filter at
// its strongest in 8 bits (DeblockedGrey8), then the restoration filter
// compress fits for it run over that (all cores): the time shown is both;
// the counter ratio is both over the first alone, timed one after the
// other in each iteration. fit_ms is ChooseRestore's time on that
// reconstruction, and fit_share that time over compress's whole (the
// plain stream, both filters chosen, the fit among them).
void CodecPhotoRestore(benchmark::State& state) {
  const std::optional<PhotoMap> photo = PhotoMapOf(state);
  if (!photo) return;
  const PhotoMap& m = *photo;
  const std::vector<std::uint8_t> shown =
      DeblockedGrey8(m.W, m.index, m.p.width, m.p.height, kDeblockStrengths);
  const std::optional<RestoreFilter> filter =
      ChooseRestore(m.p.grey8, shown, m.p.width, m.p.height, 0);
  if (!filter) {
    state.SkipWithError("no restoration filter pays on the picture");
    return;
  }
  std::vector<std::uint8_t> levels;
  std::vector<std::uint8_t> bytes;
  const std::vector<double> seconds = TimeSteps(
      state, 2,
      {[&] { levels = DeblockedGrey8(m.W, m.index, m.p.width, m.p.height, kDeblockStrengths); },
       [&] {
         Restore(levels, m.p.width, m.p.height, *filter);
         benchmark::DoNotOptimize(levels.data());
       },
       [&] { benchmark::DoNotOptimize(ChooseRestore(m.p.grey8, shown, m.p.width, m.p.height, 0)); },
       [&] {
         benchmark::DoNotOptimize(
             CompressRateDistortion(m.p, m.W, 0, 0, &bytes, nullptr, Matching::kDot, {}).ok());
       }});
  state.counters["ratio"] = (seconds[0] + seconds[1]) / seconds[0];
  state.counters["fit_ms"] = 1000 * seconds[2] / static_cast<double>(state.iterations());
  state.counters["fit_share"] = seconds[2] / seconds[3];
}

// Whether `program` is on the PATH.
bool HasProgram(const std::string& program) {
  return std::system(("command -v '" + program + "' >/dev/null 2>&1").c_str()) == 0;
}

// The CPU seconds (user and system) of this process's children that have
// ended so far.
double ChildrenCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec);
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Runs `command` through the shell, its output thrown away; its wall
// seconds, or a negative figure when it fails; with `cpu`, the CPU
// seconds it took added to *cpu.
double RunTimed(const std::string& command, double* cpu = nullptr) {
  const double cpu_before = ChildrenCpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  const int status = std::system((command + " >/dev/null 2>&1").c_str());
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (cpu != nullptr) *cpu += ChildrenCpuSeconds() - cpu_before;
  return status == 0 ? seconds : -1;
}

double BitsPerPixel(const std::string& path, const GreyPicture& p) {
  std::error_code ignored;
  return 8.0 * static_cast<double>(std::filesystem::file_size(path, ignored)) /
         (static_cast<double>(p.width) * p.height);
}

// The files the pairs work on, made once in the temporary folder: the
// picture as a PGM, the codebook, both streams, the JPEG nearest the
// stream's bpp and the JPEG 2000 file at the --lambda stream's.
struct ToolFiles {
  std::string cbtool = std::string(CBGEN_BINARY_DIR) + "/cbtool";
  std::string dir, pgm, codebook, stream, stream_lambda, jpeg, j2k;
  int quality = 0;
  std::string why;  // "" when every file is there
};

const ToolFiles& Tools() {
  static const ToolFiles files = [] {
    ToolFiles f;
    const GreyPicture& p = LargePhoto();
    if (PhotoRows().empty() || p.level.empty()) {
      f.why = "ImageMagick's convert drew no pictures";
      return f;
    }
    for (const char* program : {"cjpeg", "djpeg", "opj_compress", "opj_decompress"}) {
      if (!HasProgram(program)) {
        f.why = std::string(program) + " is not installed";
        return f;
      }
    }
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "cbgen_bench_tools";
    std::filesystem::create_directories(dir);
    f.dir = dir.string();
    f.pgm = (dir / "photo.pgm").string();
    f.codebook = (dir / "photo.cod").string();
    f.stream = (dir / "photo.cbix").string();
    f.stream_lambda = (dir / "photo_lambda.cbix").string();
    f.jpeg = (dir / "photo.jpg").string();
    f.j2k = (dir / "photo.j2k").string();
    Status made = WriteGrey8Rows(f.pgm, PictureFormat::kPgm, p.width, p.height, [&](int y) {
      return p.grey8.data() + static_cast<std::size_t>(y) * p.width;
    });
    if (made.ok()) {
      made = WriteCodebook(f.codebook, TrainOnRows(PhotoRows(), 0.040f, 0.05f, kMaxTable).W);
    }
    if (!made.ok() ||
        RunTimed(f.cbtool + " compress " + f.pgm + " " + f.codebook + " -o " + f.stream) < 0 ||
        RunTimed(f.cbtool + " compress --lambda 4 " + f.pgm + " " + f.codebook + " -o " +
                 f.stream_lambda) < 0) {
      f.why = "cbtool could not make its files " + made.message();
      return f;
    }
    // The quality whose JPEG comes nearest the stream's bpp (bpp grows
    // with the quality).
    const double target = BitsPerPixel(f.stream, p);
    int low = 1, high = 95;
    while (low < high) {
      const int q = (low + high) / 2;
      RunTimed("cjpeg -grayscale -quality " + std::to_string(q) + " -outfile " + f.jpeg + " " +
               f.pgm);
      if (BitsPerPixel(f.jpeg, p) < target) {
        low = q + 1;
      } else {
        high = q;
      }
    }
    f.quality = low;
    const double ratio = 8 / BitsPerPixel(f.stream_lambda, p);
    if (RunTimed("cjpeg -grayscale -quality " + std::to_string(f.quality) + " -outfile " + f.jpeg +
                 " " + f.pgm) < 0 ||
        RunTimed("opj_compress -i " + f.pgm + " -o " + f.j2k + " -r " + std::to_string(ratio)) < 0)
      f.why = "cjpeg or opj_compress failed";
    return f;
  }();
  return files;
}

// Times `a` against `b`, one after the other in each iteration; `a_file`
// and `b_file` are what they write, for their bpp.
void ToolPair(benchmark::State& state, const std::string& a, const std::string& b,
              const std::string& a_file, const std::string& b_file) {
  double a_total = 0, b_total = 0, a_cpu = 0, b_cpu = 0;
  for (auto _ : state) {
    const double a_seconds = RunTimed(a, &a_cpu), b_seconds = RunTimed(b, &b_cpu);
    if (a_seconds < 0 || b_seconds < 0) {
      state.SkipWithError(("failed: " + (a_seconds < 0 ? a : b)).c_str());
      return;
    }
    state.SetIterationTime(a_seconds);
    a_total += a_seconds;
    b_total += b_seconds;
  }
  state.counters["ratio"] = a_total / b_total;
  state.counters["b_ms"] = 1000 * b_total / static_cast<double>(state.iterations());
  state.counters["cpu_a_ms"] = 1000 * a_cpu / static_cast<double>(state.iterations());
  state.counters["cpu_b_ms"] = 1000 * b_cpu / static_cast<double>(state.iterations());
  state.counters["bpp_a"] = BitsPerPixel(a_file, LargePhoto());
  state.counters["bpp_b"] = BitsPerPixel(b_file, LargePhoto());
}

enum class Pair {
  kCompress,
  kDecompressPng,
  kDecompressPgm,
  kDecompressPgmOneJob,
  kCompressLambdaPlain,
  kCompressLambda,
  kDecompressOpj
};

void ToolsWith(benchmark::State& state, Pair pair) {
  const ToolFiles& f = Tools();
  if (!f.why.empty()) {
    state.SkipWithError(f.why.c_str());
    return;
  }
  const std::string out = f.dir + "/out", codebook = " " + f.codebook;
  const std::string decompress = f.cbtool + " decompress " + f.stream + codebook + " -o " + out;
  switch (pair) {
    case Pair::kCompress:
      ToolPair(state, f.cbtool + " compress " + f.pgm + codebook + " -o " + out + ".cbix",
               "cjpeg -grayscale -quality " + std::to_string(f.quality) + " -outfile " + out +
                   ".jpg " + f.pgm,
               f.stream, f.jpeg);
      break;
    case Pair::kDecompressPng:
      ToolPair(state, decompress + ".png", decompress + ".pgm", f.stream, f.stream);
      break;
    case Pair::kDecompressPgm:
    case Pair::kDecompressPgmOneJob:
      ToolPair(state, decompress + ".pgm" + (pair == Pair::kDecompressPgmOneJob ? " --jobs 1" : ""),
               "djpeg -pnm -outfile " + out + ".pgm " + f.jpeg, f.stream, f.jpeg);
      break;
    case Pair::kCompressLambdaPlain:
      ToolPair(state,
               f.cbtool + " compress --lambda 4 " + f.pgm + codebook + " -o " + out + ".cbix",
               f.cbtool + " compress " + f.pgm + codebook + " -o " + out + "_plain.cbix",
               f.stream_lambda, f.stream);
      break;
    case Pair::kCompressLambda:
      ToolPair(state,
               f.cbtool + " compress --lambda 4 " + f.pgm + codebook + " -o " + out + ".cbix",
               "opj_compress -i " + f.pgm + " -o " + out + ".j2k -r " +
                   std::to_string(8 / BitsPerPixel(f.stream_lambda, LargePhoto())),
               f.stream_lambda, f.j2k);
      break;
    case Pair::kDecompressOpj:
      ToolPair(state,
               f.cbtool + " decompress " + f.stream_lambda + codebook + " -o " + out + ".pgm",
               "opj_decompress -i " + f.j2k + " -o " + out + ".pgm", f.stream_lambda, f.j2k);
      break;
  }
}
void ToolsCompress(benchmark::State& s) { ToolsWith(s, Pair::kCompress); }
void ToolsDecompressPng(benchmark::State& s) { ToolsWith(s, Pair::kDecompressPng); }
void ToolsDecompressPgm(benchmark::State& s) { ToolsWith(s, Pair::kDecompressPgm); }
void ToolsDecompressPgmOneJob(benchmark::State& s) { ToolsWith(s, Pair::kDecompressPgmOneJob); }
void ToolsCompressLambdaPlain(benchmark::State& s) { ToolsWith(s, Pair::kCompressLambdaPlain); }
void ToolsCompressLambda(benchmark::State& s) { ToolsWith(s, Pair::kCompressLambda); }
void ToolsDecompressOpj(benchmark::State& s) { ToolsWith(s, Pair::kDecompressOpj); }

// R0 in thousandths: 103, 65 and 40 give about 90, 590 and 2,200 neurons
// on the drawn pictures; CBGEN_BENCH_PHOTO_R0="200 100 60" others.
void PhotoRadii(benchmark::internal::Benchmark* b) {
  std::vector<long long> radii = {103, 65, 40};
  if (const char* own = std::getenv("CBGEN_BENCH_PHOTO_R0"); own != nullptr) {
    std::istringstream list(own);
    radii.clear();
    for (long long r = 0; list >> r;) radii.push_back(r);
  }
  for (long long r : radii) b->Arg(r);
}
BENCHMARK(PhotosFast)
    ->Name("Photos/Fast")
    ->Apply(PhotoRadii)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(PhotosPlain)
    ->Name("Photos/Plain")
    ->Apply(PhotoRadii)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(TrainSetFast)->Name("TrainSet/Fast")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(TrainSetReference)
    ->Name("TrainSet/ReferenceNative")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(EncodeScalar)->Name("Encode/Scalar")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(EncodeAvx2)->Name("Encode/Avx2")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(MatchDistance)->Name("Match/Distance")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(MatchAllNeurons)->Name("Match/AllNeurons")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(SweepSequential)->Name("Sweep/Sequential")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(SweepAllCores)->Name("Sweep/AllCores")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK(CodecEncode)->Name("Codec/Encode")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(CodecCompress)->Name("Codec/Compress")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(CodecDecode)->Name("Codec/Decode")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(CodecDecompress)->Name("Codec/Decompress")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(CodecPhotoCompress)
    ->Name("Codec/Photo/Compress")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(CodecPhotoCompressLambda)
    ->Name("Codec/Photo/CompressLambda")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(CodecPhotoDeblock)
    ->Name("Codec/Photo/Deblock")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK(CodecPhotoMatch)
    ->Name("Codec/Photo/Match")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK(CodecPhotoRestore)
    ->Name("Codec/Photo/Restore")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK(SetSweepPlain)->Name("SetSweep/Plain")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(SetSweepBaseline)
    ->Name("SetSweep/Baseline")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK(ToolsCompress)
    ->Name("Tools/Compress/Cjpeg")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK(ToolsDecompressPng)
    ->Name("Tools/DecompressPng/Pgm")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK(ToolsDecompressPgm)
    ->Name("Tools/DecompressPgm/Djpeg")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK(ToolsDecompressPgmOneJob)
    ->Name("Tools/DecompressPgmOneJob/Djpeg")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK(ToolsCompressLambdaPlain)
    ->Name("Tools/CompressLambda/Compress")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK(ToolsCompressLambda)
    ->Name("Tools/CompressLambda/Opj")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK(ToolsDecompressOpj)
    ->Name("Tools/Decompress/Opj")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

BENCHMARK_MAIN();
