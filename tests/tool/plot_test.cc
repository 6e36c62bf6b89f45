// The sweep's plot rebuilt from the CSV files the sweep writes: every line
// it draws, point by point, is rows of the CSV (and of F.anchors.csv) at
// the y value the plot uses.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "anchor/anchor_sums.h"
#include "metrics/bd_rate.h"
#include "picture/grey_picture.h"
#include "study/bd_table.h"
#include "study/drawing.h"
#include "study/sweep.h"
#include "support/csv_rows.h"
#include "support/process.h"
#include "support/scratch_dir.h"
#include "support/status_assert.h"

namespace {

const std::string kRose = std::string(CBGEN_SOURCE_DIR) + "/samples/rose.gif";
const std::string kCbtool = std::string(CBGEN_BINARY_DIR) + "/cbtool";

// A CSV file as rows of cells by the header's names.
std::vector<std::map<std::string, std::string>> ReadCsv(const std::string& text) {
  // The first row is the header. A row shorter than the header leaves its last columns out of the
  // map, and a later lookup with `[]` then gives an empty cell. Cells past the header's end are
  // dropped. With no rows at all the loop never runs, so `rows[0]` is not touched.
  const std::vector<std::vector<std::string>> rows = CsvRows(text);
  std::vector<std::map<std::string, std::string>> out;
  for (std::size_t r = 1; r < rows.size(); ++r) {
    std::map<std::string, std::string>& row = out.emplace_back();
    for (std::size_t i = 0; i < rows[0].size() && i < rows[r].size(); ++i)
      row[rows[0][i]] = rows[r][i];
  }
  return out;
}

using Points = std::vector<std::pair<double, double>>;

// The lines the plot should draw, by name, as the CSV files give them:
// `y` the metric's column, the x the coded rate.
std::map<std::string, Points> LinesFromCsv(const std::string& csv, const std::string& anchors,
                                           const std::string& y) {
  std::map<std::string, Points> lines;
  // The sweep's own points, at the metric in use; the anchors stay out, since "best" is the
  // envelope of these alone.
  std::vector<RatePoint> all;
  auto add = [&](const std::string& name, const std::string& x_cell, const std::string& y_cell,
                 bool own) {
    // An empty cell is a figure the row does not have. `atof` would read it as 0 and put a false
    // point on the line.
    if (x_cell.empty() || y_cell.empty()) return;
    const double x = std::atof(x_cell.c_str()), v = std::atof(y_cell.c_str());
    lines[name].emplace_back(x, v);
    if (own) all.push_back({x, v});
  };
  for (auto& row : ReadCsv(csv)) {
    if (row["status"] != "ok") continue;
    const std::string alfa = "alfa=" + row["alfa"];
    // A row with a λ belongs only to the line of its alfa and R0: 2 alfas, 2 radii and 2 λ are 8
    // such rows, on 4 lines of 2 points. Without the `continue` its point would also land on the
    // plain alfa line.
    if (!row["lambda"].empty()) {
      add(alfa + " R0=" + row["R0"] + " lambda", row["bpp_coded"], row[y], true);
      continue;
    }
    // One row without a λ gives up to three points, each on a line of its own. The k-means line
    // gathers them over every alfa and R0.
    add(alfa, row["bpp_coded"], row[y], true);
    add(alfa + " refined", row["refined_bpp_coded"], row["refined_" + y], true);
    add("kmeans", row["kmeans_bpp_coded"], row["kmeans_" + y], true);
  }
  for (auto& row : ReadCsv(anchors)) {
    add(row["codec"] == "jpeg" ? "JPEG (libjpeg-turbo)" : "WebP (libwebp)", row["bpp"], row[y],
        false);
  }
  // Taken only after every row is read, and over the CSV's rounded values.
  for (const RatePoint& p : UpperEnvelope(all)) lines["best"].emplace_back(p.rate, p.quality);
  // By rate, then by quality: the rows come in the CSV's order, while the test compares the points
  // index by index.
  for (auto& [name, points] : lines) std::sort(points.begin(), points.end());
  return lines;
}

TEST(SweepPlotTest, EveryPointDrawnIsARowOfTheCsv) {
  ScratchDir dir;
  const std::vector<std::string> args = {
      kCbtool,   "sweep",    "--set",      kRose,      "--alfa", "0.05,0.2",   "--r0",
      "0.1,0.2", "--lambda", "4,16",       "--refine", "2",      "--baseline", "--jpeg",
      "20,60",   "--anchor", "webp:30,70", "--csv",    "rd.csv", "--plot",     "rd.png"};
  const ProcessResult r = RunHeadless(args, dir.path(), "");
  ASSERT_EQ(r.exit_status, 0) << r.err;

  // The same sweep in this process: the same figures on any threads.
  GreyPicture picture;
  ASSERT_TRUE(IsOk(ReadPicture(kRose, &picture)));
  std::vector<SweepValue> alfas, radii;
  std::vector<SweepLambda> lambdas;
  ASSERT_TRUE(ParseSweepList("0.05,0.2", &alfas).ok());
  ASSERT_TRUE(ParseSweepList("0.1,0.2", &radii).ok());
  ASSERT_TRUE(ParseLambdaList("4,16", &lambdas).ok());
  // The lists, the 2 refinements and the λ repeat the command line above; changing one without the
  // other makes the two sweeps differ.
  const std::vector<SweepPair> pairs = RunSetSweep(BlockRowsOf(picture), {picture}, alfas, radii, 2,
                                                   SweepExtras{true, 2, lambdas}, nullptr);
  AnchorSums anchors({{AnchorCodec::kJpeg, 20},
                      {AnchorCodec::kJpeg, 60},
                      {AnchorCodec::kWebp, 30},
                      {AnchorCodec::kWebp, 70}});
  ASSERT_TRUE(anchors.Add(picture, 1).ok());
  // Each codec's line, at psnr8 or SSIM.
  auto lines = [&](bool ssim) {
    // JPEG first, WebP second: the index chosen below and the order of the rows of rd.bd.csv both
    // rest on it.
    std::vector<AnchorLine> out = {{"jpeg", "JPEG (libjpeg-turbo)", {}},
                                   {"webp", "WebP (libwebp)", {}}};
    for (const AnchorPoint& p : anchors.Points()) {
      out[p.setting.codec == AnchorCodec::kJpeg ? 0 : 1].points.emplace_back(
          p.bpp, ssim ? p.similarity.ssim : p.psnr8);
    }
    return out;
  };

  for (Metric metric : {Metric::kPsnr8, Metric::kSsim}) {
    const std::string y = metric == Metric::kSsim ? "ssim" : "psnr8";
    SCOPED_TRACE(y);
    const std::vector<PlotCurve> drawn =
        RateDistortionCurves(pairs, Rate::kCoded, metric, lines(metric == Metric::kSsim));
    // Rebuilt for each metric, since the loop below empties it.
    std::map<std::string, Points> want =
        LinesFromCsv(dir.Read("rd.csv"), dir.Read("rd.anchors.csv"), y);
    // 2 alfas with their refined lines, 4 codebooks at λ, k-means, JPEG,
    // WebP, best.
    ASSERT_EQ(drawn.size(), 2 * 2 + 4 + 4u);
    for (const PlotCurve& c : drawn) {
      SCOPED_TRACE(c.name);
      // Checked before the lookup, which would otherwise add an empty line under that name.
      ASSERT_TRUE(want.count(c.name));
      const Points& csv = want[c.name];
      ASSERT_EQ(c.points.size(), csv.size());
      // Rounding to four decimals moves a value by at most 0.00005, and the tolerance is just
      // above that: 0.12345678 written as 0.1235 is off by 0.000043.
      for (std::size_t i = 0; i < csv.size(); ++i) {
        // The CSV's four decimals.
        EXPECT_NEAR(c.points[i].first, csv[i].first, 5.1e-5);
        EXPECT_NEAR(c.points[i].second, csv[i].second, 5.1e-5);
      }
      // What is left at the end was never drawn, and a second curve of the same name fails the
      // count above.
      want.erase(c.name);
    }
    EXPECT_TRUE(want.empty()) << want.begin()->first << " is not drawn";
  }

  // F.bd.csv: each curve against each anchor, the refined codebooks as
  // one curve.
  const std::vector<BdRow> bd = SweepBjontegaard(pairs, lines(false), BdMethod::kPchip);
  const auto rows = ReadCsv(dir.Read("rd.bd.csv"));
  ASSERT_EQ(rows.size(), bd.size());
  std::vector<std::string> curves;
  for (std::size_t i = 0; i < bd.size(); ++i) {
    // A copy, because `[]` on a map may insert and `rows` is const.
    auto row = rows[i];
    // Each curve has two rows, JPEG's then WebP's, so its name is taken from the even ones: 9
    // curves, 18 rows.
    if (i % 2 == 0) curves.push_back(row["curve"]);
    EXPECT_EQ(row["curve"], bd[i].curve);
    EXPECT_EQ(row["anchor"], i % 2 == 0 ? "jpeg" : "webp");
    for (const auto& [name, v] : {std::pair{"bd_rate", bd[i].figures.bd_rate},
                                  std::pair{"bd_psnr", bd[i].figures.bd_psnr}}) {
      // A figure that is NaN is an empty cell in the CSV; it needs its own check, since NaN is
      // near no number.
      if (std::isnan(v)) {
        EXPECT_EQ(row[name], "") << bd[i].curve;
      } else {
        EXPECT_NEAR(std::atof(row[name].c_str()), v, 5.1e-5) << bd[i].curve;
      }
    }
  }
  EXPECT_EQ(curves,
            (std::vector<std::string>{"alfa=0.05", "alfa=0.2", "refined", "alfa=0.05 R0=0.1 lambda",
                                      "alfa=0.05 R0=0.2 lambda", "alfa=0.2 R0=0.1 lambda",
                                      "alfa=0.2 R0=0.2 lambda", "kmeans", "best"}));
}

}  // namespace
