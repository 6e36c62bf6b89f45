// JPEG pictures through libjpeg-turbo, with its default decoding.
#ifndef CBGEN_PICTURE_JPEG_FILE_H_
#define CBGEN_PICTURE_JPEG_FILE_H_

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "picture/picture_rows.h"
#include "platform/status.h"

// The JPEG picture open as `file`, from where it stands, row by row into
// `sink` as 8-bit RGB (a grey picture's rows with the grey as each
// component). CMYK pictures are not read. kDamaged when the file is no
// JPEG, is damaged or is CMYK, kNoMemory, or the sink's refusal.
Status ReadJpegRows(std::FILE* file, PictureSink& sink);

// The baseline JPEG of a width x height 8-bit grey picture (`grey`, row
// by row) at `quality` (1 .. 100), as libjpeg-turbo makes it by default: one
// grey component, its standard tables scaled by the quality, its standard
// Huffman tables, or with `optimize` Huffman tables made for this picture
// (as cjpeg -optimize). *file gets the JPEG's bytes and *decoded the picture
// libjpeg-turbo's default decoding gives back. kBadArgument for a side
// past JPEG's 65,500 pixels; kNoMemory, or kIo, when libjpeg-turbo fails.
Status JpegGrey(std::span<const std::uint8_t> grey, int width, int height, int quality,
                bool optimize, std::vector<std::uint8_t>* file, std::vector<std::uint8_t>* decoded);

// The baseline JPEG's (optimize false) size in bytes and the sum over the
// pixels of the squared difference between `grey` and its decoding, taken
// a row at a time: only the picture and the JPEG are held.
Status JpegGreyError(std::span<const std::uint8_t> grey, int width, int height, int quality,
                     std::size_t* bytes, double* squared_error);

#endif  // CBGEN_PICTURE_JPEG_FILE_H_
