// JPEG pictures through libjpeg-turbo, with its default decoding.
#ifndef CBGEN_PICTURE_JPEG_FILE_H_
#define CBGEN_PICTURE_JPEG_FILE_H_

#include <string>

#include "picture/picture_rows.h"

// The JPEG picture at `path`, row by row into `sink` as 8-bit RGB (a grey
// picture's rows with the grey as each component). CMYK pictures are not
// read. False, with `error`, when the file is no JPEG, is damaged, or the
// sink refuses it.
bool ReadJpegRows(const std::string& path, PictureSink& sink, std::string* error);

#endif  // CBGEN_PICTURE_JPEG_FILE_H_
