#include "codebook/kohonen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "codebook/codebook_file.h"
#include "codebook/neuron_table.h"
#include "codebook/normalize.h"
#include "codebook/trainer.h"
#include "support/kohonen_reference.h"
#include "support/run_texts.h"

namespace {

constexpr int kWidth = 640, kHeight = 480;

// A 640 x 480 screen of pixels, as cbgen's, cleared for every test.
std::uint8_t* Screen() {
  static std::vector<std::uint8_t> pixels(kWidth * kHeight);
  return pixels.data();
}

// Marks each new neuron on the screen, as cbgen's screen does: index 63 at
// the window's top left, nothing off the screen.
class Marks : public TrainingObserver {
 public:
  void NewNeuron(long long VarX, long long VarY) override {
    if (VarX >= 0 && VarX < kWidth && VarY >= 0 && VarY < kHeight)
      Screen()[VarY * kWidth + VarX] = 63;
  }
};

class Kohonen : public ::testing::Test {
 protected:
  void SetUp() override { std::memset(Screen(), 0, kWidth * kHeight); }
  static std::vector<std::uint8_t> CopyScreen() {
    return std::vector<std::uint8_t>(Screen(), Screen() + kWidth * kHeight);
  }
  static void RestoreScreen(const std::vector<std::uint8_t>& v) {
    std::memcpy(Screen(), v.data(), v.size());
  }
  static void Window(int x, int y, std::array<int, 4> p) {
    Screen()[y * kWidth + x] = static_cast<std::uint8_t>(p[0]);
    Screen()[y * kWidth + x + 1] = static_cast<std::uint8_t>(p[1]);
    Screen()[(y + 1) * kWidth + x] = static_cast<std::uint8_t>(p[2]);
    Screen()[(y + 1) * kWidth + x + 1] = static_cast<std::uint8_t>(p[3]);
  }
};

// The trainer on the screen as cbgen runs it: reading the screen's pixels
// and marking each new neuron there.
TrainingResult OnScreen(ScreenRect rect, float R0, float alfa,
                        SearchFunction search = ChosenSearch()) {
  Marks marks;
  return TrainKohonen({Screen(), kWidth, kHeight}, rect, R0, alfa, &marks, kMaxNeurons, search);
}

TrainingResult Reference(ScreenRect rect, float R0, float alfa) {
  Marks marks;
  return TrainKohonenReference({Screen(), kWidth, kHeight}, rect, 4, R0, alfa, &marks);
}

Neuron VectorOf(std::array<int, 4> p) {
  std::uint16_t x[5];
  for (int i = 0; i < 4; ++i) x[i] = static_cast<std::uint16_t>(4 * p[i]);
  float X[5];
  Normaliza_X(x, X, 4);
  return {X[0], X[1], X[2], X[3], X[4]};
}

// Pixel values that differ from window to window: no two 2 x 2 windows of
// a small rectangle are alike. 0 .. 62, so that markers stand out.
int Mixed(int x, int y) {
  std::uint32_t h =
      static_cast<std::uint32_t>(x) * 73856093u ^ static_cast<std::uint32_t>(y) * 19349663u;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  return static_cast<int>(h % 63);
}

// A picture like a photograph's: a plain background, shapes with
// gradients, a patch of noise. `colors_in_map` gives colour indices up to 255.
void DrawPicture(std::mt19937& g, bool colors_in_map) {
  const int top = colors_in_map ? 256 : 64;
  std::uint8_t* t = Screen();
  const int background = g() % top;
  std::memset(t, background, kWidth * kHeight);
  for (int f = 0; f < 6; ++f) {
    const int x0 = g() % kWidth, y0 = g() % kHeight, w = 10 + g() % 200, h = 10 + g() % 200;
    const int base = g() % top, step = g() % 3;
    const bool disc = g() % 2;
    for (int y = y0; y < std::min(kHeight, y0 + h); ++y) {
      for (int x = x0; x < std::min(kWidth, x0 + w); ++x) {
        const long long dx = x - x0 - w / 2, dy = y - y0 - h / 2, ww = w, hh = h;
        if (disc && 4 * (dx * dx * hh * hh + dy * dy * ww * ww) > ww * ww * hh * hh) continue;
        t[y * kWidth + x] = static_cast<std::uint8_t>((base + step * (x - x0) / 8) % top);
      }
    }
  }
  const int x0 = g() % kWidth, y0 = g() % kHeight;
  for (int y = y0; y < std::min(kHeight, y0 + 40); ++y) {
    for (int x = x0; x < std::min(kWidth, x0 + 40); ++x) t[y * kWidth + x] = g() % top;
  }
}

struct Params {
  ScreenRect rect;
  float R0, alfa;
};

::testing::AssertionResult SameResult(const TrainingResult& a, const TrainingResult& b) {
  if (a.end != b.end) return ::testing::AssertionFailure() << "different ends";
  if (a.W.size() != b.W.size()) {
    return ::testing::AssertionFailure() << a.W.size() << " vs " << b.W.size() << " neurons";
  }
  for (size_t i = 0; i < a.W.size(); ++i) {
    for (int j = 0; j < 5; ++j) {
      if (std::bit_cast<std::uint32_t>(a.W[i][j]) != std::bit_cast<std::uint32_t>(b.W[i][j])) {
        return ::testing::AssertionFailure()
               << "neuron " << i << "[" << j << "]: " << a.W[i][j] << " vs " << b.W[i][j];
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// Runs the reference and then every fast variant from the same picture;
// neurons, ends and the screen afterwards (the markers) must agree.
// Returns how the reference's scan ended.
TrainingEnd CompareWithReference(const Params& p) {
  SCOPED_TRACE(::testing::Message()
               << "rect " << p.rect.xpos << "," << p.rect.ypos << " " << p.rect.linhas << "x"
               << p.rect.colunas << " R0 " << p.R0 << " alfa " << p.alfa);
  const std::vector<std::uint8_t> before(Screen(), Screen() + kWidth * kHeight);
  const TrainingResult ref = Reference(p.rect, p.R0, p.alfa);
  const std::vector<std::uint8_t> screen_ref(Screen(), Screen() + kWidth * kHeight);
  std::vector<SearchFunction> kernels = {SearchScalar};
  if (Avx2Available()) kernels.push_back(SearchAvx2);
  for (SearchFunction k : kernels) {
    std::memcpy(Screen(), before.data(), before.size());
    const TrainingResult r = OnScreen(p.rect, p.R0, p.alfa, k);
    EXPECT_TRUE(SameResult(ref, r)) << (k == SearchScalar ? "scalar" : "avx2");
    EXPECT_EQ(std::memcmp(Screen(), screen_ref.data(), screen_ref.size()), 0) << "markers differ";
  }
  return ref.end;
}

TEST_F(Kohonen, FastTrainerMatchesReferenceOnRandomPictures) {
  std::mt19937 g(2024);
  const float radii[] = {0.0f, 2.0f, 1e-4f, 0.05f, 0.1f, 0.2f, 0.3f};
  const float alfa_values[] = {0.0f, 1.0f, 0.05f, 0.5f, 1.5f};
  int filled = 0;
  for (int case_no = 0; case_no < 60; ++case_no) {
    DrawPicture(g, case_no % 4 == 3);
    Params p;
    p.rect.colunas = g() % 240;
    p.rect.linhas = g() % 180;
    p.rect.xpos = g() % (kWidth - p.rect.colunas);
    p.rect.ypos = g() % (kHeight - p.rect.linhas);
    p.R0 = radii[case_no % 7];
    p.alfa =
        case_no % 3 == 0 ? std::uniform_real_distribution<float>(0, 1)(g) : alfa_values[g() % 5];
    if (CompareWithReference(p) == TrainingEnd::kOutOfNeurons) ++filled;
    if (HasFailure()) return;
  }
  EXPECT_GT(filled, 0) << "some cases should fill the table";
}

// Fine texture around a few grey levels: hundreds of neurons of nearly
// the same brightness, adapted over and over, so that the order the fast
// trainer keeps its neurons in is shuffled all the time.
TEST_F(Kohonen, FastTrainerMatchesReferenceOnTexture) {
  std::mt19937 g(77);
  const Params cases[] = {
      {{.xpos = 10, .ypos = 10, .linhas = 150, .colunas = 200}, 0.04f, 0.5f},
      {{.xpos = 300, .ypos = 200, .linhas = 120, .colunas = 160}, 0.02f, 1.0f},
      {{.xpos = 0, .ypos = 300, .linhas = 100, .colunas = 300}, 0.1f, 0.2f},
      {{.xpos = 400, .ypos = 0, .linhas = 200, .colunas = 200}, 0.06f, 0.9f},
      // Neurons pushed past the window and beyond length 2, then to
      // infinity and NaN: the fast trainer has to give up its order.
      {{.xpos = 100, .ypos = 100, .linhas = 100, .colunas = 100}, 0.3f, 1.9f},
      {{.xpos = 100, .ypos = 100, .linhas = 100, .colunas = 100}, 0.3f, 3.0f},
  };
  for (const Params& p : cases) {
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const int base = 16 + 8 * ((x / 37 + y / 23) % 4);
        Screen()[y * kWidth + x] = static_cast<std::uint8_t>(base + g() % 9);
      }
    }
    CompareWithReference(p);
  }
}

// Rows fed to the trainer straight, against the reference over the same
// windows: tables that stop one short of the size where the trainer builds
// its order, at it and one past it, and one that grows on through it; rows
// of grain (no runs, taken window by window) and rows of flat stretches
// (runs) in turn, so that the trainer goes from one way to the other.
TEST_F(Kohonen, FastTrainerMatchesReferenceAcrossTheOrderSwitch) {
  constexpr int kAcross = 120;
  std::mt19937 g(160);
  std::vector<std::vector<std::uint32_t>> rows;
  for (int row = 0; row < 240; ++row) {
    std::vector<std::uint32_t> keys;
    const bool flat = row / 3 % 2 == 1;
    for (int k = 0; k < kAcross; ++k) {
      const int base = static_cast<int>(g() % 48);
      if (flat && k > 0 && g() % 8 != 0) {
        keys.push_back(keys.back());
        continue;
      }
      auto level = [&] { return static_cast<unsigned>(base + static_cast<int>(g() % 16)); };
      keys.push_back(WindowKey(level(), level(), level(), level()));
    }
    rows.push_back(keys);
  }
  std::vector<std::uint32_t> all;
  for (const auto& row : rows) all.insert(all.end(), row.begin(), row.end());
  std::vector<SearchFunction> kernels = {SearchScalar};
  if (Avx2Available()) kernels.push_back(SearchAvx2);
  constexpr int kSwitch = NeuronTable::kOrderFrom;
  const struct {
    float R0, alfa;
    int limit;
  } cases[] = {{0.06f, 0.05f, kSwitch - 1},
               {0.06f, 0.05f, kSwitch},
               {0.06f, 0.05f, kSwitch + 1},
               {0.02f, 0.3f, 65536}};
  for (const auto& c : cases) {
    long long taken = 0;
    const TrainingResult ref = TrainWindowsReference(all, c.R0, c.alfa, c.limit, &taken);
    SCOPED_TRACE(::testing::Message() << "limit " << c.limit << ", " << ref.W.size() << " neurons");
    if (c.limit == 65536) {
      EXPECT_GT(ref.W.size(), static_cast<size_t>(2 * kSwitch)) << "grows on through the switch";
    }
    for (SearchFunction search : kernels) {
      Trainer trainer(c.R0, c.alfa, c.limit, search);
      for (std::size_t r = 0; r < rows.size(); ++r) {
        if (!trainer.TakeRow(rows[r], 0, 2 * static_cast<long long>(r))) break;
      }
      EXPECT_EQ(trainer.full(), ref.end == TrainingEnd::kOutOfNeurons);
      EXPECT_EQ(trainer.windows(), taken);
      TrainingResult fast;
      fast.end = ref.end;
      fast.W = trainer.Neurons();
      if (ref.end == TrainingEnd::kOutOfNeurons) fast.W.resize(ref.W.size());
      EXPECT_TRUE(SameResult(ref, fast)) << (search == SearchScalar ? "scalar" : "avx2");
    }
  }
}

// Rectangles that reach past the screen's edges, as the scaled and
// interlaced layouts hand over: everything off the screen reads 0 and the
// fast trainer passes over long stretches of it.
TEST_F(Kohonen, FastTrainerMatchesReferenceBeyondTheScreen) {
  std::mt19937 g(99);
  const Params cases[] = {
      {{.xpos = 0, .ypos = 0, .linhas = 780, .colunas = 940},
       0.3f,
       0.05f},  // the whole screen and 300 more each way
      {{.xpos = 600, .ypos = 440, .linhas = 300, .colunas = 300},
       0.1f,
       0.05f},  // mostly past the right and bottom edges
      {{.xpos = -301, .ypos = -255, .linhas = 500, .colunas = 700},
       0.2f,
       0.5f},  // starting left of and above the screen
      {{.xpos = 639, .ypos = 479, .linhas = 100, .colunas = 101},
       0.05f,
       1.0f},  // one pixel on the screen
      {{.xpos = 700, .ypos = 10, .linhas = 50, .colunas = 50},
       0.1f,
       0.05f},  // wholly off the screen
      {{.xpos = -5, .ypos = 470, .linhas = 40, .colunas = 660},
       0.0f,
       0.05f},  // R0 0: threshold exactly 1
      {{.xpos = 0, .ypos = 0, .linhas = 600, .colunas = 1000},
       0.1f,
       0.0f},  // the scaled layout of a 1000 x 600 picture
      {{.xpos = 101, .ypos = 0, .linhas = 600, .colunas = 1001}, 0.2f, 1.5f},
      // alfa 2 and more: the winner keeps moving in the stretches off the
      // screen, which run through cycles that are passed over whole.
      {{.xpos = 0, .ypos = 0, .linhas = 900, .colunas = 1000}, 0.5f, 2.0f},
      {{.xpos = 300, .ypos = 200, .linhas = 600, .colunas = 700}, 0.1f, 2.0f},
      {{.xpos = -400, .ypos = -300, .linhas = 900, .colunas = 1100}, 0.3f, 2.5f},
      {{.xpos = 0, .ypos = 0, .linhas = 700, .colunas = 900}, 0.2f, 3.0f},
      // Rows reaching thousands of windows past the edge: the neuron of
      // the black window decays there through the whole float range,
      // subnormals included, to its fixed point (alfa 0.05), or overshoots
      // so that others take turns with it (alfa 1.5).
      {{.xpos = 0, .ypos = 0, .linhas = 479, .colunas = 6000}, 0.1f, 0.05f},
      {{.xpos = 0, .ypos = 100, .linhas = 200, .colunas = 4000}, 0.3f, 1.5f},
  };
  for (size_t c = 0; c < std::size(cases); ++c) {
    DrawPicture(g, c % 2 == 1);
    CompareWithReference(cases[c]);
  }
}

// Where the windows are: markers on every window of a picture whose
// windows all differ (R0 0, so each grows), and nowhere else.
TEST_F(Kohonen, ScanGeometry) {
  struct Case {
    int linhas, colunas, windows_per_row, window_rows;
  } cases[] =
      {
          {0, 0, 1, 1},  {1, 1, 1, 1},     {2, 2, 2, 2},     {3, 3, 2, 2},
          {4, 5, 3, 3},  {1, 320, 161, 1}, {5, 321, 161, 3}, {6, 7, 4, 4},
          {3, -3, 1, 2}, {-1, 8, 1, 1},  // a negative height ends the scan after its first window
      };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.linhas << " x " << c.colunas);
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) Screen()[y * kWidth + x] = Mixed(x, y);
    }
    const int xpos = 101, ypos = 40;
    const TrainingResult r = OnScreen(
        {.xpos = xpos, .ypos = ypos, .linhas = c.linhas, .colunas = c.colunas}, 0.0f, 0.05f);
    std::set<std::pair<int, int>> marks, expected_marks;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        if (Screen()[y * kWidth + x] == 63) marks.insert({x, y});
      }
    }
    for (int m = 0; m < c.window_rows; ++m) {
      for (int k = 0; k < c.windows_per_row; ++k)
        expected_marks.insert({xpos + 2 * k, ypos + 2 * m});
    }
    EXPECT_EQ(marks, expected_marks);
    EXPECT_EQ(r.W.size(), expected_marks.size());
    EXPECT_EQ(r.end, TrainingEnd::kComplete);
  }
}

TEST_F(Kohonen, BlackScreenGivesTheBlackNeuron) {
  for (float R0 : {0.0f, 0.1f, 2.0f}) {
    std::memset(Screen(), 0, kWidth * kHeight);
    const TrainingResult r =
        OnScreen({.xpos = 200, .ypos = 100, .linhas = 81, .colunas = 120}, R0, 0.5f);
    const auto b = CodebookBytes(r.W);
    EXPECT_EQ(std::string(b.begin(), b.end()), kBlackCodebook) << R0;
    EXPECT_EQ(Screen()[100 * kWidth + 200], 63) << "the first window is marked";
    EXPECT_EQ(std::count(Screen(), Screen() + kWidth * kHeight, 63), 1);
  }
}

TEST_F(Kohonen, RadiusTwoKeepsOneNeuron) {
  std::mt19937 g(5);
  DrawPicture(g, false);
  const TrainingResult r =
      OnScreen({.xpos = 0, .ypos = 0, .linhas = 479, .colunas = 639}, 2.0f, 0.3f);
  EXPECT_EQ(r.end, TrainingEnd::kComplete);
  EXPECT_EQ(r.W.size(), 1u);
}

TEST_F(Kohonen, Thresholds) {
  EXPECT_EQ(RadiusThreshold(0.0f), 1.0f);
  EXPECT_EQ(static_cast<double>(RadiusThreshold(0.1f)), 0.99500000476837158203125);
  EXPECT_EQ(RadiusThreshold(0.25f), 0.96875f);
  EXPECT_EQ(RadiusThreshold(0.5f), 0.875f);
  EXPECT_EQ(RadiusThreshold(1.0f), 0.5f);
  EXPECT_EQ(RadiusThreshold(2.0f), -1.0f);
}

// alfa 0: no neuron ever moves, so each one is the vector of the window
// that grew it, read from the picture before any marker.
TEST_F(Kohonen, AlfaZeroKeepsEachNeuronAtItsWindow) {
  std::mt19937 g(11);
  DrawPicture(g, false);
  std::replace(Screen(), Screen() + kWidth * kHeight, 63, 62);  // only markers are 63
  const std::vector<std::uint8_t> before = CopyScreen();
  const int xpos = 150, ypos = 90, linhas = 200, colunas = 300;
  const TrainingResult r =
      OnScreen({.xpos = xpos, .ypos = ypos, .linhas = linhas, .colunas = colunas}, 0.1f, 0.0f);
  ASSERT_EQ(r.end, TrainingEnd::kComplete);
  std::vector<Neuron> expected;
  for (int y = ypos; y <= ypos + linhas; y += 2) {
    for (int x = xpos; x <= xpos + colunas; x += 2) {
      if (Screen()[y * kWidth + x] != 63) continue;
      auto px = [&](int dx, int dy) { return int(before[(y + dy) * kWidth + x + dx]); };
      expected.push_back(VectorOf({px(0, 0), px(1, 0), px(0, 1), px(1, 1)}));
    }
  }
  ASSERT_GT(expected.size(), 10u);
  EXPECT_EQ(r.W, expected);
}

// Windows A, B, C in a row: A and B grow neurons 0 and 1 (mirror images),
// C lies at exactly the same dot product from both, so the later one, 1,
// is adapted. Its weights afterwards, worked out apart from this code
// (float32 steps of the update rule); with alfa 1 they are C's own vector.
TEST_F(Kohonen, TiesAdaptTheLaterNeuron) {
  const std::array<int, 4> A = {12, 17, 27, 0}, B = {17, 12, 0, 27}, C = {21, 21, 14, 14};
  const struct {
    float alfa;
    std::uint32_t bits[5];
  } cases[] = {
      {0.5f, {0x3E182CA1, 0x3E0427B6, 0x3D604A69, 0x3E242D2B, 0x3F764717}},
      {1.0f, {0x3E2837CF, 0x3E2837CF, 0x3DE04A69, 0x3DE04A69, 0x3F75D18D}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.alfa);
    std::memset(Screen(), 0, kWidth * kHeight);
    Window(100, 100, A);
    Window(102, 100, B);
    Window(104, 100, C);
    const TrainingResult r =
        OnScreen({.xpos = 100, .ypos = 100, .linhas = 0, .colunas = 4}, 0.25f, c.alfa);
    ASSERT_EQ(r.W.size(), 2u);
    EXPECT_EQ(r.W[0], VectorOf(A));
    for (int j = 0; j < 5; ++j) EXPECT_EQ(std::bit_cast<std::uint32_t>(r.W[1][j]), c.bits[j]) << j;
  }
}

// 48 x 50 = 2400 windows, all different, R0 0: the last window grows the
// 2400th neuron and still ends the run. With the last window black like
// the first it adapts instead, and the scan completes with 2399.
TEST_F(Kohonen, NeuronLimitOnTheLastWindow) {
  const int xpos = 20, ypos = 30, linhas = 98, colunas = 94;
  for (bool last_black : {false, true}) {
    SCOPED_TRACE(last_black ? "last window black" : "last window new");
    std::memset(Screen(), 0, kWidth * kHeight);
    int k = 1;
    for (int y = ypos; y <= ypos + linhas; y += 2) {
      for (int x = xpos; x <= xpos + colunas; x += 2, ++k) {
        Window(x, y, {k % 63, (k / 63) % 63, 1 + (k / 3969) % 62, 7});
      }
    }
    Window(xpos, ypos, {0, 0, 0, 0});
    if (last_black) Window(xpos + colunas, ypos + linhas, {0, 0, 0, 0});
    const std::vector<std::uint8_t> before = CopyScreen();
    const TrainingResult ref =
        Reference({.xpos = xpos, .ypos = ypos, .linhas = linhas, .colunas = colunas}, 0.0f, 0.5f);
    RestoreScreen(before);
    const TrainingResult r =
        OnScreen({.xpos = xpos, .ypos = ypos, .linhas = linhas, .colunas = colunas}, 0.0f, 0.5f);
    EXPECT_TRUE(SameResult(ref, r));
    EXPECT_EQ(r.end, last_black ? TrainingEnd::kComplete : TrainingEnd::kOutOfNeurons);
    EXPECT_EQ(r.W.size(), last_black ? 2399u : 2400u);
  }
}

// The largest picture a GIF can declare: a billion windows, nearly all off
// the screen. Both kernels finish it and agree, also where alfa 2 keeps a
// neuron moving through every stretch off the screen (ctest's time limit
// is the hang guard; the benchmark measures it).
TEST_F(Kohonen, LargestDeclaredPictureFinishes) {
  std::mt19937 g(3);
  DrawPicture(g, true);
  const std::vector<std::uint8_t> before = CopyScreen();
  for (float alfa : {0.05f, 2.0f}) {
    SCOPED_TRACE(alfa);
    RestoreScreen(before);
    const TrainingResult a = OnScreen({.xpos = 0, .ypos = 0, .linhas = 65535, .colunas = 65535},
                                      0.1f, alfa, SearchScalar);
    EXPECT_EQ(a.end, TrainingEnd::kComplete);
    if (Avx2Available()) {
      RestoreScreen(before);
      EXPECT_TRUE(SameResult(a, OnScreen({.xpos = 0, .ypos = 0, .linhas = 65535, .colunas = 65535},
                                         0.1f, alfa, SearchAvx2)));
    }
  }
}

}  // namespace
