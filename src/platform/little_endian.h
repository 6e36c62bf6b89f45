// Little-endian integers, the byte order of every file and image format the
// program reads or writes (teste.cod, row images).
#ifndef CBGEN_PLATFORM_LITTLE_ENDIAN_H_
#define CBGEN_PLATFORM_LITTLE_ENDIAN_H_

#include <cstdint>
#include <vector>

// Stores `value` in dst[0..1] (dst[0..3]), lowest byte first.
inline void EncodeFixed16(std::uint8_t* dst, std::uint16_t value) {
  dst[0] = static_cast<std::uint8_t>(value);
  dst[1] = static_cast<std::uint8_t>(value >> 8);
}
inline void EncodeFixed32(std::uint8_t* dst, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) dst[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Appends `value` to *dst, lowest byte first.
inline void PutFixed16(std::vector<std::uint8_t>* dst, std::uint16_t value) {
  std::uint8_t b[2];
  EncodeFixed16(b, value);
  dst->insert(dst->end(), b, b + 2);
}
inline void PutFixed32(std::vector<std::uint8_t>* dst, std::uint32_t value) {
  std::uint8_t b[4];
  EncodeFixed32(b, value);
  dst->insert(dst->end(), b, b + 4);
}

// Reads the value stored at src[0..1] (src[0..3]).
inline std::uint16_t DecodeFixed16(const std::uint8_t* src) {
  return static_cast<std::uint16_t>(src[0] | src[1] << 8);
}
inline std::uint32_t DecodeFixed32(const std::uint8_t* src) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | src[i];
  return v;
}

#endif  // CBGEN_PLATFORM_LITTLE_ENDIAN_H_
