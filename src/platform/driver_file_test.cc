/*
 * Feeds text straight to ParseDriverFile and looks modes up with FindDriverMode, so the length
 * limit and name check of ReadDriverFile play no part. Two tests take their text from files under
 * CBGEN_SOURCE_DIR, and the third runs a table of short texts.
 */
#include "platform/driver_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace {

TEST(DriverFileTest, ShippedFileNamesSvga256WithMode2At640x480) {
  // If the file cannot be opened, the text is empty and the parse below fails for want of a driver
  // line.
  std::ifstream in(std::string(CBGEN_SOURCE_DIR) + "/SVGA256.DRV");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  DriverFile file;
  ASSERT_TRUE(ParseDriverFile(text, &file));
  EXPECT_EQ(file.name, "SVGA256");
  const DriverMode* m = FindDriverMode(file, 2);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->width, 640);
  EXPECT_EQ(m->height, 480);
}

// The example the README gives, between its "    driver" line and the
// next blank line, is a file the program takes.
TEST(DriverFileTest, ReadmeExampleParses) {
  std::ifstream in(std::string(CBGEN_SOURCE_DIR) + "/README.md");
  std::string readme((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The leading newline ties the match to the start of a line; start + 1 is then the first
  // character of the indent.
  const size_t start = readme.find("\n    driver SVGA256");
  ASSERT_NE(start, std::string::npos);
  const size_t end = readme.find("\n\n", start + 1);
  std::string example;
  for (size_t at = start + 1; at < end;) {
    // On the last line the newline found is the one at `end`, so `at` becomes end + 1 and the loop
    // stops. A line from 100 with its newline at 118 gives the 14 characters from 104.
    const size_t eol = std::min(readme.find('\n', at), end);
    example += readme.substr(at + 4, eol - at - 4) + "\n";  // without the indent
    at = eol + 1;
  }
  DriverFile file;
  ASSERT_TRUE(ParseDriverFile(example, &file)) << example;
  EXPECT_EQ(file.name, "SVGA256");
  EXPECT_NE(FindDriverMode(file, 2), nullptr);
}

// The refused texts break one rule each. In "mode 2 640 # 480" the comment swallows the height,
// leaving three fields; a driver line alone is accepted.
TEST(DriverFileTest, AcceptsAndRefuses) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {"driver X\nmode 2 640 480\n", true},
      {"# c\n\n  driver\tX  \r\nmode 2 640 480", true},
      {"driver X # the name\r\nmode 2 640 480# a mode\r\n#\r\n", true},
      {"driver X\nmode 2 640 # 480\n", false},
      {"driver X\n", true},
      {"", false},
      {"mode 2 640 480\n", false},
      {"driver X\ndriver Y\n", false},
      {"driver X Y\n", false},
      {"driver X\nmode 2 640\n", false},
      {"driver X\nmode 2 640 480 8\n", false},
      {"driver X\nmode 2 640x 480\n", false},
      {"driver X\nmode 2 0 480\n", false},
      {"driver X\nmode 2 5000 480\n", false},
      {"driver X\nmode 256 640 480\n", false},
      {"driver X\nmode -1 640 480\n", false},
      {"driver X\nmode 2 640 480\nmode 2 800 600\n", false},
      {"driver X\nexecute now\n", false},
  };
  for (const Case& c : cases) {
    DriverFile file;
    EXPECT_EQ(ParseDriverFile(c.text, &file), c.ok) << c.text;
  }
}

}  // namespace
