// The Bjontegaard figures of a sweep's curves against each anchor's: the
// rows sweep prints and writes as F.bd.csv.
#ifndef CBGEN_STUDY_BD_TABLE_H_
#define CBGEN_STUDY_BD_TABLE_H_

#include <string>
#include <vector>

#include "metrics/bd_rate.h"
#include "study/drawing.h"
#include "study/sweep.h"

struct BdRow {
  std::string curve;   // "alfa=A", "refined", "kmeans", a λ line's name, "best"
  std::string anchor;  // the anchor's codec
  BdFigures figures;
};

// Each curve of the sweep (at bpp_coded and psnr8: the layer's pairs of
// each alfa, every refined codebook together, the k-means, each
// codebook's line at the weights of the rate, and `best`) against each
// anchor, whose points are (bpp, psnr8): curve by curve, anchor by anchor.
std::vector<BdRow> SweepBjontegaard(const std::vector<SweepPair>& pairs,
                                    const std::vector<AnchorLine>& anchors, BdMethod method);

// What a row's figures need said beside them: "" or, when the curves
// overlap less than kBdLeastOverlap of the wider span, "overlap 41 %"
// (the smaller of the two overlaps), or why there is no figure.
std::string BdNote(const BdFigures& f);

#endif  // CBGEN_STUDY_BD_TABLE_H_
