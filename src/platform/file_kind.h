// What a file handed to a reader is, told by its first bytes and its size,
// so that a reader given a file of another kind says so ("is a PNG
// picture, not a codebook") rather than what its bytes fail.
#ifndef CBGEN_PLATFORM_FILE_KIND_H_
#define CBGEN_PLATFORM_FILE_KIND_H_

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

// "a GIF picture", "a PNG picture", "a JPEG picture", "a PGM picture", "a
// PPM picture", "a BMP picture", "a TIFF picture" (by their signatures),
// "an index stream" (the CBIX magic), "a codebook" (a count N >= 1 in its
// first two bytes, little-endian, and 2 + 20 N bytes in all), or "" when it
// is none of them. `head` is the file's first bytes (8 suffice), `size` all
// of its bytes.
std::string FileKind(std::span<const std::uint8_t> head, std::uint64_t size);
// The same for the file open as `f`, from its first bytes (it is left at
// its start); its size is known only where it has a descriptor of its own
// (a file), so a codebook read from kept bytes is not told.
std::string FileKind(std::FILE* f);

// Whether `path` names a folder (through links); readers refuse one with
// kFolder as the reason.
bool IsFolder(const std::string& path);
inline constexpr char kFolder[] = "is a folder";

#endif  // CBGEN_PLATFORM_FILE_KIND_H_
