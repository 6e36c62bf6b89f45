// cbtool decode: the reconstruction from an index map.
#include <memory>

#include "cbtool/common.h"
#include "picture/png_file.h"
#include "platform/dac.h"

namespace {

// Rebuilds a grey picture from an index map and a codebook. The map is read and checked against
// the codebook, decoded to levels, converted to 8 bits and written a row at a time from one
// buffer.
struct DecodeOptions {
  std::string codebook, map, out, format;
};

void DecodeCommand(const DecodeOptions& o) {
  CheckStandardStreams({o.codebook, o.map}, {o.out});
  CheckOutput(o.out);
  const std::vector<Neuron> W = LoadCodebook(o.codebook);
  IndexMap map;
  if (const Status s = ReadIndexMap(o.map, &map); !s.ok()) throw Error{o.map, s.message()};
  // This has to come before Decode, which looks the indices up in W: one at or past its size names
  // no entry.
  if (const Status past = IndexPastCodebook(map.index, W.size()); !past.ok())
    throw Error{o.map, past.message()};
  // A map without a picture size falls back on two pixels a block each way: 5 blocks give a width
  // of 10.
  const int width = map.picture_width > 0 ? map.picture_width : 2 * map.width;
  const int height = map.picture_height > 0 ? map.picture_height : 2 * map.height;
  std::vector<std::uint8_t> levels = Decode(W, map.index, width, height);
  for (std::uint8_t& v : levels) v = DacTo8Bit(v);
  const auto row_bytes = static_cast<std::size_t>(width);
  // Each row is a pointer into levels, so the buffer must stay in place until the writer returns.
  // The offset is reckoned in size_t, since int could overflow on a large picture.
  if (const Status s = WriteGrey8Rows(
          o.out, OutputFormat(o.out, o.format), width, height,
          [&](int y) { return levels.data() + row_bytes * static_cast<std::size_t>(y); });
      !s.ok()) {
    throw Error{o.out, s.message()};
  }
}

}  // namespace

Subcommand AddDecode(CLI::App* sub) {
  auto o = std::make_shared<DecodeOptions>();
  sub->add_option("CODEBOOK", o->codebook, "codebook file")->required();
  sub->add_option("MAP", o->map, "index map (MAP.png)")->required();
  sub->add_option("-o,--output", o->out, "PICTURE.png or .pgm")->required();
  AddPictureFormat(sub, &o->format);
  return {sub, [o] { DecodeCommand(*o); }};
}
