/*
 * Drives the graphics kernel without a window, from driver registration through start-up to
 * pixels, row images and colour registers. The kernel's screen and driver table are shared by the
 * whole process, so the fixture clears the table before each test and closes the screen after it.
 * Drawing tests call Start first, while those of registration and driver files call initgraph
 * themselves and then read graphresult. Stray writes are looked for by comparing the sum of the
 * framebuffer before and after.
 */
#include "platform/graphics.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <numeric>
#include <string>
#include <vector>

#include "platform/dac.h"
#include "platform/graphics_internal.h"
#include "support/scratch_dir.h"

namespace {

// Which detect callbacks ran, in order. It is global because the kernel takes plain function
// pointers, which carry no state; SetUp empties it.
std::vector<int> calls;
int DetectAbsent() {
  calls.push_back(0);
  return -1;
}
int DetectMode2() {
  calls.push_back(1);
  return 2;
}
int DetectMode3() {
  calls.push_back(2);
  return 3;
}
// Claims a mode that the driver files written here do not list, to reach kGraphModeNotListed.
int DetectMode7() { return 7; }

class GraphicsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With no display named, initgraph opens no window and the screen lives in memory alone.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    GraphForgetDrivers();
    calls.clear();
  }
  void TearDown() override {
    // Harmless when the test never started graphics or closed them itself.
    closegraph();
    GraphForgetDrivers();
  }
  // Starts "SVGA256" in mode 2 from the shipped driver file.
  void Start() {
    installuserdriver("SVGA256", DetectMode2);
    // A driver of 0 asks for detection; another value would end in kGraphNoDriver. The mode starts
    // at -1 so that reading 2 afterwards shows initgraph wrote it.
    int gd = 0, gm = -1;
    initgraph(&gd, &gm, CBGEN_SOURCE_DIR);
    ASSERT_EQ(graphresult(), kGraphOk);
    ASSERT_EQ(gm, 2);
  }
  // Needs graphics up in mode 2: the length is fixed at 640 * 480, and the framebuffer is null
  // when the screen is closed.
  static long Sum() {
    const std::uint8_t* fb = GraphFramebuffer();
    return std::accumulate(fb, fb + 640 * 480, 0L);
  }
};

TEST_F(GraphicsTest, Mode2IsA640x480ScreenOfIndexZero) {
  Start();
  EXPECT_EQ(getmaxx(), 639);
  EXPECT_EQ(getmaxy(), 479);
  EXPECT_EQ(Sum(), 0);
  EXPECT_EQ(graphresult(), kGraphOk);
}

TEST_F(GraphicsTest, DetectCallbacksRunInOrderAndTheFirstClaimWins) {
  installuserdriver("ABSENT", DetectAbsent);
  installuserdriver("SVGA256", DetectMode2);
  installuserdriver("OTHER", DetectMode3);
  int gd = 0, gm = -1;
  initgraph(&gd, &gm, CBGEN_SOURCE_DIR);
  EXPECT_EQ(graphresult(), kGraphOk);
  // DetectMode3 would have added a 2; its absence shows that detection stopped at the first claim.
  EXPECT_EQ(calls, (std::vector<int>{0, 1}));
  EXPECT_EQ(gm, 2);
  EXPECT_EQ(getmaxx(), 639);
}

// A driver that cannot be registered says why, and takes no place.
TEST_F(GraphicsTest, RegistrationFailuresSayWhy) {
  // Sixteen characters need 17 bytes with the NUL, one more than the kernel's name field. The loop
  // below still starts at number 0, so the refused name took no place.
  EXPECT_EQ(installuserdriver("A_NAME_OF_16_CHR", DetectMode2), kGraphInvalidDriverName);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(installuserdriver("ABSENT", DetectAbsent), i);
  EXPECT_EQ(installuserdriver("SVGA256", DetectMode2), kGraphTooManyDrivers);
  int gd = 0, gm = 0;
  initgraph(&gd, &gm, CBGEN_SOURCE_DIR);
  EXPECT_EQ(graphresult(), kGraphNoDriver) << "the eleventh was not registered";
}

TEST_F(GraphicsTest, GraphresultIsClearedByReading) {
  int gd = 0, gm = 0;
  initgraph(&gd, &gm, CBGEN_SOURCE_DIR);  // nothing registered
  EXPECT_EQ(graphresult(), kGraphNoDriver);
  EXPECT_EQ(graphresult(), kGraphOk);
}

TEST_F(GraphicsTest, EachStartUpFaultHasItsOwnCode) {
  // Begins with the same 30 bytes as the good case, then 4096 more bring it to 4126, past the
  // limit.
  const std::string long_file = "driver SVGA256\nmode 2 640 480\n" + std::string(4096, '#');
  struct Case {
    const char* name;
    std::string drv;  // "-": no driver file at all; "/dev/zero": a link to it
    int (*detect)();
    int expected;
  } cases[] = {
      {"missing file", "-", DetectMode2, kGraphDriverFileMissing},
      {"a link to /dev/zero", "/dev/zero", DetectMode2, kGraphDriverFileInvalid},
      {"longer than 4096 bytes", long_file, DetectMode2, kGraphDriverFileInvalid},
      {"mode 2 not 640 x 480", "driver SVGA256\nmode 2 1 1\n", DetectMode2,
       kGraphDriverFileInvalid},
      {"mode 2 4096 x 4096", "driver SVGA256\nmode 2 4096 4096\n", DetectMode2,
       kGraphDriverFileInvalid},
      {"not parseable", "driver SVGA256\nmode two 640 480\n", DetectMode2, kGraphDriverFileInvalid},
      {"another driver", "driver OTHER256\nmode 2 640 480\n", DetectMode2, kGraphDriverFileInvalid},
      {"empty file", "", DetectMode2, kGraphDriverFileInvalid},
      {"mode not listed", "driver SVGA256\nmode 2 640 480\n", DetectMode7, kGraphModeNotListed},
      {"good", "driver SVGA256\nmode 2 640 480\n", DetectMode2, kGraphOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir(/*with_driver=*/false);
    if (c.drv == "/dev/zero") {
      ASSERT_EQ(symlink("/dev/zero", dir.File("SVGA256.DRV").c_str()), 0);
    } else if (c.drv != "-") {
      // An empty text still creates the file, so it counts as invalid rather than missing.
      dir.Write("SVGA256.DRV", c.drv);
    }
    GraphForgetDrivers();
    installuserdriver("SVGA256", c.detect);
    int gd = 0, gm = 0;
    // A folder given by name is the one place looked in, so the missing-file case cannot be served
    // from elsewhere.
    initgraph(&gd, &gm, dir.path().c_str());
    EXPECT_EQ(graphresult(), c.expected);
    // A failed start leaves the screen down, which shows as a null framebuffer.
    EXPECT_EQ(GraphFramebuffer() != nullptr, c.expected == kGraphOk);
    closegraph();
  }
}

// With the driver path "" the current folder is read; only when it holds
// no driver file at all, the one beside the program's binary; only when
// that folder holds none either, the installed one.
TEST_F(GraphicsTest, TheFileBesideTheProgramThenTheInstalledOneServeWhereTheFolderHasNone) {
  // `small` is refused because its mode 2 is not 640 x 480, so kGraphOk in a case that has both
  // texts proves that `good` was the one read.
  const std::string good = "driver SVGA256\nmode 2 640 480\n",
                    small = "driver SVGA256\nmode 2 1 1\n";
  const struct {
    const char* name;
    const char* here;       // null: none; "->": a link to nowhere
    const char* beside;     // beside the binary; null: none
    const char* installed;  // null: none
    int expected;
  } cases[] = {
      {"here only", good.c_str(), nullptr, nullptr, kGraphOk},
      {"beside the binary only", nullptr, good.c_str(), nullptr, kGraphOk},
      {"installed only", nullptr, nullptr, good.c_str(), kGraphOk},
      {"here first", good.c_str(), small.c_str(), small.c_str(), kGraphOk},
      {"beside the binary before the installed one", nullptr, good.c_str(), small.c_str(),
       kGraphOk},
      {"an invalid one beside the binary is not replaced", nullptr, small.c_str(), good.c_str(),
       kGraphDriverFileInvalid},
      {"an invalid one here is not replaced", "driver OTHER\n", good.c_str(), good.c_str(),
       kGraphDriverFileInvalid},
      {"a link to nowhere here is not replaced", "->", good.c_str(), good.c_str(),
       kGraphDriverFileMissing},
      {"none", nullptr, nullptr, nullptr, kGraphDriverFileMissing},
  };
  char old_cwd[4096];
  ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir here(/*with_driver=*/false), beside(/*with_driver=*/false),
        installed(/*with_driver=*/false);
    if (c.here != nullptr && std::string(c.here) == "->") {
      // The kernel looks for the file with lstat, which sees the link itself, so the search stops
      // here; opening it then fails and the file is reported missing.
      ASSERT_EQ(symlink("/nonexistent/SVGA256.DRV", here.File("SVGA256.DRV").c_str()), 0);
    } else if (c.here != nullptr) {
      here.Write("SVGA256.DRV", c.here);
    }
    if (c.beside != nullptr) beside.Write("SVGA256.DRV", c.beside);
    if (c.installed != nullptr) installed.Write("SVGA256.DRV", c.installed);
    GraphSetProgramDir(beside.path().c_str());
    GraphSetInstalledDriverDir(installed.path().c_str());
    ASSERT_EQ(chdir(here.path().c_str()), 0);
    GraphForgetDrivers();
    installuserdriver("SVGA256", DetectMode2);
    int gd = 0, gm = 0;
    initgraph(&gd, &gm, "");
    EXPECT_EQ(graphresult(), c.expected);
    if (c.expected == kGraphOk) {
      EXPECT_EQ(getmaxx(), 639);
    }
    closegraph();
    // The current folder belongs to the whole process, so it is put back before the scratch
    // folders go out of scope.
    ASSERT_EQ(chdir(old_cwd), 0);
    // The setters keep the bare pointer and copy nothing, so both are reset while the ScratchDir
    // objects still live.
    GraphSetInstalledDriverDir("");
    GraphSetProgramDir(nullptr);
  }
}

TEST_F(GraphicsTest, PixelsOffTheScreenReadZeroAndCannotBeWritten) {
  Start();
  putpixel(0, 0, 7);
  putpixel(639, 479, 300);  // taken modulo 256
  EXPECT_EQ(getpixel(0, 0), 7u);
  EXPECT_EQ(getpixel(639, 479), 44u);
  const long before = Sum();
  // Each of the first four points is one step past an edge. Without the check on x, (640, 0) would
  // have index 0 * 640 + 640, the pixel at (0, 1), and the sum would show it.
  for (auto [x, y] : {std::pair{-1, 0}, {0, -1}, {640, 0}, {0, 480}, {100000, 100000}}) {
    putpixel(x, y, 9);
    EXPECT_EQ(getpixel(x, y), 0u) << x << "," << y;
  }
  EXPECT_EQ(Sum(), before);
}

TEST_F(GraphicsTest, RowImageHeaderIsWidthAndHeightMinusOneLittleEndian) {
  Start();
  // The 4-byte header and 640 * 1 pixels.
  EXPECT_EQ(imagesize(0, 0, 639, 0), 644u);
  EXPECT_EQ(imagesize(0, 0, 0, 0), 5u);
  std::vector<std::uint8_t> buf(imagesize(0, 0, 639, 0));
  getimage(0, 0, 639, 0, buf.data());
  // Width less one is 639 = 0x027F, low byte first; the height of 1 is stored as 0.
  EXPECT_EQ(buf[0], 0x7F);
  EXPECT_EQ(buf[1], 0x02);
  EXPECT_EQ(buf[2], 0);
  EXPECT_EQ(buf[3], 0);
}

TEST_F(GraphicsTest, PutimageDrawsOnlyThePartOfARowOnTheScreen) {
  Start();
  std::vector<std::uint8_t> row(imagesize(0, 0, 9, 0));
  // Fills in the header for a 10 x 1 image; its blank pixels are then replaced by 1 to 10, so each
  // value tells its column.
  getimage(0, 0, 9, 0, row.data());
  for (int i = 0; i < 10; ++i) row[4 + i] = static_cast<std::uint8_t>(i + 1);

  putimage(-3, 5, row.data(), 0);  // columns 0..6 show pixels 4..10
  for (int x = 0; x < 7; ++x) EXPECT_EQ(getpixel(x, 5), unsigned(x + 4));
  EXPECT_EQ(getpixel(7, 5), 0u);

  putimage(635, 6, row.data(), 0);  // columns 635..639 show pixels 1..5
  for (int x = 635; x < 640; ++x) EXPECT_EQ(getpixel(x, 6), unsigned(x - 634));
  EXPECT_EQ(getpixel(634, 6), 0u);

  const long before = Sum();
  // Wholly off the screen, by one row or column on each side: below, above, right and left. At -10
  // the first visible column would be 10, which is already the width, so nothing is drawn.
  putimage(0, 480, row.data(), 0);
  putimage(0, -1, row.data(), 0);
  putimage(640, 0, row.data(), 0);
  putimage(-10, 0, row.data(), 0);
  EXPECT_EQ(Sum(), before);
}

TEST_F(GraphicsTest, ColourLoadChangesWhatIsShownButNoPixel) {
  Start();
  std::uint8_t rgb[3];
  DacGet(15, rgb);
  EXPECT_EQ(rgb[0], 63);  // default palette: 15 is white
  putpixel(10, 10, 1);
  putpixel(11, 10, 2);
  const std::uint8_t table[] = {1, 2, 3, 4, 5, 6};
  std::uint8_t before2[3];
  DacGet(2, before2);
  // Loads two registers, 0 and 1, from the six bytes; register 2 is compared with its earlier
  // value to show that the load stopped there.
  DacSetBlock(0, 2, table);
  DacGet(0, rgb);
  EXPECT_EQ((std::vector<int>{rgb[0], rgb[1], rgb[2]}), (std::vector<int>{1, 2, 3}));
  DacGet(1, rgb);
  EXPECT_EQ((std::vector<int>{rgb[0], rgb[1], rgb[2]}), (std::vector<int>{4, 5, 6}));
  DacGet(2, rgb);
  EXPECT_EQ((std::vector<int>{rgb[0], rgb[1], rgb[2]}),
            (std::vector<int>{before2[0], before2[1], before2[2]}));
  EXPECT_EQ(getpixel(10, 10), 1u);
  EXPECT_EQ(getpixel(11, 10), 2u);
  // The two pixels drawn give 1 + 2, so every other pixel is still 0.
  EXPECT_EQ(Sum(), 3);
}

}  // namespace
