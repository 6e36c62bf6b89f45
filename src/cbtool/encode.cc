// cbtool encode: the index map of a picture.
#include <memory>

#include "cbtool/common.h"
#include "picture/png_file.h"

namespace {

// Matches the blocks of a picture to codebook entries and writes the chosen indices as an index
// map. The match setting and the output are checked before the codebook and the picture are
// loaded.
struct EncodeOptions {
  std::string picture, codebook, out, match = "dot";
  std::uint64_t max_pixels = kDefaultMaxPixels;
};

void EncodeCommand(const EncodeOptions& o) {
  const Matching match = CheckedMatch(o.match);
  CheckStandardStreams({o.picture, o.codebook}, {o.out});
  CheckOutput(o.out);
  const std::vector<Neuron> W = LoadCodebook(o.codebook);
  // The index map needs the levels alone.
  const GreyPicture picture = LoadPicture(o.picture, {o.max_pixels, /*grey8=*/false});
  IndexMap map;
  // The map's own size counts blocks, not pixels: a picture 10 wide gives 5.
  map.width = BlocksAcross(picture.width);
  map.height = BlocksAcross(picture.height);
  map.index = Encode(picture, W, 0, nullptr, match);
  // The size in pixels goes along because decode otherwise takes twice the map's size, which is
  // even, and an odd width or height would be lost.
  map.picture_width = picture.width;
  map.picture_height = picture.height;
  if (const Status s = WriteIndexMap(o.out, map); !s.ok()) throw Error{o.out, s.message()};
}

}  // namespace

Subcommand AddEncode(CLI::App* sub) {
  // The callback holds this pointer too, so the fields outlive this function and are there when
  // the command runs.
  auto o = std::make_shared<EncodeOptions>();
  sub->add_option("PICTURE", o->picture,
                  "GIF, PNG, JPEG, PGM, PPM or PBM picture (-: standard input)")
      ->required();
  sub->add_option("CODEBOOK", o->codebook, "codebook file")->required();
  sub->add_option("-o,--output", o->out, "MAP.png")->required();
  AddMatch(sub, &o->match);
  AddMaxPixels(sub, &o->max_pixels);
  return {sub, [o] { EncodeCommand(*o); }};
}
