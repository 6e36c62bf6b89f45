// cbtool compare: a picture beside its VQ stream and each anchor at one
// rate, as a picture to look at.
#include "study/compare.h"

#include <cmath>
#include <cstdio>
#include <memory>

#include "cbtool/common.h"
#include "study/drawing.h"

namespace {

// Turns one picture into a row of panels: the picture itself, its VQ reconstruction and one panel
// for each chosen codec. It prints a line of figures for each panel and then draws them to a file.
// Option text that can be judged alone is checked before the codebook and the picture are loaded;
// the crop waits for the picture, whose size is its limit. The command line fills a shared set of
// options, which the command reads once parsing is over.
struct CompareOptions {
  std::string picture, codebook, out, bpp, codecs, crop;
  LambdaOption lambda;
  int jobs = 0;
  std::uint64_t max_pixels = kDefaultMaxPixels;
};

// The whole number of up to nine digits at text[*at], then the separator
// `then` (none at the end): false when they are not there.
bool Part(const std::string& text, std::size_t* at, char then, int* v) {
  // The scan may take a tenth digit, one more than is allowed, so that a number too long is told
  // from one of nine digits.
  std::size_t end = *at;
  while (end < text.size() && end - *at < 10 && text[end] >= '0' && text[end] <= '9') ++end;
  // Nine digits are at most 999999999, which fits a 32-bit int, so the conversion below cannot
  // overflow. A sign is no digit and is refused here as an empty number.
  if (end == *at || end - *at > 9) return false;
  *v = std::stoi(text.substr(*at, end - *at));
  if (then == '\0') {
    *at = end;
    return end == text.size();
  }
  // The separator is consumed too, which leaves *at on the next number: for "64x48+10+20" it goes
  // 0, 3, 6, 9 and ends at 11, the text's size.
  if (end == text.size() || text[end] != then) return false;
  *at = end + 1;
  return true;
}

// WxH+X+Y inside a width x height picture; the whole picture when "".
CompareCrop ParseCrop(const std::string& text, int width, int height) {
  if (text.empty()) return {width, height, 0, 0};
  CompareCrop c;
  std::size_t at = 0;
  // The parts are read strictly from left to right, each starting where the one before stopped;
  // the first that fails ends the reading.
  if (!Part(text, &at, 'x', &c.width) || !Part(text, &at, '+', &c.height) ||
      !Part(text, &at, '+', &c.x) || !Part(text, &at, '\0', &c.y))
    throw Error{"--crop", "\"" + text + "\" is no WxH+X+Y (64x48+10+20, say)"};
  // In a picture 100 wide, a crop 64 wide may start at 36 at most. A crop wider than the picture
  // makes the difference negative, and since x is at least 0 the same test refuses it.
  if (c.width < 1 || c.height < 1 || c.x > width - c.width || c.y > height - c.height) {
    throw Error{"--crop", "\"" + text + "\" is not inside the picture's " + std::to_string(width) +
                              " x " + std::to_string(height) + " pixels"};
  }
  return c;
}

double ParseBpp(const std::string& text) {
  std::size_t used = 0;
  double v = 0;
  try {
    // Text with no number and a number out of range both throw; either way used ends as 0 and the
    // check below refuses it.
    v = std::stod(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  // Text left after the number, as in "0.5x", is refused. stod also accepts "nan" and "inf", and
  // nan would pass both range tests, hence isfinite. 8 itself is allowed, 0 is not.
  if (used == 0 || used != text.size() || !std::isfinite(v) || v <= 0 || v > 8)
    throw Error{"--bpp", "\"" + text + "\" is no rate (a number of bits a pixel, 0 .. 8)"};
  return v;
}

void CompareCommand(const CompareOptions& o) {
  const double bpp = ParseBpp(o.bpp);
  const bool auto_lambda = o.lambda.text == "auto";
  // "auto" is no number, so it is kept from CheckedLambda; the 0 only holds the place until
  // LambdaNearest sets the value.
  const double given_lambda = auto_lambda || o.lambda.text.empty() ? 0 : CheckedLambda(o.lambda);
  std::vector<AnchorCodec> codecs;
  for (const AnchorCodecInfo& c : AnchorCodecs()) codecs.push_back(c.codec);
  // A list given with --codec replaces the full set rather than adding to it.
  if (!o.codecs.empty()) codecs = ParseCodecs(o.codecs);
  CheckDrawable(o.out, /*vector=*/false);
  const std::vector<Neuron> W = LoadCodebook(o.codebook);
  const GreyPicture picture = LoadPicture(o.picture, {o.max_pixels, /*grey8=*/true});
  const CompareCrop crop = ParseCrop(o.crop, picture.width, picture.height);
  double lambda = given_lambda;
  // Without auto the default Status is ok, so nothing is searched and lambda keeps the given
  // value.
  if (Status s = auto_lambda ? LambdaNearest(picture, W, bpp, o.jobs, &lambda) : Status(); !s.ok())
    throw Error{o.picture, s.message()};
  std::vector<ComparePanel> panels = {OriginalPanel(picture)};
  // The empty panel is added first and filled through its address, which holds because the vector
  // does not grow again until the call has returned. The order of adding is the order of the table
  // and of the drawing.
  if (Status s = VqPanel(picture, W, lambda, o.jobs, &panels.emplace_back()); !s.ok())
    throw Error{o.picture, s.message()};
  for (const AnchorCodec codec : codecs) {
    if (Status s = AnchorPanel(picture, codec, bpp, &panels.emplace_back()); !s.ok())
      throw Error{o.picture, s.message()};
  }
  std::printf("%-9s %-13s %11s %11s %11s\n", "picture", "setting", "bpp", "psnr8", "ssim");
  for (const ComparePanel& p : panels) {
    std::printf("%-9s %-13s %11s %11s %11s\n", p.name.c_str(), p.setting.c_str(),
                FormatNumber(p.bpp).c_str(), FormatNumber(p.psnr8).c_str(),
                FormatNumber(p.ssim).c_str());
  }
  // The table has been printed by now, so the figures are given even when the drawing fails.
  if (const Status s = DrawComparison(o.out, panels, picture.width, crop); !s.ok()) {
    throw Error{o.out, s.message()};
  }
}

}  // namespace

Subcommand AddCompare(CLI::App* sub) {
  // The parser writes into these fields after this function has returned; the callback's copy of
  // the pointer keeps them alive until then.
  auto o = std::make_shared<CompareOptions>();
  sub->add_option("PICTURE", o->picture, "GIF, PNG or JPEG picture")->required();
  sub->add_option("CODEBOOK", o->codebook, "codebook file")->required();
  sub->add_option("--bpp", o->bpp, "B, the rate: each codec at the quality nearest it")->required();
  AddLambda(sub, &o->lambda,
            "L, the VQ stream's weight of the rate (compress --lambda), or auto: the L "
            "whose stream lands nearest B (default 0)");
  sub->add_option("--codec", o->codecs, "the codecs beside it (default all): " + AnchorCodecList());
  sub->add_option("--crop", o->crop,
                  "WxH+X+Y: show only that part (the figures stay the whole "
                  "picture's)");
  sub->add_option("-o,--output", o->out, "FILE.png, the comparison")->required();
  AddJobs(sub, &o->jobs, "threads");
  AddMaxPixels(sub, &o->max_pixels);
  return {sub, [o] { CompareCommand(*o); }};
}
