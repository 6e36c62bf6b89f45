// The platform layer's screen in a real window on an X server: what a
// person sees is the framebuffer through the colour registers, at exact
// colours, and a register load shows with no pixel rewritten.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/backend.h"
#include "platform/dac.h"
#include "platform/graphics.h"
#include "support/mode2_screen.h"
#include "window/x_display.h"

namespace {

using Palette = std::array<std::uint8_t, 256 * 3>;
using Clock = std::chrono::steady_clock;

TEST(ColourScaleTest, SixBitComponentsShowAtTheseEightBitLevels) {
  // The hand-written pairs pin the rule apart from any table: 50 is 110010 in binary, which
  // shifted left by two gives 200, and its top two bits add 3, making 203.
  const std::pair<int, int> cases[] = {{0, 0},    {1, 4},    {13, 52},  {16, 65},  {21, 85},
                                       {32, 130}, {42, 170}, {50, 203}, {62, 251}, {63, 255}};
  for (auto [six, eight] : cases) {
    EXPECT_EQ(DacTo8Bit(static_cast<std::uint8_t>(six)), eight) << six;
  }
  // Ties DacTo8Bit to the table that ShotMismatches takes its expected colours from, so both must
  // agree on all 64 levels.
  for (int v = 0; v < 64; ++v)
    EXPECT_EQ(DacTo8Bit(static_cast<std::uint8_t>(v)), kEightBit[v]) << v;
}

TEST(WindowScaleTest, WholeFactorWithinTwoThirdsOfTheDisplay) {
  // The smaller axis decides, rounded down and never below 1. For 2560 x 1440 two thirds is 1706 x
  // 960, which holds 640 x 480 twice; at height 1400 only 933 lines are left and the factor drops
  // to 1.
  struct Case {
    int w, h, result;
  } cases[] = {{800, 600, 1},   {1920, 1080, 1}, {2560, 1400, 1}, {2560, 1440, 2},
               {2000, 1500, 2}, {3840, 2160, 3}, {5120, 2880, 4}, {320, 200, 1}};
  for (const Case& c : cases) EXPECT_EQ(WindowScale(640, 480, c.w, c.h), c.result) << c.w;
}

// Two palettes in which every register differs from every other, and
// every register of one from the same register of the other.
Palette PaletteA() {
  Palette p{};
  // Red takes the low six bits of the index and green the high six, so those two alone tell any
  // two registers apart. Register 200 becomes 8, 50, 59; all components stay within 0..63.
  for (int i = 0; i < 256; ++i) {
    p[3 * i] = static_cast<std::uint8_t>(i & 63);
    p[3 * i + 1] = static_cast<std::uint8_t>(i >> 2);
    p[3 * i + 2] = static_cast<std::uint8_t>((7 * i + 3) & 63);
  }
  return p;
}
// Takes palette A in reverse order. As 255 is odd, i never equals 255 - i, so no register keeps
// its colour: register 0 goes from 0, 0, 3 to 63, 63, 60.
Palette PaletteB() {
  Palette a = PaletteA(), p{};
  for (int i = 0; i < 256; ++i)
    for (int c = 0; c < 3; ++c) p[3 * i + c] = a[3 * (255 - i) + c];
  return p;
}

// 16 x 16 blocks of 40 x 30 pixels, block (bx, by) holding index bx + 16 by.
int PatternIndex(int x, int y) { return x / 40 + 16 * (y / 30); }

// One server serves a whole suite, while each test opens its own screen and window on it. A
// derived suite has to call StartServer from its SetUpTestSuite, since SetUp uses server_ without
// a null check. Both suites share the one static pointer, which works because the first suite's
// teardown clears it before the next suite starts.
class ScreenFixture : public ::testing::Test {
 protected:
  static void StartServer(int width, int height) { server_ = new XvfbServer(width, height); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    // A skip here still runs TearDown, so the calls made there must stand having no screen open.
    if (!server_->ok()) GTEST_SKIP() << server_->why();
    // The environment has to be in place before the screen starts, as that is when the window is
    // opened. With WAYLAND_DISPLAY left set, the window could go to a desktop session instead of
    // this server.
    setenv("DISPLAY", server_->display().c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    ASSERT_TRUE(StartMode2Screen(CBGEN_BINARY_DIR));
    window_ = WaitForWindow(server_->display(), "cbgen", 10000);
    ASSERT_NE(window_.id, 0u) << "no window titled cbgen";
  }
  void TearDown() override {
    closegraph();
    GraphForgetDrivers();
    unsetenv("DISPLAY");
  }

  static void Paint() {
    for (int y = 0; y < 480; ++y)
      for (int x = 0; x < 640; ++x) putpixel(x, y, PatternIndex(x, y));
  }

  // Pixels of the window that do not show `palette` through the pattern,
  // at `scale` screen pixels per framebuffer pixel; "" when all do.
  static std::string Mismatches(const Shot& shot, const Palette& palette, int scale) {
    // Built once, on the first call, from the same PatternIndex that Paint uses, so the expected
    // indices cannot drift from the painted ones.
    static const std::vector<std::uint8_t> pattern = [] {
      std::vector<std::uint8_t> p(640 * 480);
      for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x)
          p[y * 640 + x] = static_cast<std::uint8_t>(PatternIndex(x, y));
      return p;
    }();
    return ShotMismatches(shot, pattern.data(), 640, 480, palette.data(), scale);
  }

  // Goes on reading pixels, as a run does, until the window shows
  // `palette` through the pattern (at most 5 s); the last mismatch or "".
  std::string WaitUntilShown(const Palette& palette, int scale) {
    std::string why;
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    // Each round reads pixels for 40 ms and then compares a fresh grab, so at least one comparison
    // is made. The deadline is looked at only between rounds, and the last round may run past it.
    do {
      const auto until = Clock::now() + std::chrono::milliseconds(40);
      unsigned sum = 0;
      while (Clock::now() < until) sum += getpixel(sum & 7, 0);
      why = Mismatches(GrabWindow(server_->display(), window_), palette, scale);
    } while (!why.empty() && Clock::now() < deadline);
    return why;
  }

  static inline XvfbServer* server_ = nullptr;
  XWindowInfo window_;
};

class WindowScreenTest : public ScreenFixture {
 protected:
  // Two thirds of 800 x 600 is smaller than 640 x 480, so the factor stays at its floor of 1 and
  // one screen pixel stands for one framebuffer pixel.
  static void SetUpTestSuite() { StartServer(800, 600); }
};

TEST_F(WindowScreenTest, ShowsTheFramebufferThroughTheRegistersAndTheirLoads) {
  EXPECT_EQ(window_.width, 640);
  EXPECT_EQ(window_.height, 480);
  Paint();
  const Palette a = PaletteA(), b = PaletteB();
  DacSetBlock(0, 256, a.data());
  EXPECT_EQ(WaitUntilShown(a, 1), "");

  // The copy has to be taken before the second load. Since B changes all 256 registers, a window
  // still showing A would be wrong in every pixel.
  const std::vector<std::uint8_t> before(GraphFramebuffer(), GraphFramebuffer() + 640 * 480);
  DacSetBlock(0, 256, b.data());
  EXPECT_EQ(WaitUntilShown(b, 1), "");
  EXPECT_TRUE(std::equal(before.begin(), before.end(), GraphFramebuffer()))
      << "a register load changed pixels";
}

TEST_F(WindowScreenTest, ClosegraphClosesTheWindow) {
  Paint();
  closegraph();
  // Looks once, without waiting: the window must be gone from the server by the time closegraph
  // returns. TearDown then calls closegraph a second time.
  EXPECT_EQ(FindWindow(server_->display(), "cbgen").id, 0u) << "window still open";
}

class LargeScreenTest : public ScreenFixture {
 protected:
  // Two thirds of 2000 x 1500 is 1333 x 1000, room for 640 x 480 twice on both axes, hence the
  // 1280 x 960 window.
  static void SetUpTestSuite() { StartServer(2000, 1500); }
};

TEST_F(LargeScreenTest, WindowIsScaledByAWholeFactorAndTheFramebufferStays640x480) {
  EXPECT_EQ(window_.width, 1280);
  EXPECT_EQ(window_.height, 960);
  EXPECT_EQ(getmaxx(), 639);
  EXPECT_EQ(getmaxy(), 479);
  Paint();
  const Palette a = PaletteA();
  DacSetBlock(0, 256, a.data());
  EXPECT_EQ(WaitUntilShown(a, 2), "");
}

// What a call writes to standard error (file descriptor 2).
template <typename F>
std::string StandardErrorOf(F&& f) {
  // Flushing first keeps text buffered before the call out of the capture; the flush after f()
  // gets its own text into the file before descriptor 2 is put back.
  std::fflush(stderr);
  char name[] = "/tmp/cbgen-stderr-XXXXXX";
  int tmp = mkstemp(name);
  int saved = dup(2);
  dup2(tmp, 2);
  f();
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::string text;
  char buf[4096];
  // Descriptor 2 was a duplicate of tmp and shared its file offset, which now stands after the
  // text written, so reading needs a rewind.
  lseek(tmp, 0, SEEK_SET);
  for (ssize_t n; (n = read(tmp, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  close(tmp);
  unlink(name);
  return text;
}

// Most of these cases need no server at all: none is skipped for the lack
// of one.
class BackendChoiceTest : public XvfbTest {
 protected:
  void SetUp() override {}
};

TEST_F(BackendChoiceTest, WindowOnlyWhereADisplayShowsItAndNeverAWordOnStandardError) {
  if (!server_->ok()) GTEST_SKIP() << server_->why();
  const std::string live = server_->display();
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, std::string>> env;  // "" value: unset
    bool window;
  } cases[] = {
      {"no display named", {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}, false},
      {"X server not there", {{"DISPLAY", ":4711"}, {"WAYLAND_DISPLAY", ""}}, false},
      {"Wayland name without XDG_RUNTIME_DIR",
       {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_RUNTIME_DIR", ""}},
       false},
      {"Wayland socket not there",
       {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", "cbgen-none"}, {"XDG_RUNTIME_DIR", "/tmp"}},
       false},
      {"SDL told to draw off screen",
       {{"DISPLAY", live}, {"WAYLAND_DISPLAY", ""}, {"SDL_VIDEODRIVER", "offscreen"}},
       false},
      {"SDL told to use its dummy",
       {{"DISPLAY", live}, {"WAYLAND_DISPLAY", ""}, {"SDL_VIDEODRIVER", "dummy"}},
       false},
      {"live X server", {{"DISPLAY", live}, {"WAYLAND_DISPLAY", ""}}, true},
  };
  // Clearing and restoring both go through this list, so a variable used by a case must be named
  // here or it leaks into later cases.
  const char* names[] = {"DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "SDL_VIDEODRIVER"};
  std::vector<std::pair<std::string, std::string>> saved;
  for (const char* n : names) {
    if (const char* v = std::getenv(n)) saved.emplace_back(n, v);
  }
  for (const Case& c : cases) {
    for (const char* n : names) unsetenv(n);
    for (const auto& [name, value] : c.env)
      if (!value.empty()) setenv(name, value.c_str(), 1);
    bool opened = false;
    const std::string err = StandardErrorOf([&] {
      // The backend is destroyed inside the lambda, so anything its closing prints is captured too
      // and no window outlives its case.
      std::unique_ptr<DisplayBackend> b = OpenWindowBackend(640, 480);
      opened = b != nullptr;
    });
    EXPECT_EQ(opened, c.window) << c.what;
    EXPECT_EQ(err, "") << c.what;
  }
  // Variables that were unset at the start are not in saved; clearing all four first leaves those
  // unset again.
  for (const char* n : names) unsetenv(n);
  for (const auto& [name, value] : saved) setenv(name.c_str(), value.c_str(), 1);
}

}  // namespace
