// The painting half of the pipeline, in-process on a 640 x 480 screen.
#include "screen/paint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "picture/gif_file.h"
#include "platform/dac.h"
#include "platform/graphics.h"
#include "support/headless_screen.h"
#include "support/scratch_dir.h"
#include "support/test_gif.h"

namespace {

// Red falls as green rises, so their sum is 255 in each entry and none can be black, and red alone
// keeps the entries distinct. Ramp(3) gives (255, 0, 0), (254, 1, 37), (253, 2, 74). n may be at
// most 256: entry 256 would wrap round to entry 0's colour.
std::vector<MapColor> Ramp(int n) {  // n distinct colours, none black
  std::vector<MapColor> m;
  for (int i = 0; i < n; ++i) {
    m.push_back({static_cast<std::uint8_t>(255 - i), static_cast<std::uint8_t>(i),
                 static_cast<std::uint8_t>((i * 37) % 256)});
  }
  return m;
}

// A w x h picture, rows top to bottom, whose index at (c, r) is f(c, r).
template <typename F>
TestPicture Picture(int w, int h, int colors_in_map, F f) {
  // Nothing ties the indices of f to colors_in_map. They are only cut to 8 bits, so a test can put
  // an index past the end of the map into the file.
  TestPicture img;
  img.width = w;
  img.height = h;
  img.global_map = Ramp(colors_in_map);
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) img.pixels.push_back(static_cast<std::uint8_t>(f(c, r)));
  return img;
}

// A copy of all 768 bytes, three per register, so that a snapshot taken before a painting keeps
// its values while the painting loads new ones.
std::vector<std::uint8_t> Registers() {
  const std::uint8_t* t = DacTable();
  return std::vector<std::uint8_t>(t, t + 256 * 3);
}

// Bytes given to Paint go through a scratch file to PaintFile, which opens them with giflib;
// PaintAndCompare adds the check against the reference. The paintings of one test share the screen
// and the registers, so a test that paints more than once must clear whatever its next check takes
// to be blank.
class PaintTest : public HeadlessScreenTest {
 protected:
  // Paints the file's bytes. On success, `after` is the record that
  // follows the image data: the trailer once every row has been decoded.
  Status Paint(const std::string& bytes, Painting* p, GifRecordType* after = nullptr) {
    dir_.Write("p.gif", bytes);
    return PaintFile(dir_.File("p.gif"), p, after);
  }
  Status PaintFile(const std::string& path, Painting* p, GifRecordType* after = nullptr) {
    int err = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &err);
    // An open failure is recorded as a test failure and returned as an I/O status, so a test that
    // waits for kDamaged cannot mistake it for a refusal by the painter.
    if (gif == nullptr) {
      ADD_FAILURE() << "open failed: " << err;
      return Status::Io("open failed");
    }
    const Status ok = PaintFirstImage(gif, p);
    // Where the painting stopped reading shows in the next record, which has to be fetched before
    // the file is closed. A read error is turned into UNDEFINED_RECORD_TYPE, so it cannot pass for
    // the trailer.
    if (ok.ok() && after != nullptr && DGifGetRecordType(gif, after) == GIF_ERROR) {
      *after = UNDEFINED_RECORD_TYPE;
    }
    DGifCloseFile(gif, &err);
    return ok;
  }

  // Paints the picture and compares the screen, the registers and the
  // rectangle with the reference built from the whole picture.
  Painting PaintAndCompare(const TestPicture& file_img, TestPicture top_down, Layout layout) {
    // The file may hold its rows in interlace order while the reference needs them top to bottom.
    // Only the flag is carried over, into this function's own copy, so that the reference follows
    // the same layout.
    top_down.interlaced = file_img.interlaced;
    // Has to run before Paint, because Registers() must give the values the painting starts from.
    // The reference is told nothing of the screen, so the framebuffer must be all 0 on entry. 639
    // and 479 are the last column and row.
    const ExpectedScreen want = PaintReference(top_down, 639, 479, Registers());
    Painting p;
    // Starts as something other than the trailer, so a painting that fails cannot pass the check
    // of the record below.
    GifRecordType after = UNDEFINED_RECORD_TYPE;
    EXPECT_TRUE(Paint(EncodeGif(file_img), &p, &after).ok());
    EXPECT_EQ(after, TERMINATE_RECORD_TYPE) << "rows left undecoded";
    EXPECT_EQ(p.layout, layout);
    EXPECT_EQ(p.rect, want.rect);
    const std::uint8_t* fb = GraphFramebuffer();
    for (int k = 0; k < 640 * 480; ++k) {
      // One wrong pixel is enough: without the break a misplaced picture could report up to 307200
      // failures. Offset k = 1000 is reported as (360, 1).
      if (fb[k] != want.pixels[k]) {
        ADD_FAILURE() << "pixel (" << k % 640 << ", " << k / 640 << ") is " << int(fb[k])
                      << ", not " << int(want.pixels[k]);
        break;
      }
    }
    EXPECT_EQ(Registers(), want.dac);
    return p;
  }

  // The first and last screen rows holding anything but 0.
  static std::pair<int, int> PaintedRows() {
    const std::uint8_t* fb = GraphFramebuffer();
    // Both stay -1 on a blank screen, which is how the refusal test recognises that nothing was
    // painted.
    int first = -1, last = -1;
    for (int y = 0; y < 480; ++y) {
      for (int x = 0; x < 640; ++x) {
        // One nonzero pixel settles a row. A pixel painted with 0 looks the same as an unpainted
        // one, so tests that rely on this paint index 1 everywhere.
        if (fb[y * 640 + x] != 0) {
          if (first < 0) first = y;
          last = y;
          break;
        }
      }
    }
    return {first, last};
  }

  ScratchDir dir_;
};

// One picture size with the layout and the top left corner expected for it on the 640 x 480
// screen.
struct LayoutCase {
  const char* name;
  int w, h;
  bool interlaced;
  Layout layout;
  int xpos, ypos;
};

TEST_F(PaintTest, EachSizeGetsItsLayoutAndPlace) {
  // A picture that fits is centred against 639 and 479 with the halves cut: 100 x 50 gives (639 -
  // 100) / 2 = 269 and (479 - 50) / 2 = 214. Sizes one past the screen's in either direction mark
  // where the scaled layout begins; an interlaced file keeps its own layout at every size listed
  // here.
  const LayoutCase cases[] = {
      {"fits", 100, 50, false, Layout::kFits, 269, 214},
      {"screen size", 640, 480, false, Layout::kFits, 0, 0},
      {"one column too wide", 641, 480, false, Layout::kScaled, 0, 0},
      {"one row too tall", 640, 481, false, Layout::kScaled, 0, 0},
      {"1000 x 600", 1000, 600, false, Layout::kScaled, 0, 47},
      {"800 x 600", 800, 600, false, Layout::kScaled, 0, 0},
      {"interlaced, fits", 100, 50, true, Layout::kInterlaced, 269, 214},
      {"interlaced, screen size", 640, 480, true, Layout::kInterlaced, 0, 0},
      {"interlaced, 1000 wide", 1000, 20, true, Layout::kInterlaced, 0, 229},
      {"interlaced, 600 tall", 10, 600, true, Layout::kInterlaced, 314, 0},
      {"interlaced, 9 rows", 3, 9, true, Layout::kInterlaced, 318, 235},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one screen, and the reference assumes a blank one, so pixels left by a
    // larger picture would show up as differences around a smaller one.
    std::fill_n(GraphFramebuffer(), 640 * 480, 0);
    DacResetDefault();
    // Indices 1..200, never 0, varying along rows and columns.
    TestPicture img =
        Picture(c.w, c.h, 256, [](int x, int y) { return 1 + (x * 7 + y * 13) % 200; });
    // The file gets its rows in interlace order when the case asks for it, but the reference is
    // built from the same rows top to bottom.
    const Painting p = PaintAndCompare(c.interlaced ? Interlaced(img) : img, img, c.layout);
    EXPECT_EQ(p.rect.xpos, c.xpos);
    EXPECT_EQ(p.rect.ypos, c.ypos);
    // The rectangle keeps the picture's own size even when less of it is shown: the scaled 1000 x
    // 600 picture still reports 600 rows and 1000 columns.
    EXPECT_EQ(p.rect.linhas, c.h);
    EXPECT_EQ(p.rect.colunas, c.w);
  }
}

TEST_F(PaintTest, ScaledPicturesCoverTheirRowsAndColumns) {
  struct Case {
    int w, h;
    // Screen coordinates, inclusive: the 1000 x 600 picture covers rows 47 to 429 and ends at
    // column 638, so column 639 must stay 0.
    int first_row, last_row, last_col;
  } cases[] = {{1000, 600, 47, 429, 638}, {800, 600, 0, 478, 637}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.w);
    std::fill_n(GraphFramebuffer(), 640 * 480, 0);
    Painting p;
    ASSERT_TRUE(Paint(EncodeGif(Picture(c.w, c.h, 2, [](int, int) { return 1; })), &p).ok());
    EXPECT_EQ(PaintedRows(), std::make_pair(c.first_row, c.last_row));
    // The scaled layout leaves the index itself in the framebuffer, so a painted pixel reads 1 and
    // the column after the last one still reads 0.
    EXPECT_EQ(getpixel(c.last_col, c.first_row), 1u);
    EXPECT_EQ(getpixel(c.last_col + 1, c.first_row), 0u);
  }
}

TEST_F(PaintTest, InterlacedRowsLandInPassOrder) {
  // File row k holds index k + 1.
  TestPicture img = Picture(3, 9, 16, [](int, int y) { return y + 1; });
  // Only the flag is set and the rows are not reordered, since they already stand for the order in
  // the file.
  img.interlaced = true;
  Painting p;
  ASSERT_TRUE(Paint(EncodeGif(img), &p).ok());
  // For 9 rows the passes are 0 and 8, then 4, then 2 and 6, then 1, 3, 5 and 7. File row 2, which
  // holds index 3, must therefore appear at picture row 4.
  const int image_row[] = {0, 8, 4, 2, 6, 1, 3, 5, 7};
  for (int k = 0; k < 9; ++k)
    EXPECT_EQ(getpixel(p.rect.xpos, p.rect.ypos + image_row[k]), unsigned(k + 1));
}

// The interlace order against the passes as a GIF file lists them (from
// rows 0, 4, 2 and 1, every 8th, 8th, 4th and 2nd row), for heights one
// either side of each pass's boundaries.
TEST(InterlaceTest, RowsComeInTheFourPasses) {
  for (int h = 1; h <= 34; ++h) {
    std::vector<int> passes;
    // A pass whose start is not below h adds nothing, which covers the shortest heights. For h = 5
    // the list is 0, 4, 2, 1, 3.
    for (const auto& [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}})
      for (int y = start; y < h; y += step) passes.push_back(y);
    std::vector<int> rows;
    for (int i = 0; i < h; ++i) rows.push_back(InterlacedRow(i, h));
    EXPECT_EQ(rows, passes) << "height " << h;
  }
}

TEST_F(PaintTest, InterlacedLayoutLeavesTheFirstAndLastScreenRows) {
  // Every pixel of the picture is 1, so a blank row 0 or 479 can only come from the layout, not
  // from the picture.
  Painting p;
  ASSERT_TRUE(
      Paint(EncodeGif(Interlaced(Picture(640, 480, 2, [](int, int) { return 1; }))), &p).ok());
  EXPECT_EQ(PaintedRows(), std::make_pair(1, 478));

  // The second picture is only 10 columns wide. Without clearing, the rows painted by the first
  // one would satisfy the check for it.
  std::fill_n(GraphFramebuffer(), 640 * 480, 0);
  GifRecordType after;
  ASSERT_TRUE(
      Paint(EncodeGif(Interlaced(Picture(10, 600, 2, [](int, int) { return 1; }))), &p, &after)
          .ok());
  EXPECT_EQ(PaintedRows(), std::make_pair(1, 478));
  EXPECT_EQ(after, TERMINATE_RECORD_TYPE);  // all 600 rows were decoded
  EXPECT_EQ(p.rect.linhas, 600);
}

TEST_F(PaintTest, WideInterlacedPictureShowsItsMiddleColumns) {
  // Of 1000 columns 640 can be shown, and (1000 - 640) / 2 = 180 are dropped on the left. Screen
  // column 0 shows column 180, index 181, and column 639 shows column 819, index 70. The columns
  // outside 180 to 819 hold 0, so a shift by even one column is noticed.
  Painting p;
  ASSERT_TRUE(
      Paint(EncodeGif(Interlaced(Picture(
                1000, 4, 256, [](int x, int) { return x >= 180 && x <= 819 ? 1 + x % 250 : 0; }))),
            &p)
          .ok());
  for (int x = 0; x < 640; ++x)
    ASSERT_EQ(getpixel(x, p.rect.ypos + 1), unsigned(1 + (x + 180) % 250)) << x;
}

TEST_F(PaintTest, ATwoColourMapLoadsTwoRegisters) {
  const std::vector<std::uint8_t> before = Registers();
  TestPicture img = Picture(4, 4, 2, [](int x, int) { return x % 2; });
  img.global_map = {{255, 128, 4}, {8, 12, 255}};
  Painting p;
  ASSERT_TRUE(Paint(EncodeGif(Interlaced(img)), &p).ok());  // interlaced: no grey ramp over it
  std::vector<std::uint8_t> want = before;
  // Each component loses its two low bits: 255, 128, 4 become 63, 32, 1 and 8, 12, 255 become 2,
  // 3, 63. Registers 2 to 255 must come out as they went in.
  const std::uint8_t loaded[] = {63, 32, 1, 2, 3, 63};
  std::copy(loaded, loaded + 6, want.begin());
  EXPECT_EQ(Registers(), want);
}

TEST_F(PaintTest, FitsLayoutTurnsThePictureGreyAndTheRestOfTheMapKeepsItsColours) {
  // Index 2 past the two-entry map (the file's codes can hold it) gives 0.
  TestPicture img = Picture(3, 1, 2, [](int x, int) { return x; });
  // In the registers' scale entry 0 is 10, 10, 10 and entry 1 is 63, 0, 0. The grey levels are
  // their means, 10 and 63 / 3 = 21, and the framebuffer holds these levels instead of the
  // indices.
  img.global_map = {{40, 40, 40}, {255, 0, 0}};
  Painting p;
  ASSERT_TRUE(Paint(EncodeGif(img), &p).ok());
  EXPECT_EQ(p.layout, Layout::kFits);
  EXPECT_EQ(getpixel(p.rect.xpos, p.rect.ypos), 10u);
  EXPECT_EQ(getpixel(p.rect.xpos + 1, p.rect.ypos), 21u);
  EXPECT_EQ(getpixel(p.rect.xpos + 2, p.rect.ypos), 0u);
  // The background one row below and one column right: level of index 0.
  EXPECT_EQ(getpixel(p.rect.xpos + 3, p.rect.ypos + 1), 10u);
  EXPECT_EQ(getpixel(p.rect.xpos + 4, p.rect.ypos + 1), 0u);
}

TEST_F(PaintTest, WithoutAGlobalMapTheImageOwnMapServes) {
  TestPicture img = Picture(5, 3, 4, [](int x, int) { return x % 4; });
  img.local_map = {{0, 0, 0}, {255, 255, 255}, {255, 0, 0}, {128, 64, 32}};
  // Picture() always fills the global map, so it has to be emptied here to leave the local map as
  // the only one.
  img.global_map.clear();
  PaintAndCompare(img, img, Layout::kFits);
  // Only the screen is cleared. The registers may keep what the first painting loaded, because
  // PaintAndCompare takes a fresh snapshot of them for its reference.
  std::fill_n(GraphFramebuffer(), 640 * 480, 0);
  PaintAndCompare(Interlaced(img), img, Layout::kInterlaced);  // keeps the colours
}

TEST_F(PaintTest, ExtensionsBeforeTheImageAreSkipped) {
  TestPicture img = Picture(7, 5, 8, [](int x, int y) { return (x + y) % 8; });
  img.comment = "made by a test";
  PaintAndCompare(img, img, Layout::kFits);
}

TEST_F(PaintTest, FilesWithoutAReadableImageAreRefused) {
  TestPicture good = Picture(4, 2, 4, [](int x, int) { return x; });
  const std::string bytes = EncodeGif(good);
  const size_t head = 13 + 3 * 4;  // header, screen descriptor, 4-entry map
  // The cuts below count from this offset, 13 + 12 = 25, where the image separator must stand. If
  // the encoder wrote anything between the map and the image, they would damage other fields than
  // their names say.
  ASSERT_EQ(bytes[head], ',');
  // The same file with the global map flag cleared and the map taken out.
  std::string no_map = bytes.substr(0, 13) + bytes.substr(head);
  // The top bit of byte 10 announces the global map. It is cleared together with removing the map,
  // since otherwise the image descriptor would be read as colours.
  no_map[10] = static_cast<char>(no_map[10] & 0x7F);
  TestPicture local = good;
  local.local_map = local.global_map;
  const std::string with_local = EncodeGif(local);
  std::string zero_w = bytes, zero_h = bytes;
  // After the separator come left, top, width and height, two bytes each, so width is at head + 5
  // and height at head + 7. The descriptor takes 10 bytes in all, which puts the code size, or a
  // local map, at head + 10.
  zero_w[head + 5] = zero_w[head + 6] = 0;
  zero_h[head + 7] = zero_h[head + 8] = 0;
  // Each case is damaged in one place and leaves the bytes before it intact. The cut extension
  // announces 5 bytes and holds 2; its literal is in two pieces because "\x05ab" would be read as
  // a single hex escape.
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"trailer right after the map", bytes.substr(0, head) + ";"},
      {"end of file after the map", bytes.substr(0, head)},
      {"a byte that is no record", bytes.substr(0, head) + "x" + bytes.substr(head)},
      {"cut image descriptor", bytes.substr(0, head + 6)},
      {"cut local colour map", with_local.substr(0, head + 10 + 5)},
      {"end of file before the image data", bytes.substr(0, head + 10)},
      {"code size above 8", bytes.substr(0, head + 10) + "\x09" + bytes.substr(head + 11)},
      {"cut extension", bytes.substr(0, head) + "!\xFE\x05"
                                                "ab"},
      {"no colour map at all", no_map},
      {"width 0", zero_w},
      {"height 0", zero_h},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Painting p;
    EXPECT_EQ(Paint(c.bytes, &p).code(), StatusCode::kDamaged);
    // A refusal must come before any nonzero pixel is painted. The screen is not cleared between
    // cases, so one that paints makes the later ones fail too.
    EXPECT_EQ(PaintedRows(), std::make_pair(-1, -1));
  }
}

TEST_F(PaintTest, CutImageDataStillPaintsEveryRowWithWhatWasDecoded) {
  // Map entry i is (4i, 4i, 4i): grey level i, so the screen shows the
  // decoded indices. Indices 1..7 at random: the data does not shrink much.
  TestPicture img = Picture(200, 40, 8, [](int x, int y) {
    // The unsigned product wraps, which is well defined, and scatters the indices the same way on
    // every run. Index 0 is left out so that a 0 on the screen can only be a pixel that was not
    // decoded.
    unsigned s = static_cast<unsigned>(y * 200 + x) * 2654435761u;
    return 1 + (s >> 13) % 7;
  });
  for (int i = 0; i < 8; ++i)
    img.global_map[i] = {std::uint8_t(4 * i), std::uint8_t(4 * i), std::uint8_t(4 * i)};
  const std::string bytes = EncodeGif(img);
  // The corner of the centred picture: both come to 219.
  const int x0 = (639 - 200) / 2, y0 = (479 - 40) / 2;

  // Cut right after the code size that starts the data: every row is
  // painted, all 0.
  std::fill_n(GraphFramebuffer(), 640 * 480, 9);
  Painting p;
  // The prefix is 13 bytes of header, 24 of map, 10 of descriptor and the code size: 48 bytes with
  // no image data. The screen was filled with 9, which is no index of the picture, so a painted 0
  // differs from an untouched pixel.
  ASSERT_TRUE(Paint(bytes.substr(0, 13 + 3 * 8 + 10 + 1), &p).ok());
  for (int y = y0; y < y0 + 40; ++y)
    for (int x = x0; x < x0 + 200; ++x) ASSERT_EQ(getpixel(x, y), 0u) << x << "," << y;
  EXPECT_EQ(getpixel(x0 - 1, y0), 9u);

  // Cut halfway: the rows before the cut are whole, and the row the cut
  // falls in shows its decoded pixels and 0 after them, not the row above.
  ASSERT_TRUE(Paint(bytes.substr(0, bytes.size() / 2), &p).ok());
  // Finds the first row that differs from the source. It must be neither the first row nor past
  // the last, or the cut would not have fallen inside the picture and the check of the broken row
  // would prove nothing.
  int y = 0;
  for (; y < 40; ++y) {
    bool whole = true;
    for (int x = 0; x < 200; ++x)
      whole = whole && getpixel(x0 + x, y0 + y) == img.pixels[y * 200 + x];
    if (!whole) break;
  }
  ASSERT_GT(y, 0);
  ASSERT_LT(y, 40);
  // Skips the decoded pixels of the broken row. From the first mismatch to the row's end each
  // pixel must be 0, which no source pixel is.
  int x = 0;
  while (x < 200 && getpixel(x0 + x, y0 + y) == img.pixels[y * 200 + x]) ++x;
  for (; x < 200; ++x) ASSERT_EQ(getpixel(x0 + x, y0 + y), 0u) << "row " << y << " column " << x;
}

TEST_F(PaintTest, PicturesFromRealEncodersMatchTheirWholeFileReading) {
  if (!HasTool("convert") || !HasTool("gifsicle")) {
    GTEST_SKIP() << "ImageMagick's convert or gifsicle is not installed";
  }
  const struct {
    const char* make;  // writes p.gif in the test's folder
    Layout layout;
    int map_size;
  } cases[] = {
      {"convert netscape: -monochrome p.gif", Layout::kFits, 2},
      {"convert rose: -colors 4 p.gif", Layout::kFits, 4},
      {"convert rose: -colors 8 -interlace GIF p.gif", Layout::kInterlaced, 8},
      {"convert granite: -colors 16 p.gif", Layout::kFits, 16},
      {"convert logo: -resize 1000x600! -colors 32 p.gif", Layout::kScaled, 32},
      {"convert rose: -resize 300% -colors 64 -interlace GIF p.gif", Layout::kInterlaced, 64},
      {"convert logo: -colors 128 p.gif", Layout::kFits, 128},
      {"convert logo: -resize 125% p.gif", Layout::kScaled, 256},
      {"convert rose: -resize 1000x700! q.gif && gifsicle --interlace q.gif -o p.gif",
       Layout::kInterlaced, 256},
      {"convert granite: q.gif && gifsicle --colors 4 -O2 q.gif -o p.gif", Layout::kFits, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.make);
    // A new folder for each case, so a p.gif made for an earlier one cannot be taken for this
    // one's.
    ScratchDir dir;
    ASSERT_EQ(std::system(("cd '" + dir.path() + "' && " + c.make).c_str()), 0);
    TestPicture img;
    ASSERT_TRUE(ReadWholeGif(dir.File("p.gif"), &img));
    // Makes sure the tool wrote a map of the size the case is meant to cover; a tool that chose
    // another size would quietly test something else.
    ASSERT_EQ(static_cast<int>(img.global_map.size()), c.map_size);
    std::fill_n(GraphFramebuffer(), 640 * 480, 0);
    DacResetDefault();
    // The reference comes from the file read as a whole, and is built before the painting so that
    // it starts from the same registers.
    const ExpectedScreen want = PaintReference(img, 639, 479, Registers());
    Painting p;
    GifRecordType after = UNDEFINED_RECORD_TYPE;
    ASSERT_TRUE(PaintFile(dir.File("p.gif"), &p, &after).ok());
    EXPECT_EQ(after, TERMINATE_RECORD_TYPE);
    EXPECT_EQ(p.layout, c.layout);
    EXPECT_EQ(p.rect, want.rect);
    EXPECT_TRUE(std::equal(want.pixels.begin(), want.pixels.end(), GraphFramebuffer()));
    EXPECT_EQ(Registers(), want.dac);
  }
}

TEST_F(PaintTest, AHugeDeclaredHeightOnATinyFileIsDecodedRowByRow) {
  // 3 x 65535 declared, a handful of data bytes: every row is tried.
  std::string bytes("GIF89a\x03\x00\x01\x00\x80\x00\x00", 13);
  bytes += std::string("\x00\x00\x00\xFF\xFF\xFF", 6);
  bytes += std::string(",\x00\x00\x00\x00\x03\x00\xFF\xFF\x00", 10);
  bytes += std::string("\x02\x02\x44\x01\x00;", 6);
  Painting p;
  // Data that runs out early does not make the painting fail, and the rectangle below still
  // reports the declared height.
  ASSERT_TRUE(Paint(bytes, &p).ok());
  EXPECT_EQ(p.layout, Layout::kScaled);
  EXPECT_EQ(p.rect.linhas, 65535);
  EXPECT_EQ(p.rect.colunas, 3);
}

// A painting a row at a time, its rows decoded on a thread ahead, leaves
// PaintFirstImage's screen and registers; and every row it says is final
// already holds what it holds at the end.
TEST_F(PaintTest, RowByRowPaintingIsTheWholePaintingRowForRow) {
  const struct {
    const char* name;
    TestPicture img;
    Layout layout;
  } cases[] = {
      {"fits", Picture(301, 221, 256, [](int c, int r) { return (c * 7 + r * 13) % 256; }),
       Layout::kFits},
      {"fits, odd", Picture(17, 9, 16, [](int c, int r) { return (c + 3 * r) % 16; }),
       Layout::kFits},
      {"scaled", Picture(1000, 700, 64, [](int c, int r) { return (c / 3 + r / 5) % 64; }),
       Layout::kScaled},
      {"interlaced", Interlaced(Picture(120, 90, 32, [](int c, int r) { return (c ^ r) % 32; })),
       Layout::kInterlaced},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dir_.Write("p.gif", EncodeGif(c.img));
    std::fill_n(GraphFramebuffer(), 640 * 480, 0);
    DacResetDefault();
    Painting whole;
    ASSERT_TRUE(PaintFile(dir_.File("p.gif"), &whole).ok());
    // Copied out, since the same framebuffer is cleared and painted again for the comparison.
    const std::vector<std::uint8_t> screen(GraphFramebuffer(), GraphFramebuffer() + 640 * 480);
    const std::vector<std::uint8_t> registers = Registers();

    std::fill_n(GraphFramebuffer(), 640 * 480, 0);
    DacResetDefault();
    int err = 0;
    GifFileType* gif = DGifOpenFileName(dir_.File("p.gif").c_str(), &err);
    ASSERT_NE(gif, nullptr);
    {
      // Lives in an inner scope so that it is destroyed before the file is closed: its rows are
      // decoded on another thread, which reads from gif.
      RowPainter painter;
      Painting p;
      ASSERT_TRUE(painter.Begin(gif, &p, /*ahead=*/true).ok());
      EXPECT_EQ(p.rect, whole.rect);
      EXPECT_EQ(p.layout, c.layout);
      // Starts at -1, which asks for no row and checks none, then goes on through 6, 13 and so on
      // to 475. Rows 476 to 479 are left for Finish() to complete.
      for (long long y = -1; y < 480; y += 7) {
        painter.Through(y);
        for (long long row = 0; row <= y; ++row) {
          // Compares the full width of the screen, so the columns beside the picture have to be
          // final as well.
          ASSERT_EQ(std::memcmp(GraphFramebuffer() + row * 640, screen.data() + row * 640, 640), 0)
              << "row " << row << " was said to be final after Through(" << y << ")";
        }
      }
      painter.Finish();
    }
    DGifCloseFile(gif, &err);
    EXPECT_TRUE(std::equal(screen.begin(), screen.end(), GraphFramebuffer()));
    EXPECT_EQ(Registers(), registers);
  }
}

}  // namespace
