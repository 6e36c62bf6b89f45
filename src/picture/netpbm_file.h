// PGM, PPM and PBM pictures (binary and plain) through libnetpbm, and the
// 8-bit grey PGM the tool writes.
#ifndef CBGEN_PICTURE_NETPBM_FILE_H_
#define CBGEN_PICTURE_NETPBM_FILE_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "picture/picture_rows.h"
#include "platform/status.h"

// Whether `head`, a file's first bytes, starts a picture ReadNetpbmRows
// reads: P1 .. P6, then white space.
bool IsNetpbmPicture(const unsigned char* head, std::size_t size);

// The PGM, PPM or PBM picture open as `file`, from where it stands, row by
// row into `sink` as 8-bit RGB (a grey or PBM picture's rows with the grey
// as each component). Samples of maxval 255 are taken as they are, of
// maxval 65535 by their top 8 bits (as a 16-bit PNG's), of any other
// maxval scaled to 0 .. 255, rounded; a PBM's black is 0. kDamaged when
// the file is damaged (libnetpbm's reason), kNoMemory, or the sink's
// refusal. Safe on several threads at once (libnetpbm's own calls take
// turns).
// A raw PGM of maxval 255 in an ordinary file, to a sink that takes grey
// rows on several threads (PictureSink::RowThreads), is read by bands of
// kNetpbmReadBand rows on those threads; a short raster, or a pipe, is
// read row by row all the same.
Status ReadNetpbmRows(std::FILE* file, PictureSink& sink);

inline constexpr int kNetpbmReadBand = 64;

// The rows' bytes WritePgmRows hands the file at a time (whole rows, at
// least one).
inline constexpr std::size_t kPgmWriteChunk = std::size_t{1} << 20;

// A binary 8-bit grey PGM (maxval 255) of width x height, its rows asked
// for in order from `row`, written through WriteOutput
// (platform/atomic_file.h): an ordinary file whole or not at all.
Status WritePgmRows(const std::string& path, int width, int height,
                    const std::function<const std::uint8_t*(int y)>& row);

#endif  // CBGEN_PICTURE_NETPBM_FILE_H_
