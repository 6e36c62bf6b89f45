// The codebook file teste.cod:
//
//   offset      size  content
//   0           2     N, the number of neurons, unsigned 16-bit little-endian
//   2 + 20 * k  20    neuron k: 5 IEEE 754 single floats, little-endian
//
// No header, no padding: 2 + 20 * N bytes.
#ifndef CBGEN_CODEBOOK_CODEBOOK_FILE_H_
#define CBGEN_CODEBOOK_CODEBOOK_FILE_H_

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "codebook/kohonen.h"

// The most neurons the 16-bit count can hold.
inline constexpr std::size_t kMaxCodebookNeurons = 0xFFFF;

// The file's bytes for the neurons W; empty (no file is that short) when W
// holds more than kMaxCodebookNeurons, whose count would not fit.
std::vector<std::uint8_t> CodebookBytes(std::span<const Neuron> W);

// Writes the file at `path`. This is the one statement of how a codebook
// is written; the README and the trainer point here.
//
// The bytes go to a temporary file .NAME.XXXXXX in the same folder (NAME
// being the file's own name), which is flushed to the disk (fsync), closed
// and renamed over `path` only once complete. A replaced file keeps its
// mode; a new one gets 0666 less the umask.
//
// Failure: returns false, with the temporary file removed and a previous
// file at `path` exactly as it was, when the temporary file cannot be
// created or written (a full disk, a file size limit), the flush, the close
// or the rename fails, W is too large for the count, or `path` exists and
// is not an ordinary file we may write (a folder; a read-only file, by its
// permission or by having no write bit at all, which the superuser would
// otherwise ignore).
bool WriteCodebook(const std::string& path, std::span<const Neuron> W);

#endif  // CBGEN_CODEBOOK_CODEBOOK_FILE_H_
