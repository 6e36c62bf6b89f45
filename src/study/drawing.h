// Pictures people look at, drawn with cairo: the rate-distortion plot of a
// sweep and the sheet of a codebook's tiles. The output's kind follows its
// name: .png, .svg or .pdf. Each file appears whole or not at all.
#ifndef CBGEN_STUDY_DRAWING_H_
#define CBGEN_STUDY_DRAWING_H_

#include <string>
#include <utility>
#include <vector>

#include "codebook/neuron.h"
#include "study/compare.h"
#include "study/sweep.h"

// Whether `path` names a kind drawings are written as (png; with `vector`,
// svg and pdf too).
bool DrawableName(const std::string& path, bool vector);

// The rate a plot's x axis shows: bpp_coded, bpp_entropy or bpp_fixed.
enum class Rate { kCoded, kEntropy, kFixed };

// PSNR against the rate, one line
// per alfa in the order given, each one's refined codebooks (where the
// pairs carry them) as a dashed line of its colour, each codebook's points
// at the weights of the rate (where the pairs carry them) as a thin line
// of its colour, the baseline as its own line, and the pairs whose table
// filled up named in a note under the legend (FullTableNotes), never drawn
// as points.
//
// With `jpeg` (JPEG's (bpp, psnr8) points, one a quality) its line is
// drawn too, and the y axis is then psnr8 for every line.
bool DrawRateDistortion(const std::string& path, const std::vector<SweepPair>& pairs, Rate rate,
                        std::string* error,
                        const std::vector<std::pair<double, double>>& jpeg = {});

// The note's lines for the pairs whose table filled up, in order, at most
// `lines` of them ("table full: alfa 0.05 at R0 0.02"; the last line says
// how many more there are when they do not all fit).
std::vector<std::string> FullTableNotes(const std::vector<SweepPair>& pairs, int lines);

// The neurons as enlarged 2 x 2 tiles in a grid, `scale` screen pixels a
// level pixel, each level shown as 8 bits.
bool DrawSheet(const std::string& path, const std::vector<Neuron>& neurons, int scale,
               std::string* error);

// The part of a picture a comparison shows: width x height pixels from
// (x, y), inside the picture.
struct CompareCrop {
  int width = 0, height = 0, x = 0, y = 0;
};

// The panels side by side, four a row at most, each the crop of its
// picture (8-bit grey, `width` pixels a row) labelled under it with its
// name, setting, bpp and psnr8.
bool DrawComparison(const std::string& path, const std::vector<ComparePanel>& panels, int width,
                    const CompareCrop& crop, std::string* error);

#endif  // CBGEN_STUDY_DRAWING_H_
