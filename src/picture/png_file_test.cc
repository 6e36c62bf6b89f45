#include "picture/png_file.h"

#include <gtest/gtest.h>

#include <string>

#include "support/scratch_dir.h"

namespace {

TEST(IndexMapTest, RoundTripAndSizeChecks) {
  ScratchDir dir(false);
  IndexMap map;
  map.width = 3;
  map.height = 2;
  map.index = {0, 1, 65535, 7, 300, 2};
  map.picture_width = 5;
  map.picture_height = 4;
  std::string error;
  ASSERT_TRUE(WriteIndexMap(dir.File("m.png"), map, &error)) << error;
  IndexMap back;
  ASSERT_TRUE(ReadIndexMap(dir.File("m.png"), &back, &error)) << error;
  EXPECT_EQ(back.index, map.index);
  EXPECT_EQ(back.picture_width, 5);
  EXPECT_EQ(back.picture_height, 4);
  map.picture_width = 7;  // 4 blocks across, not 3
  ASSERT_TRUE(WriteIndexMap(dir.File("bad.png"), map, &error));
  EXPECT_FALSE(ReadIndexMap(dir.File("bad.png"), &back, &error));
  EXPECT_EQ(error, "holds 3 x 2 blocks, not the 4 x 2 of a 7 4 picture");
  EXPECT_FALSE(WriteIndexMap(dir.File("no/such/folder.png"), map, &error));
}

}  // namespace
