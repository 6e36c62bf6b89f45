// cbtool jpeg: the JPEG anchor's rows.
#include <cstdio>
#include <memory>

#include "cbtool/common.h"
#include "platform/atomic_file.h"
#include "study/jpeg_anchor.h"

namespace {

// Measures baseline JPEG on a set of pictures and prints one row of bpp and psnr8 for each
// quality. JpegCommand feeds the pictures one at a time into a JpegSums, then reads the pooled
// figures back by quality index. The rows go to the text stream as they are formatted and, with
// --csv, are gathered into a string written at the end.
struct JpegOptions {
  std::vector<std::string> pictures;
  std::string qualities, csv;
  std::uint64_t max_pixels = kDefaultMaxPixels;
};

// Baseline JPEG of each picture's 8-bit grey at each quality, pooled over
// the pictures as eval pools its figures.
void JpegCommand(const JpegOptions& o) {
  // The qualities are parsed before a picture is read, so a bad list fails at once.
  JpegSums sums(ParseQualities(o.qualities), /*similarity=*/false);
  std::FILE* text = CheckStandardStreams(o.pictures, {o.csv});
  const std::vector<SetPicture> pictures = LoadSet(o.pictures, o.max_pixels);
  CheckOutput(o.csv);
  Progress progress;
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    const SetPicture& p = pictures[i];
    const double done = static_cast<double>(i), n = static_cast<double>(pictures.size());
    PictureOptions options{o.max_pixels, /*grey8=*/true, /*levels=*/false};
    options.progress = [&](double part) {
      // Each picture has an equal share of the bar, 0.3 of it for reading. Halfway through reading
      // the second of 4 pictures, that is (1 + 0.15) / 4, about 29%.
      progress.Set((done + 0.3 * part) / n, "reading " + p.path);
    };
    const GreyPicture picture = LoadPicture(p.path, options);
    progress.Set((done + 0.3) / n, "coding " + p.path + " at each quality");
    // One failing picture ends the command before a row is printed or the CSV written, so no
    // figure covers only part of the set.
    if (Status s = sums.Add(picture); !s.ok()) throw Error{p.path, s.message()};
  }
  progress.Clear();
  std::string table = "quality,bpp,psnr8\n";
  std::fprintf(text, "%7s %11s %11s\n", "quality", "bpp", "psnr8");
  for (std::size_t i = 0; i < sums.qualities().size(); ++i) {
    const std::string q = std::to_string(sums.qualities()[i]), bpp = FormatNumber(sums.Bpp(i)),
                      psnr8 = FormatNumber(sums.Psnr8(i));
    std::fprintf(text, "%7s %11s %11s\n", q.c_str(), bpp.c_str(), psnr8.c_str());
    table += CsvRow({q, bpp, psnr8});
  }
  // The table is already printed here, so a failed CSV write does not lose it.
  if (o.csv.empty()) return;
  if (const Status s = WriteOutput(o.csv, table); !s.ok()) throw Error{o.csv, s.message()};
}

}  // namespace

Subcommand AddJpeg(CLI::App* sub) {
  auto o = std::make_shared<JpegOptions>();
  sub->add_option("PICTURE", o->pictures, kPicturesHelp)->required();
  sub->add_option(
         "--quality", o->qualities,
         "the qualities, " + LimitRangeText(Limit::kQuality) + ": 25,50,75,90 or FROM:TO:COUNT")
      ->required();
  sub->add_option("--csv", o->csv, "also write the rows as CSV");
  AddMaxPixels(sub, &o->max_pixels);
  return {sub, [o] { JpegCommand(*o); }};
}
