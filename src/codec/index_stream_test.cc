#include "codec/index_stream.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "codec/index_model.h"
#include "platform/dac.h"
#include "platform/little_endian.h"
#include "support/escape_bounds.h"
#include "support/level_picture.h"
#include "support/scratch_dir.h"
#include "vq/deblock.h"
#include "vq/restore.h"
#include "vq/vq.h"

namespace {

// n neurons of random 2 x 2 blocks of levels, as the trainer makes them
// from windows: their vectors through Normaliza_X.
std::vector<Neuron> RandomCodebook(int n, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<Neuron> W(static_cast<std::size_t>(n));
  for (Neuron& w : W) {
    const int base = static_cast<int>(random() % 64);
    std::array<unsigned, 4> levels;
    for (unsigned& level : levels)
      level = static_cast<unsigned>(std::clamp(base + static_cast<int>(random() % 17) - 8, 0, 63));
    BlockVector(levels, w.data());
  }
  return W;
}

// A picture with smooth parts, edges and noise, and the index map Encode
// gives it.
std::vector<std::uint16_t> PictureIndices(const std::vector<Neuron>& W, int width, int height,
                                          unsigned seed) {
  std::mt19937 random(seed);
  const GreyPicture picture = LevelPicture(width, height, [&](int x, int y) {
    int v = (x * 40 / std::max(width, 1) + y * 20 / std::max(height, 1)) % 64;
    if ((x / 16 + y / 16) % 3 == 0) v = 63 - v;
    if (random() % 8 == 0) v = static_cast<int>(random() % 64);
    return v;
  });
  return Encode(picture, W, 1);
}

// The stream compress writes, in slices of `slice_rows` block rows (0: as
// compress cuts them), coded on `threads` threads.
std::vector<std::uint8_t> Compress(const std::vector<Neuron>& W,
                                   const std::vector<std::uint16_t>& index, int width, int height,
                                   int slice_rows = 0, int threads = 0) {
  std::vector<std::uint8_t> bytes;
  const Status s = CompressIndices(W, index, width, height, &bytes,
                                   {.slice_rows = slice_rows, .tools = {}, .threads = threads});
  EXPECT_TRUE(s.ok()) << s.message();
  return bytes;
}

// The version-1 stream of a map, as cbtool wrote it before slices: the
// fixed header, the whole map coded at once, the CRC-32.
std::vector<std::uint8_t> Version1Stream(const std::vector<Neuron>& W,
                                         const std::vector<std::uint16_t>& index, int width,
                                         int height) {
  const std::vector<std::uint8_t> coded =
      CodeIndexMap(MakeModelCodebook(W), index, BlocksAcross(width), BlocksAcross(height));
  std::vector<std::uint8_t> bytes(kStreamV1HeaderBytes);
  std::copy_n("CBIX\1", 5, bytes.begin());
  EncodeFixed32(&bytes[5], static_cast<std::uint32_t>(width));
  EncodeFixed32(&bytes[9], static_cast<std::uint32_t>(height));
  EncodeFixed16(&bytes[13], static_cast<std::uint16_t>(W.size()));
  EncodeFixed32(&bytes[15], CodebookCrc(W));
  EncodeFixed32(&bytes[19], static_cast<std::uint32_t>(coded.size()));
  bytes.insert(bytes.end(), coded.begin(), coded.end());
  PutFixed32(&bytes,
             static_cast<std::uint32_t>(crc32(0, bytes.data(), static_cast<uInt>(bytes.size()))));
  return bytes;
}

// The fixed header's bytes of `stream`.
std::size_t HeaderOf(const std::vector<std::uint8_t>& stream) {
  return stream[4] == 1 ? kStreamV1HeaderBytes : kStreamHeaderBytes;
}

TEST(IndexStreamTest, RoundTripsOddSizesAndCodebookSizesToTheSameBytesTwice) {
  struct Size {
    int width, height;
  };
  // One block; a row or column of blocks (no up, or no left, neighbour
  // past the first); odd edges; a wide and a tall strip.
  const Size sizes[] = {{1, 1}, {2, 2},  {3, 1},    {1, 3},    {3, 5},    {5, 3},
                        {4, 4}, {17, 9}, {1, 1300}, {1300, 1}, {2, 1301}, {129, 127}};
  for (int neurons : {1, 2, 4, 5, 90, 2200, 60000}) {
    const std::vector<Neuron> W = RandomCodebook(neurons, 11);
    for (const Size& s : sizes) {
      if (neurons == 60000 && s.width * s.height > 20000) continue;  // kept quick
      SCOPED_TRACE(std::to_string(neurons) + " neurons, " + std::to_string(s.width) + " x " +
                   std::to_string(s.height));
      const std::vector<std::uint16_t> index = PictureIndices(W, s.width, s.height, 3);
      const std::vector<std::uint8_t> bytes = Compress(W, index, s.width, s.height);
      EXPECT_EQ(Compress(W, index, s.width, s.height), bytes);
      DecodedIndices decoded;
      const Status status = DecompressIndices(bytes, W, &decoded);
      ASSERT_TRUE(status.ok()) << status.message();
      EXPECT_EQ(decoded.width, s.width);
      EXPECT_EQ(decoded.height, s.height);
      EXPECT_EQ(decoded.index, index);
    }
  }
}

TEST(IndexStreamTest, RoundTripsMapsNoPictureGives) {
  // Every neuron a neighbour of another; random indices; duplicates of one
  // neuron (the same levels, told apart by index alone).
  std::vector<Neuron> W = RandomCodebook(40, 5);
  for (int k = 30; k < 40; ++k) W[static_cast<std::size_t>(k)] = W[3];
  std::mt19937 random(9);
  for (int across : {1, 2, 7, 33}) {
    for (unsigned spread : {1u, 4u, 40u}) {
      std::vector<std::uint16_t> index(static_cast<std::size_t>(across) * 11);
      for (auto& i : index) i = static_cast<std::uint16_t>(random() % spread);
      const std::vector<std::uint8_t> bytes = Compress(W, index, 2 * across, 22);
      DecodedIndices decoded;
      const Status s = DecompressIndices(bytes, W, &decoded);
      ASSERT_TRUE(s.ok()) << s.message();
      EXPECT_EQ(decoded.index, index) << across << " " << spread;
    }
  }
}

TEST(IndexStreamTest, RowsGivenInBandsCodeAsTheWholeMap) {
  // Bands of 1, 2 and 3 rows on maps one row either side of a whole number
  // of bands.
  const std::vector<Neuron> W = RandomCodebook(300, 8);
  const ModelCodebook model = MakeModelCodebook(W);
  for (int down : {1, 2, 3, 5, 6, 7}) {
    const std::vector<std::uint16_t> index = PictureIndices(W, 23, 2 * down, 4);
    const std::vector<std::uint8_t> whole = CodeIndexMap(model, index, 12, down);
    for (int band : {1, 2, 3}) {
      IndexMapCoder coder(model, 12);
      for (int first = 0; first < down; first += band) {
        const int rows = std::min(band, down - first);
        coder.AddRows(std::span(index).subspan(static_cast<std::size_t>(first) * 12,
                                               static_cast<std::size_t>(rows) * 12));
      }
      EXPECT_EQ(coder.Finish(), whole) << down << " rows in bands of " << band;
    }
  }
}

// Coded block by block, each block's costs asked first (of its own index,
// of another, and the floor of any escape), a map gives the bytes of the
// whole map coded at once, and its blocks' costs add up to those bytes'
// bits: on maps of one and two columns (no up-right, no left), of one
// row, and wider and longer.
TEST(IndexStreamTest, BlockByBlockCodesAsTheWholeMapAndCostsItsBits) {
  const std::vector<Neuron> W = RandomCodebook(300, 8);
  const ModelCodebook model = MakeModelCodebook(W);
  struct Size {
    int across, down;
  };
  for (const Size s : {Size{1, 40}, Size{2, 30}, Size{12, 1}, Size{12, 2}, Size{33, 40}}) {
    SCOPED_TRACE(std::to_string(s.across) + " x " + std::to_string(s.down));
    const std::vector<std::uint16_t> index = PictureIndices(W, 2 * s.across, 2 * s.down, 4);
    IndexMapCoder coder(model, s.across);
    double bits = 0;
    for (std::size_t b = 0; b < index.size(); ++b) {
      const auto other = static_cast<std::uint16_t>((index[b] + 1 + b % 7) % W.size());
      const std::uint32_t own = coder.NextCost(index[b]);
      EXPECT_GE(coder.NextCost(other), 1u);
      EXPECT_EQ(coder.NextCost(index[b]), own) << "costing changes no model";
      const int bx = static_cast<int>(b % static_cast<std::size_t>(s.across));
      const bool neighbour_of =
          (bx > 0 && index[b - 1] == index[b]) ||
          (b >= static_cast<std::size_t>(s.across) &&
           (index[b - static_cast<std::size_t>(s.across)] == index[b] ||
            (bx > 0 && index[b - static_cast<std::size_t>(s.across) - 1] == index[b]) ||
            (bx + 1 < s.across && index[b - static_cast<std::size_t>(s.across) + 1] == index[b])));
      if (!neighbour_of) {
        EXPECT_LE(coder.NextEscapeFloor(), own) << b;
      }
      bits += own / 65536.0;
      coder.AddBlock(index[b]);
    }
    const std::vector<std::uint8_t> bytes = coder.Finish();
    EXPECT_EQ(bytes, CodeIndexMap(model, index, s.across, s.down));
    // The coder's last bytes and the table's step aside.
    EXPECT_NEAR(8.0 * static_cast<double>(bytes.size()), bits, 40 + 0.01 * bits);
  }
}

// For each index no neighbour holds, NextEscapeCost gives its bound (at
// least the floor, at most NextCost, NextCost itself when its brightness
// holds no other index) for a limit up to that bound, and NextCost for a
// limit one past it: on maps of one column (no up-right, no left) and
// wider, every index of the codebook weighed at every block.
TEST(IndexStreamTest, AnEscapesBoundIsGivenAtItsLimitAndTheCostOnePast) {
  const std::vector<Neuron> W = RandomCodebook(300, 8);
  const ModelCodebook model = MakeModelCodebook(W);
  struct Size {
    int across, down;
  };
  for (const Size s : {Size{1, 12}, Size{17, 9}}) {
    SCOPED_TRACE(std::to_string(s.across) + " x " + std::to_string(s.down));
    const std::vector<std::uint16_t> index = PictureIndices(W, 2 * s.across, 2 * s.down, 4);
    const auto across = static_cast<std::size_t>(s.across);
    IndexMapCoder coder(model, s.across);
    int below = 0, alone = 0;
    for (std::size_t b = 0; b < index.size(); ++b) {
      const std::size_t bx = b % across;
      std::vector<int> neighbours;
      if (bx > 0) neighbours.push_back(index[b - 1]);
      if (b >= across) {
        neighbours.push_back(index[b - across]);
        if (bx > 0) neighbours.push_back(index[b - across - 1]);
        if (bx + 1 < across) neighbours.push_back(index[b - across + 1]);
      }
      const std::uint32_t floor = coder.NextEscapeFloor();
      for (std::uint16_t v = 0; v < W.size(); ++v) {
        if (std::find(neighbours.begin(), neighbours.end(), v) != neighbours.end()) continue;
        std::uint32_t cost = 0;
        const std::uint32_t bound = CheckEscapeBound(coder, floor, v, b, &cost);
        const int group = model.brightness_rank[v];
        int others = model.group_start[static_cast<std::size_t>(group) + 1] -
                     model.group_start[static_cast<std::size_t>(group)] - 1;
        std::vector<int> distinct = neighbours;
        std::sort(distinct.begin(), distinct.end());
        distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
        for (int n : distinct)
          others -= model.brightness_rank[static_cast<std::size_t>(n)] == group ? 1 : 0;
        if (others == 0) {
          EXPECT_EQ(bound, cost) << b << " " << v;
          ++alone;
        }
        below += bound < cost ? 1 : 0;
      }
      coder.AddBlock(index[b]);
    }
    EXPECT_GT(below, 0);
    EXPECT_GT(alone, 0);
    EXPECT_EQ(coder.Finish(), CodeIndexMap(model, index, s.across, s.down));
  }
}

// The rate of a map as the model spends it, part by part: the flags (a
// block a neighbour holds costs flags alone; an escape, the flags refusing
// the neighbours), the escapes' brightness (with the cheaper way of their
// rank's first bit), and the rest of their rank; and the bytes. The costs
// are integers, the same in every build: a change to a context, an update
// rate or a tie shows as a change of rate, named by the part it moved. On
// maps of one picture with codebooks of few, some and many neurons a
// brightness.
TEST(IndexStreamTest, TheModelsRateIsPinnedPartByPart) {
  const struct {
    int neurons;
    unsigned seed;  // of the picture
    double flags, brightness, rank;
    std::size_t bytes;
  } cases[] = {
      {60, 2, 7465.203, 9516.678, 60.099, 2134},
      {500, 1, 7458.013, 17813.943, 1943.141, 3405},
      {20000, 1, 6866.557, 20299.445, 17736.762, 5616},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.neurons) + " neurons");
    const std::vector<Neuron> W = RandomCodebook(c.neurons, 2);
    const std::size_t across = 80;
    const std::vector<std::uint16_t> index = PictureIndices(W, 2 * across, 120, c.seed);
    const ModelCodebook model = MakeModelCodebook(W);
    IndexMapCoder coder(model, static_cast<int>(across));
    std::uint64_t flags = 0, brightness = 0, rank = 0;
    for (std::size_t b = 0; b < index.size(); ++b) {
      const std::uint16_t v = index[b];
      const std::size_t bx = b % across;
      const bool neighbour =
          (bx > 0 && index[b - 1] == v) ||
          (b >= across && (index[b - across] == v || (bx > 0 && index[b - across - 1] == v) ||
                           (bx + 1 < across && index[b - across + 1] == v)));
      const std::uint32_t cost = coder.NextCost(v);
      if (neighbour) {
        flags += cost;
      } else {
        const std::uint32_t floor = coder.NextEscapeFloor(), bound = coder.NextEscapeCost(v, 0);
        flags += floor;
        brightness += bound - floor;
        rank += cost - bound;
      }
      coder.AddBlock(v);
    }
    auto bits = [](std::uint64_t cost) { return static_cast<double>(cost) / 65536; };
    constexpr double kQuarterBit = 0.25;
    EXPECT_NEAR(bits(flags), c.flags, kQuarterBit)
        << "the flags' rate moved: a flag's context, the candidates' order or the models' update";
    EXPECT_NEAR(bits(brightness), c.brightness, kQuarterBit)
        << "the escapes' brightness moved: its contexts, the prediction or its tie, or the "
           "models' update";
    EXPECT_NEAR(bits(rank), c.rank, kQuarterBit)
        << "the escapes' rank moved: its contexts, a group's order or the models' update";
    EXPECT_EQ(coder.Finish().size(), c.bytes) << "the coder's bytes moved";
  }
}

TEST(IndexStreamTest, CodesNeighboursCheaply) {
  const std::vector<Neuron> W = RandomCodebook(500, 2);
  const std::vector<std::uint16_t> same(500 * 500, 77);
  EXPECT_LT(Compress(W, same, 1000, 1000).size(), 200u);
  // A smooth picture codes below its order-0 entropy.
  const std::vector<std::uint16_t> index = PictureIndices(W, 256, 256, 1);
  GreyPicture picture;
  std::vector<double> count(W.size());
  for (std::uint16_t i : index) ++count[i];
  double bits = 0;
  for (double c : count) {
    if (c > 0) bits -= c * std::log2(c / static_cast<double>(index.size()));
  }
  EXPECT_LT(8.0 * static_cast<double>(Compress(W, index, 256, 256).size()), bits);
}

// The stream's bytes with `header` changed and the CRC made good again.
std::vector<std::uint8_t> Resealed(std::vector<std::uint8_t> bytes) {
  const std::size_t end = bytes.size() - 4;
  EncodeFixed32(&bytes[end],
                static_cast<std::uint32_t>(crc32(0, bytes.data(), static_cast<uInt>(end))));
  return bytes;
}

TEST(IndexStreamTest, DamageIsRefusedOrDecodesToTheSameIndices) {
  const std::vector<Neuron> W = RandomCodebook(90, 4);
  const std::vector<std::uint16_t> index = PictureIndices(W, 13, 9, 6);
  // Version 2 in one slice and in three.
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
  } streams[] = {{"version 1", Version1Stream(W, index, 13, 9)},
                 {"version 2", Compress(W, index, 13, 9)},
                 {"version 2, 3 slices", Compress(W, index, 13, 9, 2)}};
  for (const auto& [name, bytes] : streams) {
    SCOPED_TRACE(name);
    auto check = [&](const std::vector<std::uint8_t>& damaged, bool must_refuse) {
      DecodedIndices decoded;
      const Status s = DecompressIndices(damaged, W, &decoded);
      if (s.ok()) {
        EXPECT_FALSE(must_refuse);
        EXPECT_EQ(decoded.index, index);
      } else {
        // A changed size or count may read as past the pixel limit, or as
        // another codebook's, before the CRC is looked at.
        EXPECT_FALSE(s.message().empty());
      }
    };
    for (std::size_t at = 0; at < bytes.size(); ++at) {
      for (int v = 0; v < 256; ++v) {
        if (v == bytes[at]) continue;
        std::vector<std::uint8_t> damaged = bytes;
        damaged[at] = static_cast<std::uint8_t>(v);
        check(damaged, true);  // the CRC sees every change of one byte
      }
    }
    for (std::size_t length = 0; length < bytes.size(); ++length) {
      check({bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length)}, true);
    }
    std::vector<std::uint8_t> longer = bytes;
    longer.push_back(0);
    check(longer, true);
    // Noise, and coded indices (with the slice table) made of noise under
    // a good CRC: refused, or some map of indices below N, never a crash.
    std::mt19937 random(1);
    for (int i = 0; i < 2000; ++i) {
      std::vector<std::uint8_t> noise(random() % 64);
      for (auto& b : noise) b = static_cast<std::uint8_t>(random());
      check(noise, true);
      std::vector<std::uint8_t> payload = bytes;
      for (std::size_t at = HeaderOf(bytes); at + 4 < payload.size(); ++at) {
        if (random() % 4 == 0) payload[at] = static_cast<std::uint8_t>(random());
      }
      DecodedIndices decoded;
      const Status s = DecompressIndices(Resealed(payload), W, &decoded);
      if (s.ok()) {
        ASSERT_EQ(decoded.index.size(), index.size());
        for (std::uint16_t k : decoded.index) ASSERT_LT(k, W.size());
      } else {
        EXPECT_EQ(s.code(), StatusCode::kDamaged) << s.message();
        EXPECT_NE(s.message().find("damaged"), std::string::npos) << s.message();
      }
    }
  }
}

// DecompressIndices refuses `bytes` as `code`, saying each of `said`, its
// output untouched.
void ExpectRefused(const std::vector<std::uint8_t>& bytes, const std::vector<Neuron>& W,
                   StatusCode code, const std::vector<std::string>& said) {
  DecodedIndices decoded;
  decoded.width = 7;
  const Status status = DecompressIndices(bytes, W, &decoded);
  EXPECT_FALSE(status.ok());
  EXPECT_EQ(status.code(), code) << status.message();
  EXPECT_EQ(decoded.width, 7);
  for (const std::string& s : said) {
    EXPECT_NE(status.message().find(s), std::string::npos) << status.message();
  }
}

TEST(IndexStreamTest, RefusesAnotherCodebookForeignTornAndOversizedStreams) {
  const std::vector<Neuron> W = RandomCodebook(90, 4);
  const std::vector<std::uint16_t> index = PictureIndices(W, 20, 20, 6);
  const std::vector<std::uint8_t> bytes = Compress(W, index, 20, 20);
  std::vector<Neuron> other = W;
  other[5][4] = 0.5f;
  std::vector<std::uint8_t> version = bytes, huge = bytes, empty_size = bytes;
  version[4] = 3;
  EncodeFixed32(&huge[5], 1u << 16);
  EncodeFixed32(&huge[9], 1u << 15);
  EncodeFixed32(&empty_size[9], 0);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::vector<Neuron> W;
    StatusCode code;
    std::vector<std::string> said;
  };
  constexpr StatusCode kDamaged = StatusCode::kDamaged;
  // A stream of another codebook is sound: the codebook is the wrong one.
  const Case cases[] = {
      {"fewer neurons",
       bytes,
       RandomCodebook(89, 4),
       StatusCode::kBadArgument,
       {"90 neurons", "89"}},
      {"same count, other weights",
       bytes,
       other,
       StatusCode::kBadArgument,
       {"another codebook of 90 neurons", "CRC-32"}},
      {"empty", {}, W, kDamaged, {"empty"}},
      {"foreign", {'G', 'I', 'F', '8', '9', 'a'}, W, kDamaged, {"no CBIX magic"}},
      {"torn header", {bytes.begin(), bytes.begin() + 10}, W, kDamaged, {"torn", "header"}},
      {"torn coded indices", {bytes.begin(), bytes.end() - 5}, W, kDamaged, {"torn"}},
      {"another version", Resealed(version), W, kDamaged, {"version 3", "reads 1 to 2"}},
      {"past the pixel limit",
       Resealed(huge),
       W,
       StatusCode::kLimit,
       {"65536 x 32768 pixels", "268435456"}},
      {"no pixels", Resealed(empty_size), W, kDamaged, {"damaged", "20 x 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectRefused(c.bytes, c.W, c.code, c.said);
  }
  // The pixel limit is the caller's.
  DecodedIndices decoded;
  const Status past = DecompressIndices(bytes, W, &decoded, 399);
  EXPECT_EQ(past.code(), StatusCode::kLimit);
  EXPECT_NE(past.message().find("limit of 399"), std::string::npos) << past.message();
  const Status at = DecompressIndices(bytes, W, &decoded, 400);
  EXPECT_TRUE(at.ok()) << at.message();
}

// A stream of each version the codec reads, to be taken apart by hand.
struct VersionStream {
  const char* name;
  std::vector<Neuron> W;
  std::vector<std::uint8_t> bytes;
};

// Of one slice (13 x 9 pixels is 5 block rows), so that its coded
// indices can be given another size by hand.
std::vector<VersionStream> StreamOfEachVersion() {
  const std::vector<Neuron> W = RandomCodebook(90, 4);
  const std::vector<std::uint16_t> index = PictureIndices(W, 13, 9, 6);
  return {{"version 1", W, Version1Stream(W, index, 13, 9)},
          {"version 2", W, Compress(W, index, 13, 9)}};
}

// The stream's header saying a width x height picture and L = the length
// of `coded` (for version 2, in one slice), then `coded`, then `past`
// zeros, the CRC-32 made good over all of them.
std::vector<std::uint8_t> HandBuilt(const std::vector<std::uint8_t>& stream, std::uint32_t width,
                                    std::uint32_t height, std::span<const std::uint8_t> coded,
                                    std::size_t past = 0) {
  std::vector<std::uint8_t> bytes(stream.begin(),
                                  stream.begin() + static_cast<std::ptrdiff_t>(HeaderOf(stream)));
  EncodeFixed32(&bytes[5], width);
  EncodeFixed32(&bytes[9], height);
  EncodeFixed32(&bytes[19], static_cast<std::uint32_t>(coded.size()));
  if (stream[4] == 2) {
    EncodeFixed32(&bytes[27], (height + 1) / 2);  // one slice
    EncodeFixed32(&bytes[31], 1);
    PutFixed32(&bytes, 0);
    PutFixed32(&bytes, static_cast<std::uint32_t>(coded.size()));
  }
  bytes.insert(bytes.end(), coded.begin(), coded.end());
  bytes.resize(bytes.size() + past + kStreamTrailerBytes);
  return Resealed(bytes);
}

// Streams a good CRC vouches for that no coder wrote: refused, each for its
// own reason. The bound on the blocks L bytes can give (8192 a byte) is
// met one either side: at it, the decoder stops where its bytes run out,
// at the first row past them; past it, nothing is decoded or held (the
// 27-byte stream would otherwise hold 128 MiB for its map).
TEST(IndexStreamTest, StreamsNoCoderWroteAreRefusedUnderAGoodCrc) {
  for (const VersionStream& v : StreamOfEachVersion()) {
    SCOPED_TRACE(v.name);
    const std::size_t start = HeaderOf(v.bytes) + (v.bytes[4] == 2 ? kSliceEntryBytes : 0);
    const std::span<const std::uint8_t> coded(v.bytes.begin() + static_cast<std::ptrdiff_t>(start),
                                              v.bytes.end() - kStreamTrailerBytes);
    const std::vector<std::uint8_t> zeros(4, 0);
    const struct {
      const char* name;
      std::vector<std::uint8_t> bytes;
      std::vector<std::string> said;
    } cases[] = {
        {"bytes past the end", HandBuilt(v.bytes, 13, 9, coded, 3), {"3 bytes past"}},
        {"a size whose product wraps to 400 pixels as ints",
         HandBuilt(v.bytes, 0xFFFFFFFFu, 0xFFFFFE70u, coded),
         {"damaged", "4294967295 x 4294966896"}},
        {"16384 x 16384 pixels from no coded bytes",
         HandBuilt(v.bytes, 16384, 16384, {}),
         {"damaged: 67108864 blocks, more than 0 coded bytes can give"}},
        {"one block more than 4 coded bytes can give",
         HandBuilt(v.bytes, 198, 662, zeros),
         {"damaged: 32769 blocks, more than 4 coded bytes can give"}},
        {"as many blocks as 4 coded bytes can give, more than they hold",
         HandBuilt(v.bytes, 512, 256, zeros),
         {"damaged: the coded indices end before the map does"}},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      ExpectRefused(c.bytes, v.W, StatusCode::kDamaged, c.said);
    }
    DecodedIndices decoded;
    const Status s = DecompressIndices(HandBuilt(v.bytes, 13, 9, coded), v.W, &decoded);
    EXPECT_TRUE(s.ok()) << "the stream itself, built again: " << s.message();
  }
}

// The slice table of a version-2 stream: its slices' offsets and lengths.
std::vector<SliceEntry> SliceTable(const std::vector<std::uint8_t>& bytes) {
  std::vector<SliceEntry> table(DecodeFixed32(&bytes[31]));
  for (std::size_t s = 0; s < table.size(); ++s) {
    table[s].offset = DecodeFixed32(&bytes[kStreamHeaderBytes + kSliceEntryBytes * s]);
    table[s].length = DecodeFixed32(&bytes[kStreamHeaderBytes + kSliceEntryBytes * s + 4]);
  }
  return table;
}

// compress's slice height, one block or row either side of each of its
// edges: a slice of kSliceBlocks blocks, of kSliceRows rows (the least),
// the room for kSliceGroup slices and for twice that; and the slice count
// it gives, a multiple of kSliceGroup once there is room for one.
TEST(IndexStreamTest, DefaultSliceRowsKeepsSlicesBigAndTheirCountAMultipleOfTheGroup) {
  struct Case {
    int across, down, rows, slices;
  };
  const Case cases[] = {{1, 1, 1, 1},          {1024, 128, 128, 1},  {1024, 129, 128, 2},
                        {1023, 1000, 129, 8},  {706, 706, 186, 4},   {4096, 79, 79, 1},
                        {4096, 81, 80, 2},     {2048, 959, 80, 12},  {2048, 960, 80, 12},
                        {2048, 961, 81, 12},   {1639, 960, 80, 12},  {1638, 960, 81, 12},
                        {2048, 1919, 160, 12}, {2048, 1920, 80, 24}, {2048, 2048, 86, 24},
                        {4096, 4096, 86, 48},  {2048, 5760, 80, 72}, {1, 1 << 30, 131201, 8184}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.across) + " x " + std::to_string(c.down) + " blocks");
    const int rows = DefaultSliceRows(c.across, c.down);
    EXPECT_EQ(rows, c.rows);
    EXPECT_EQ(SliceCount(c.down, rows), c.slices);
  }
}

// Maps one block row either side of a whole number of slices, of one row,
// of one slice and of slices of one row each round-trip; each slice is the
// map of its rows coded alone (fresh models, no row above), and the bytes
// are the same on 1, 2 and 16 threads. So are compress's own slices, one
// row either side of its first cut.
TEST(IndexStreamTest, SlicesRoundTripAtTheirBoundariesTheSameOnAnyThreads) {
  const std::vector<Neuron> W = RandomCodebook(300, 8);
  const ModelCodebook model = MakeModelCodebook(W);
  struct Case {
    int across, down, slice_rows;
  };
  // compress's own: slices of 128 rows 1024 blocks across, of 129 rows
  // 1023 across (the blocks rounded up), and of 80 rows (the least) 4096
  // across.
  const Case cases[] = {{7, 1, 3},      {7, 2, 3},      {7, 3, 3},      {7, 4, 3},
                        {7, 5, 3},      {7, 6, 3},      {7, 7, 3},      {1, 9, 1},
                        {5, 4, 1},      {7, 5, 5},      {7, 5, 6},      {7, 5, 1000},
                        {1024, 127, 0}, {1024, 128, 0}, {1024, 129, 0}, {1023, 129, 0},
                        {1023, 130, 0}, {4096, 79, 0},  {4096, 81, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.across) + " x " + std::to_string(c.down) + " blocks, slices " +
                 std::to_string(c.slice_rows));
    const std::vector<std::uint16_t> index = PictureIndices(W, 2 * c.across, 2 * c.down, 5);
    const std::vector<std::uint8_t> bytes =
        Compress(W, index, 2 * c.across, 2 * c.down, c.slice_rows, 1);
    for (int threads : {2, 16})
      EXPECT_EQ(Compress(W, index, 2 * c.across, 2 * c.down, c.slice_rows, threads), bytes);
    const int rows =
        c.slice_rows > 0 ? std::min(c.slice_rows, c.down) : DefaultSliceRows(c.across, c.down);
    EXPECT_EQ(DecodeFixed32(&bytes[27]), static_cast<std::uint32_t>(rows));
    const std::vector<SliceEntry> table = SliceTable(bytes);
    ASSERT_EQ(table.size(), static_cast<std::size_t>((c.down + rows - 1) / rows));
    const std::size_t start = kStreamHeaderBytes + kSliceEntryBytes * table.size();
    const auto width = static_cast<std::size_t>(c.across);
    for (std::size_t s = 0; s < table.size(); ++s) {
      const std::size_t first = s * static_cast<std::size_t>(rows);
      const std::size_t down = std::min<std::size_t>(static_cast<std::size_t>(rows),
                                                     static_cast<std::size_t>(c.down) - first);
      const std::vector<std::uint16_t> alone(
          index.begin() + static_cast<std::ptrdiff_t>(first * width),
          index.begin() + static_cast<std::ptrdiff_t>((first + down) * width));
      const auto at = bytes.begin() + static_cast<std::ptrdiff_t>(start + table[s].offset);
      EXPECT_EQ(std::vector<std::uint8_t>(at, at + table[s].length),
                CodeIndexMap(model, alone, c.across, static_cast<int>(down)))
          << "slice " << s;
    }
    for (int threads : {1, 2, 16}) {
      DecodedIndices decoded;
      const Status status = DecompressIndices(bytes, W, &decoded, kDefaultMaxPixels, threads);
      ASSERT_TRUE(status.ok()) << status.message();
      EXPECT_EQ(decoded.index, index) << threads << " threads";
    }
  }
  // The rows given in bands that cut slices anywhere code alike.
  const std::vector<std::uint16_t> index = PictureIndices(W, 14, 22, 5);
  for (int band : {1, 2, 4, 5, 11}) {
    SliceCoder coder(model, 7, 11, {.slice_rows = 4, .tools = {}, .threads = 2});
    for (int first = 0; first < 11; first += band) {
      const int rows = std::min(band, 11 - first);
      coder.AddRows(std::span(index).subspan(static_cast<std::size_t>(first) * 7,
                                             static_cast<std::size_t>(rows) * 7));
    }
    std::vector<std::uint8_t> bytes;
    const Status status = WrapSlices(W, coder.Finish(), 14, 22, 4, {}, &bytes);
    ASSERT_TRUE(status.ok()) << status.message();
    EXPECT_EQ(bytes, Compress(W, index, 14, 22, 4)) << "bands of " << band;
  }
}

// The stream in parts is the stream whole, its CRC (the slices' worked
// out on threads and added in order) zlib's of every byte before it: for
// one slice, two and three, with a restoration filter's block and without.
TEST(IndexStreamTest, TheStreamInPartsIsTheStreamWhole) {
  const std::vector<Neuron> W = RandomCodebook(40, 3);
  const ModelCodebook model = MakeModelCodebook(W);
  const std::vector<std::uint16_t> index = PictureIndices(W, 14, 22, 5);  // 7 x 11 blocks
  RestoreFilter filter;
  filter.weight[0][2] = 9;
  for (const int slice_rows : {11, 6, 4}) {
    SliceCoder coder(model, 7, 11, {.slice_rows = slice_rows, .tools = {}, .threads = 1});
    coder.AddRows(index);
    const std::vector<std::vector<std::uint8_t>> slices = coder.Finish();
    for (const std::optional<RestoreFilter>& sent : {std::optional<RestoreFilter>{}, {filter}}) {
      SCOPED_TRACE(std::to_string(slices.size()) + " slices, a filter " +
                   std::to_string(sent.has_value()));
      std::vector<std::uint8_t> whole;
      ASSERT_TRUE(WrapSlices(W, slices, 14, 22, slice_rows, {}, &whole, sent).ok());
      ASSERT_GT(whole.size(), 4u);
      EXPECT_EQ(DecodeFixed32(&whole[whole.size() - 4]),
                crc32(0, whole.data(), static_cast<uInt>(whole.size() - 4)));
      for (const int threads : {1, 3}) {
        StreamParts parts;
        ASSERT_TRUE(WrapSliceParts(W, slices, 14, 22, slice_rows, {}, &parts, sent, threads).ok());
        EXPECT_EQ(parts.slices, slices);
        EXPECT_EQ(parts.size(), whole.size());
        EXPECT_EQ(parts.Joined(), whole) << threads << " threads";
      }
    }
  }
}

// A slice table no coder wrote, under a good CRC: refused, each for its
// own reason, nothing decoded to another map.
TEST(IndexStreamTest, DamagedSliceTablesAreRefusedUnderAGoodCrc) {
  const std::vector<Neuron> W = RandomCodebook(90, 4);
  const std::vector<std::uint16_t> index = PictureIndices(W, 14, 12, 6);
  const std::vector<std::uint8_t> bytes = Compress(W, index, 14, 12, 2);  // 3 slices
  ASSERT_EQ(DecodeFixed32(&bytes[31]), 3u);
  const std::vector<SliceEntry> table = SliceTable(bytes);
  // The stream with its table (and fields) set as `edit` says, resealed.
  auto with =
      [&](const std::function<void(std::vector<SliceEntry>&, std::vector<std::uint8_t>&)>& edit) {
        std::vector<SliceEntry> t = table;
        std::vector<std::uint8_t> b = bytes;
        edit(t, b);
        for (std::size_t s = 0; s < t.size() && kStreamHeaderBytes + 8 * s + 8 <= b.size(); ++s) {
          EncodeFixed32(&b[kStreamHeaderBytes + 8 * s], t[s].offset);
          EncodeFixed32(&b[kStreamHeaderBytes + 8 * s + 4], t[s].length);
        }
        return Resealed(b);
      };
  using Table = std::vector<SliceEntry>;
  using Bytes = std::vector<std::uint8_t>;
  // A stream of 2 slices 64 block rows high, 129 blocks across: the first
  // of 4 bytes, the second of 1, which cannot give its 8256 blocks.
  const std::vector<std::uint16_t> zeros_map(129 * 128, 0);
  Bytes tight = Compress(W, zeros_map, 258, 256, 64);
  {
    const std::vector<SliceEntry> t = SliceTable(tight);
    ASSERT_EQ(t.size(), 2u);
    Bytes cut(tight.begin(), tight.begin() + static_cast<std::ptrdiff_t>(kStreamHeaderBytes + 16));
    EncodeFixed32(&cut[19], 5);
    EncodeFixed32(&cut[kStreamHeaderBytes + 4], 4);
    EncodeFixed32(&cut[kStreamHeaderBytes + 8], 4);
    EncodeFixed32(&cut[kStreamHeaderBytes + 12], 1);
    cut.resize(cut.size() + 5 + kStreamTrailerBytes);
    tight = Resealed(cut);
  }
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::vector<std::string> said;
  } cases[] = {
      {"an offset past the end",
       with([](Table& t, Bytes&) { t[2].offset = 0xFFFFFFF0u; }),
       {"damaged: slice 3 of 3 runs past the slices'"}},
      {"a length past the end",
       with([](Table& t, Bytes&) { ++t[2].length; }),
       {"damaged: slice 3 of 3 runs past"}},
      {"overlapping slices",
       with([](Table& t, Bytes&) { --t[1].offset; }),
       {"damaged: slice 2 of 3 overlaps the one before"}},
      {"slices out of order",
       with([](Table& t, Bytes&) { std::swap(t[0], t[1]); }),
       {"damaged: slice 1 of 3 starts at byte", "not at 0 where they start"}},
      {"bytes between slices",
       with([](Table& t, Bytes&) { --t[0].length; }),
       {"damaged: slice 2 of 3 starts at byte", "where the one before ends"}},
      {"bytes after the last slice",
       with([](Table& t, Bytes&) { --t[2].length; }),
       {"damaged: the slices end at byte"}},
      {"a slice that decodes short",
       with([](Table& t, Bytes&) { --t[0].length, --t[1].offset, ++t[1].length; }),
       {"damaged", "(slice 1 of 3)"}},
      {"a slice that leaves bytes over",
       with([](Table& t, Bytes&) { ++t[0].length, ++t[1].offset, --t[1].length; }),
       {"damaged", "(slice 1 of 3)"}},
      {"a slice count that does not match the height",
       with([](Table& t, Bytes& b) {
         t.pop_back();
         EncodeFixed32(&b[31], 2);
         b.erase(b.begin() + kStreamHeaderBytes + 16, b.begin() + kStreamHeaderBytes + 24);
         EncodeFixed32(&b[19], DecodeFixed32(&b[19]));
       }),
       {"damaged: 2 slices of 2 block rows for a map of 6 (that is 3)"}},
      {"slices of no rows",
       with([](Table&, Bytes& b) { EncodeFixed32(&b[27], 0); }),
       {"damaged: slices of 0 block rows in a map of 6"}},
      {"slices higher than the map",
       with([](Table&, Bytes& b) { EncodeFixed32(&b[27], 7); }),
       {"damaged: slices of 7 block rows in a map of 6"}},
      {"a tool this build does not know",
       with([](Table&, Bytes& b) { EncodeFixed32(&b[23], 0x80000000u | StreamTools::kKnown); }),
       {"damaged: tools 0x8"}},
      {"the block-edge filter named with no strength",
       with([](Table&, Bytes& b) { EncodeFixed32(&b[23], StreamTools::kDeblock); }),
       {"damaged: tools 0x01000000: the block-edge filter is named with no strength"}},
      {"a strength for a block-edge filter not named",
       with([](Table&, Bytes& b) { EncodeFixed32(&b[23], 3u << StreamTools::kDeblockShift); }),
       {"damaged: tools 0x06000000: the block-edge filter has a strength but is not named"}},
      {"a slice of more blocks than its bytes can give",
       tight,
       {"damaged: slice 2 of 2: 8256 blocks, more than 1 coded bytes can give"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectRefused(c.bytes, W, StatusCode::kDamaged, c.said);
  }
  DecodedIndices decoded;
  const Status status = DecompressIndices(with([](Table&, Bytes&) {}), W, &decoded);
  EXPECT_TRUE(status.ok()) << status.message();
  EXPECT_EQ(decoded.index, index);
}

// ReadStreamFile refuses a stream whose slicing its fixed header already
// refuses without holding the rest, and as DecompressIndices refuses the
// same bytes: by the CRC when that fails too, by the slicing when not;
// from an ordinary file and from a pipe, which may also end short or
// run on; streams of a few bytes and of about 64 KiB. A sound stream is
// read back whole either way.
TEST(IndexStreamTest, StreamFilesAreRefusedAsTheirBytesAre) {
  const std::vector<Neuron> W = RandomCodebook(90, 4);
  const std::vector<std::uint8_t> sound =
      Compress(W, PictureIndices(W, 14, 12, 6), 14, 12, 2);  // 3 slices
  using Bytes = std::vector<std::uint8_t>;
  auto field = [&](std::size_t at, std::uint32_t v) {
    Bytes b = sound;
    EncodeFixed32(&b[at], v);
    return b;
  };
  Bytes count = field(31, 2);  // 2 slices of 2 rows, the table one entry shorter
  count.erase(count.begin() + kStreamHeaderBytes + 16, count.begin() + kStreamHeaderBytes + 24);
  const std::vector<Bytes> slicings = {field(27, 0), field(27, 7), count,
                                       field(23, 0x80000000u | StreamTools::kKnown)};
  std::vector<std::pair<std::string, Bytes>> cases = {{"sound", sound}};
  for (std::size_t i = 0; i < slicings.size(); ++i) {
    const std::string name = "slicing " + std::to_string(i + 1);
    cases.emplace_back(name + ", the CRC good", Resealed(slicings[i]));
    cases.emplace_back(name + ", the CRC bad", slicings[i]);
  }
  ScratchDir dir(false);
  int fifos = 0;
  // ReadStreamFile of `bytes` written to a pipe (a fifo, each opened once).
  auto through_pipe = [&](const Bytes& bytes, Bytes* out) {
    const std::string path = dir.File("fifo" + std::to_string(++fifos));
    EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
    std::thread writer([&] {
      std::ofstream pipe(path, std::ios::binary);
      pipe.write(reinterpret_cast<const char*>(bytes.data()),
                 static_cast<std::streamsize>(bytes.size()));
    });
    const Status s = ReadStreamFile(path, out);
    writer.join();
    return s;
  };
  // Refused by the slicing, the rest read 64 KiB at a time: the CRC's
  // last bytes one either side of a piece's end.
  const std::size_t head = kStreamHeaderBytes + 3 * kSliceEntryBytes, piece_end = 35 + (1 << 16);
  for (std::size_t length = piece_end - 1; length <= piece_end + kStreamTrailerBytes + 1;
       ++length) {
    Bytes b(sound.begin(), sound.begin() + static_cast<std::ptrdiff_t>(head));
    EncodeFixed32(&b[27], 0);
    EncodeFixed32(&b[19], static_cast<std::uint32_t>(length - head - kStreamTrailerBytes));
    b.resize(length, 0x5a);
    cases.emplace_back(std::to_string(length) + " bytes, the CRC good", Resealed(b));
    cases.emplace_back(std::to_string(length) + " bytes, the CRC bad", b);
  }
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    DecodedIndices decoded;
    const Status want = DecompressIndices(bytes, W, &decoded);
    EXPECT_EQ(want.ok(), name == "sound") << want.message();
    dir.Write("s.cbix", std::string(bytes.begin(), bytes.end()));
    Bytes from_file, from_pipe;
    const Status file = ReadStreamFile(dir.File("s.cbix"), &from_file);
    const Status pipe = through_pipe(bytes, &from_pipe);
    for (const Status& got : {file, pipe}) {
      if (want.ok()) {
        EXPECT_TRUE(got.ok()) << got.message();
      } else {
        EXPECT_EQ(got.code(), want.code());
        EXPECT_EQ(got.message(), want.message());
      }
    }
    if (want.ok()) {
      EXPECT_EQ(from_file, bytes);
      EXPECT_EQ(from_pipe, bytes);
    }
    // A pipe that ends a byte short, or gives a byte more.
    Bytes longer = bytes;
    longer.push_back(0);
    for (const Bytes& other : {Bytes(bytes.begin(), bytes.end() - 1), longer}) {
      Bytes out;
      const Status got = through_pipe(other, &out);
      const Status refused = DecompressIndices(other, W, &decoded);
      ASSERT_FALSE(refused.ok());
      EXPECT_EQ(got.message(), refused.message());
    }
  }
}

// Each strength of the block-edge filter comes back from the stream, and
// the picture decompress gives is the filtered reconstruction; a version-1
// stream names none. Tools a stream cannot have are not written.
TEST(IndexStreamTest, TheFiltersStrengthRoundTripsAndFiltersTheReconstruction) {
  const std::vector<Neuron> W = RandomCodebook(60, 3);
  const int width = 21, height = 9;
  const std::vector<std::uint16_t> index = PictureIndices(W, width, height, 2);
  const std::vector<std::uint8_t> plain = Decode(W, index, width, height);
  std::vector<std::uint8_t> last = plain;
  int changes = 0;  // strengths whose picture is not the one before's
  for (int strength = 0; strength <= kDeblockStrengths; ++strength) {
    SCOPED_TRACE(strength);
    std::vector<std::uint8_t> bytes;
    Status s = CompressIndices(W, index, width, height, &bytes,
                               {.slice_rows = 2, .tools = StreamTools{}.WithDeblock(strength)});
    ASSERT_TRUE(s.ok()) << s.message();
    DecodedIndices decoded;
    s = DecompressIndices(bytes, W, &decoded);
    ASSERT_TRUE(s.ok()) << s.message();
    EXPECT_EQ(decoded.tools.deblock(), strength);
    EXPECT_EQ(decoded.index, index);
    std::vector<std::uint8_t> want = plain;
    Deblock(want, width, height, strength, 1);
    const std::vector<std::uint8_t> got = DecodedLevels(W, decoded, 3);
    EXPECT_EQ(got, want);
    changes += got != last;
    last = got;
  }
  EXPECT_GT(changes, 4) << "the strengths filter the picture differently";
  DecodedIndices decoded;
  ASSERT_TRUE(DecompressIndices(Version1Stream(W, index, width, height), W, &decoded).ok());
  EXPECT_EQ(decoded.tools.deblock(), 0);
  EXPECT_EQ(DecodedLevels(W, decoded), plain);
  for (const std::uint32_t bits : {StreamTools::kDeblock, 1u << StreamTools::kDeblockShift}) {
    std::vector<std::uint8_t> out = {1};
    const Status s = CompressIndices(W, index, width, height, &out, {.tools = {bits}});
    EXPECT_FALSE(s.ok());
    EXPECT_NE(s.message().find("block-edge filter"), std::string::npos) << s.message();
    EXPECT_EQ(out.size(), 1u);
  }
}

// The restoration filter's weights come back from the stream, with or
// without the block-edge filter, and the picture decompress gives is the
// restored one; a stream whose block no writer wrote is refused under a
// good CRC, and compress writes no weight a reader would refuse.
TEST(IndexStreamTest, TheRestorationFilterRoundTripsAndItsDamageIsRefused) {
  const std::vector<Neuron> W = RandomCodebook(60, 3);
  const int width = 21, height = 9;
  const std::vector<std::uint16_t> index = PictureIndices(W, width, height, 2);
  RestoreFilter filter;
  for (std::size_t p = 0; p < kRestorePhases; ++p)
    for (std::size_t i = 0; i < kRestoreTaps; ++i)
      filter.weight[p][i] = static_cast<std::int16_t>(static_cast<int>(p * 37 + i * 11) % 90 - 45);
  for (const int strength : {0, 5}) {
    SCOPED_TRACE(strength);
    std::vector<std::uint8_t> bytes;
    Status s =
        CompressIndices(W, index, width, height, &bytes,
                        {.slice_rows = 2,
                         .tools = StreamTools{StreamTools::kSharpModel}.WithDeblock(strength),
                         .filter = filter});
    ASSERT_TRUE(s.ok()) << s.message();
    EXPECT_EQ(bytes.size(), 39 + 8 * 3 + RestoreBlockBytes(filter) + SliceTable(bytes)[2].offset +
                                SliceTable(bytes)[2].length - RestoreBlockBytes(filter));
    DecodedIndices decoded;
    s = DecompressIndices(bytes, W, &decoded);
    ASSERT_TRUE(s.ok()) << s.message();
    EXPECT_TRUE(decoded.tools.Has(StreamTools::kRestore));
    EXPECT_EQ(decoded.restore, filter);
    EXPECT_EQ(decoded.index, index);
    std::vector<std::uint8_t> levels = Decode(W, index, width, height);
    Deblock(levels, width, height, strength, 1);
    for (std::uint8_t& v : levels) v = DacTo8Bit(v);
    std::vector<std::uint8_t> want = levels;
    Restore(want, width, height, filter, 1);
    EXPECT_NE(want, levels);
    EXPECT_EQ(DecodedGrey8(W, decoded, 3), want);
  }
  std::vector<std::uint8_t> bytes;
  ASSERT_TRUE(CompressIndices(W, index, width, height, &bytes,
                              {.slice_rows = 2, .tools = {}, .filter = filter})
                  .ok());
  const std::size_t block = kStreamHeaderBytes + 8 * 3;  // where the block starts
  using Bytes = std::vector<std::uint8_t>;
  const auto with = [&](const std::function<void(Bytes&)>& edit) {
    Bytes b = bytes;
    edit(b);
    return Resealed(b);
  };
  RestoreFilter wide = filter;
  wide.weight[3][19] = kRestoreLimit + 1;
  std::vector<std::vector<std::uint8_t>> slices;
  for (const SliceEntry& e : SliceTable(bytes)) {
    slices.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(block + e.offset),
                        bytes.begin() + static_cast<std::ptrdiff_t>(block + e.offset + e.length));
  }
  Bytes past;  // a stream no compress writes: a weight past the limit
  ASSERT_TRUE(WrapSlices(W, slices, width, height, 2, {}, &past, wide).ok());
  const struct {
    const char* name;
    Bytes bytes;
    std::vector<std::string> said;
  } cases[] = {
      {"the block with the tool cleared",
       with([](Bytes& b) { EncodeFixed32(&b[23], 0); }),
       {"damaged: slice 1 of 3 starts at byte", "not at 0 where they start"}},
      {"the tool set with no block",
       Resealed([&] {
         Bytes b;
         EXPECT_TRUE(WrapSlices(W, slices, width, height, 2, {}, &b).ok());
         EncodeFixed32(&b[23], StreamTools::kRestore);
         return b;
       }()),
       {"restoration filter's block"}},
      {"a block longer than the coded part",
       with([&](Bytes& b) { EncodeFixed16(&b[block], 0xFFFF); }),
       {"torn: a restoration filter's block of 65535 bytes"}},
      {"a block a byte short of its weights",
       with([&](Bytes& b) {
         EncodeFixed16(&b[block], static_cast<std::uint16_t>(DecodeFixed16(&b[block]) - 1));
       }),
       {"torn: the restoration filter's block ends inside its weights"}},
      {"a weight past the limit", past, {"damaged: a restoration filter's weight of 512"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectRefused(c.bytes, W, StatusCode::kDamaged, c.said);
  }
  Bytes out = {1};
  const Status s = CompressIndices(W, index, width, height, &out, {.tools = {}, .filter = wide});
  EXPECT_EQ(s.code(), StatusCode::kBadArgument);
  EXPECT_NE(s.message().find("weight of 512"), std::string::npos) << s.message();
  EXPECT_EQ(out.size(), 1u);
}

TEST(IndexStreamTest, CompressRefusesWhatItCannotCode) {
  const std::vector<Neuron> W = RandomCodebook(3, 1);
  struct Case {
    const char* name;
    std::vector<Neuron> W;
    std::vector<std::uint16_t> index;
    int width, height;
    StatusCode code;
    const char* said;
  };
  constexpr StatusCode kBad = StatusCode::kBadArgument;
  const Case cases[] = {
      {"index past N", W, {0, 3}, 4, 2, kBad, "index 3 past"},
      {"too few indices", W, {0}, 4, 2, kBad, "1 indices"},
      {"no pixels", W, {}, 0, 2, kBad, "0 x 2"},
      {"no neurons", {}, {0}, 1, 1, kBad, "0 neurons"},
      {"at the neuron limit, too many indices",
       std::vector<Neuron>(65535),
       {0, 1},
       1,
       1,
       kBad,
       "2 indices"},
      {"past the neuron limit",
       std::vector<Neuron>(65536),
       {0},
       1,
       1,
       StatusCode::kLimit,
       "65536 neurons (1 .. 65535 can be coded)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> out = {1};
    const Status s = CompressIndices(c.W, c.index, c.width, c.height, &out);
    EXPECT_EQ(s.code(), c.code) << s.message();
    EXPECT_NE(s.message().find(c.said), std::string::npos) << s.message();
    EXPECT_EQ(out.size(), 1u);
  }
}

}  // namespace

namespace {

// Band by band, from the map's rows BlockRowsForGrey8 names and no other
// (the rest of the map scrambled), DecodedGrey8Rows gives DecodedGrey8's
// rows: each filter and both, bands of 2 and 64 rows, heights either side
// of a band's edge.
TEST(IndexStreamTest, DecodedGrey8RowsAreDecodedGrey8sFromTheirOwnRows) {
  const std::vector<Neuron> W = RandomCodebook(120, 9);
  const std::vector<std::array<std::uint8_t, 4>> block = NeuronLevels(W);
  RestoreFilter restore;
  std::mt19937 random(3);
  for (auto& phase : restore.weight) {
    for (std::int16_t& w : phase)
      w = static_cast<std::int16_t>(static_cast<int>(random() % 161) - 80);
  }
  for (int height : {1, 2, 3, 63, 64, 65, 66, 67, 127, 128, 129}) {
    for (int tools = 0; tools < 4; ++tools) {
      DecodedIndices decoded;
      decoded.width = 9;
      decoded.height = height;
      decoded.tools = StreamTools{}.WithDeblock(tools % 2 == 1 ? 7 : 0);
      if (tools >= 2) decoded.restore = restore;
      decoded.index = PictureIndices(W, decoded.width, height, 7);
      const std::vector<std::uint8_t> whole = DecodedGrey8(W, decoded, 1);
      const auto across = static_cast<std::size_t>(BlocksAcross(decoded.width));
      for (int band : {2, 64}) {
        for (int first = 0; first < height; first += band) {
          const int end = std::min(height, first + band);
          SCOPED_TRACE("height " + std::to_string(height) + ", tools " + std::to_string(tools) +
                       ", rows " + std::to_string(first) + " .. " + std::to_string(end));
          const BlockRows need = BlockRowsForGrey8(decoded, first, end);
          DecodedIndices scrambled = decoded;
          for (std::size_t i = 0; i < scrambled.index.size(); ++i) {
            const auto row = static_cast<int>(i / across);
            if (row < need.first || row >= need.end)
              scrambled.index[i] = static_cast<std::uint16_t>((i * 37 + 11) % W.size());
          }
          std::vector<std::uint8_t> rows(decoded.width * static_cast<std::size_t>(end - first));
          DecodedGrey8Rows(block, scrambled, first, end, rows.data());
          EXPECT_TRUE(std::equal(
              rows.begin(), rows.end(),
              whole.begin() + static_cast<std::ptrdiff_t>(9 * static_cast<std::size_t>(first))));
        }
      }
    }
  }
}

// The streaming form tells every block row once, after the header's call,
// and gives DecompressIndices's map, on any threads; a damaged slice is
// never told.
TEST(IndexStreamTest, DecompressIndicesAsDecodedTellsEachSlicesRowsOnce) {
  const std::vector<Neuron> W = RandomCodebook(90, 4);
  const std::vector<std::uint16_t> index = PictureIndices(W, 14, 14, 6);
  const std::vector<std::uint8_t> bytes = Compress(W, index, 14, 14, 3);  // 3, 3, 1 block rows
  for (int threads : {1, 2, 16}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    std::mutex m;
    std::vector<std::pair<int, int>> told;
    DecodedIndices decoded;
    const Status s = DecompressIndicesAsDecoded(bytes, W, &decoded, kDefaultMaxPixels, threads,
                                                [&](int first, int end) {
                                                  const std::scoped_lock lock(m);
                                                  told.emplace_back(first, end);
                                                });
    ASSERT_TRUE(s.ok()) << s.message();
    EXPECT_EQ(decoded.index, index);
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told[0], std::make_pair(0, 0));
    std::sort(told.begin() + 1, told.end());
    EXPECT_EQ(told, (std::vector<std::pair<int, int>>{{0, 0}, {0, 3}, {3, 6}, {6, 7}}));
  }
  // Slice 1's last byte given to slice 2: slice 1 decodes short.
  std::vector<std::uint8_t> damaged = bytes;
  const std::uint32_t length = DecodeFixed32(&damaged[kStreamHeaderBytes + 4]);
  EncodeFixed32(&damaged[kStreamHeaderBytes + 4], length - 1);
  EncodeFixed32(&damaged[kStreamHeaderBytes + 8],
                DecodeFixed32(&damaged[kStreamHeaderBytes + 8]) - 1);
  EncodeFixed32(&damaged[kStreamHeaderBytes + 12],
                DecodeFixed32(&damaged[kStreamHeaderBytes + 12]) + 1);
  std::vector<int> told;
  DecodedIndices decoded;
  const Status s = DecompressIndicesAsDecoded(Resealed(damaged), W, &decoded, kDefaultMaxPixels, 1,
                                              [&](int first, int) { told.push_back(first); });
  EXPECT_EQ(s.code(), StatusCode::kDamaged) << s.message();
  EXPECT_EQ(std::count(told.begin(), told.end(), 0), 1) << "the header's call alone from row 0";
}

}  // namespace
