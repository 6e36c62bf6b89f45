/*
 * Checks the kinds on literal heads paired with claimed sizes, with no file opened, and the folder
 * test on real entries in a scratch folder.
 */
#include "platform/file_kind.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "support/scratch_dir.h"

namespace {

TEST(FileKindTest, NamesTheKindsByTheirFirstBytes) {
  const struct {
    // A std::string given its length where the bytes include a NUL, since a bare literal would end
    // there.
    std::string head;
    // Claimed, not measured from the head. "BM" read little-endian is 0x4D42 = 19778, so a size of
    // 2 + 20 * 19778 = 395562 makes a codebook, while 100 leaves a BMP picture.
    std::uint64_t size;
    const char* kind;
  } cases[] = {
      {"GIF89a", 100, "a GIF picture"},
      {"GIF87a", 100, "a GIF picture"},
      {"\x89PNG\r\n\x1a\n", 100, "a PNG picture"},
      {"\x89PNG\r\n\x1a", 100, ""},  // cut before its signature ends
      {"\xFF\xD8\xFF\xE0", 100, "a JPEG picture"},
      {"CBIX\x01", 100, "an index stream"},
      {"P5\n", 100, "a PGM picture"},
      {"P2 ", 100, "a PGM picture"},
      {"P6\n", 100, "a PPM picture"},
      {"P5x", 100, ""},
      {std::string("P5\0", 3), 100, ""},
      {"BM", 100, "a BMP picture"},
      {std::string("II*\0", 4), 100, "a TIFF picture"},
      {std::string("MM\0*", 4), 100, "a TIFF picture"},
      // A codebook: its count says its size, one neuron either side.
      {std::string("\x01\x00", 2), 22, "a codebook"},
      {std::string("\x01\x00", 2), 21, ""},
      {std::string("\x01\x00", 2), 23, ""},
      {std::string("\x00\x00", 2), 2, ""},
      {std::string("\xff\xff", 2), 2 + 20 * 65535, "a codebook"},
      // A count that spells a weak signature is a codebook first.
      {"BM", 2 + 20 * 0x4D42, "a codebook"},
      {"", 0, ""},
      {"x", 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(c.head.data());
    EXPECT_EQ(FileKind({bytes, c.head.size()}, c.size), c.kind);
  }
}

// stat follows the link to its folder; a plain file and a path that does not exist both give
// false.
TEST(FileKindTest, AFolderIsAFolderThroughALink) {
  ScratchDir dir(/*with_driver=*/false);
  dir.Write("file", "x");
  ASSERT_EQ(symlink(dir.path().c_str(), dir.File("link").c_str()), 0);
  EXPECT_TRUE(IsFolder(dir.path()));
  EXPECT_TRUE(IsFolder(dir.File("link")));
  EXPECT_FALSE(IsFolder(dir.File("file")));
  EXPECT_FALSE(IsFolder(dir.File("none")));
}

}  // namespace
