/*
 * Matches a file's opening bytes and size against known kinds and returns at the first match, so
 * the order of the tests decides between kinds that overlap. The stream overload gathers both and
 * passes them to the span overload.
 */
#include "platform/file_kind.h"

#include <sys/stat.h>

#include <cstring>

namespace {

// The length is passed because the TIFF signatures contain a NUL; checking it first keeps memcmp
// inside a short head.
bool Starts(std::span<const std::uint8_t> head, const char* signature, std::size_t length) {
  return head.size() >= length && std::memcmp(head.data(), signature, length) == 0;
}

}  // namespace

std::string FileKind(std::span<const std::uint8_t> head, std::uint64_t size) {
  if (Starts(head, "GIF8", 4)) return "a GIF picture";
  if (Starts(head, "\x89PNG\r\n\x1a\n", 8)) return "a PNG picture";
  if (Starts(head, "\xFF\xD8\xFF", 3)) return "a JPEG picture";
  if (Starts(head, "CBIX", 4)) return "an index stream";
  if (Starts(head, "II*\0", 4) || Starts(head, "MM\0*", 4)) return "a TIFF picture";
  if (head.size() >= 2) {
    const std::uint64_t count = head[0] | std::uint64_t{head[1]} << 8;
    // Bytes 01 00 give a count of 1, so 2 + 20 = 22 bytes in all.
    if (count >= 1 && size == 2 + 20 * count) return "a codebook";
  }
  // The weaker signatures, after the codebook's count could match them.
  if (head.size() >= 3 && head[0] == 'P' &&
      (head[2] == ' ' || head[2] == '\t' || head[2] == '\r' || head[2] == '\n')) {
    if (head[1] == '2' || head[1] == '5') return "a PGM picture";
    if (head[1] == '3' || head[1] == '6') return "a PPM picture";
  }
  if (Starts(head, "BM", 2) && size >= 26) return "a BMP picture";
  return "";
}

std::string FileKind(std::FILE* f) {
  std::rewind(f);
  std::uint8_t head[8] = {};
  const std::size_t got = std::fread(head, 1, sizeof head, f);
  std::rewind(f);
  struct stat st;
  const int descriptor = fileno(f);
  const bool sized = descriptor >= 0 && fstat(descriptor, &st) == 0 && S_ISREG(st.st_mode);
  // Without a regular file the size is the bytes read, at most 8, below the 22 of the smallest
  // codebook.
  return FileKind({head, got}, sized ? static_cast<std::uint64_t>(st.st_size) : got);
}

bool IsFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
