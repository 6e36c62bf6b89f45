// cbtool compress: encode's indices, or with --lambda the indices weighed
// for their rate too, coded by their neighbours, as a file.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "cbtool/common.h"
#include "codec/rate_distortion.h"
#include "platform/atomic_file.h"

namespace {

// Codes a picture's block indices against a codebook into a stream held in memory as parts, then
// writes those parts to the output and prints a summary. Settings and the output are checked
// before anything is loaded, so a bad option costs no work. One progress display serves the whole
// run: reading takes it to 0.2 and coding from there to 1. It is cleared before the summary, so
// that the two do not mix.
struct CompressOptions {
  std::string picture, codebook, out, match = "dot";
  LambdaOption lambda;
  std::uint64_t max_pixels = kDefaultMaxPixels;
  int jobs = 0;
  int slice_rows = 0;
  bool no_deblock = false, no_restore = false;
};

// The index stream of a picture: Encode's indices, or those
// EncodeRateDistortion weighs, coded by their neighbours
// (codec/index_stream.h).
void CompressCommand(const CompressOptions& o) {
  const double lambda = CheckedLambda(o.lambda);
  const Matching match = CheckedMatch(o.match);
  CheckStandardStreams({o.picture, o.codebook}, {o.out});
  CheckOutput(o.out);
  const std::vector<Neuron> W = LoadCodebook(o.codebook);
  Progress progress;
  // The 8-bit grey is what the restoration filter is fitted to.
  PictureOptions options{o.max_pixels, /*grey8=*/!o.no_restore};
  // Reading is scaled into the first fifth: half read shows as 0.1. The display and the options
  // are captured by reference and outlive the load.
  options.progress = [&](double part) { progress.Set(0.2 * part, "reading " + o.picture); };
  options.jobs = o.jobs;
  const GreyPicture picture = LoadPicture(o.picture, options);
  progress.Set(0.2, "matching the blocks");
  StreamParts stream;
  // Only the message depends on lambda; the call below is the same for 0 and for a larger weight.
  const std::string coding =
      lambda > 0 ? "choosing and coding the indices" : "matching and coding the blocks";
  // Coding takes the other four fifths, so half coded shows as 0.6. The filter options are
  // switches that turn something off, hence the negations.
  if (Status s = CompressRateDistortionParts(
          picture, W, lambda, o.jobs, &stream,
          [&](double part) { progress.Set(0.2 + 0.8 * part, coding); }, match,
          {.slice_rows = o.slice_rows,
           .tools = StreamOptions{}.tools,
           .threads = o.jobs,
           .deblock = !o.no_deblock,
           .restore = !o.no_restore});
      !s.ok())
    throw Error{o.picture, s.message()};
  progress.Set(1, "writing " + o.out);
  // The parts written one after the other: the slices are not copied
  // into one buffer first.
  const auto write = [&](std::FILE* file) {
    // A short write counts as a failure; an empty part writes 0 of 0 bytes and counts as written.
    auto put = [&](std::span<const std::uint8_t> part) {
      return std::fwrite(part.data(), 1, part.size(), file) == part.size();
    };
    bool written = put(stream.head);
    // After a failure the remaining slices are passed over without a write, so errno is still that
    // of the failed one when the message is made. The order head, slices, crc is the order of the
    // bytes in the file.
    for (const std::vector<std::uint8_t>& slice : stream.slices) written = written && put(slice);
    if (written && put(stream.crc)) return Status{};
    return Status::Io(std::strerror(errno));
  };
  // A failure leaves by the throw, so the summary is printed only for a stream that was written.
  if (const Status s = WriteOutput(o.out, write); !s.ok()) throw Error{o.out, s.message()};
  progress.Clear();
  PrintStreamSummary(static_cast<std::size_t>(stream.size()), picture.width, picture.height, o.out);
}

}  // namespace

Subcommand AddCompress(CLI::App* sub) {
  // Shared with the callback, which runs after this function has returned and needs the parsed
  // fields still alive.
  auto o = std::make_shared<CompressOptions>();
  sub->add_option("PICTURE", o->picture,
                  "GIF, PNG, JPEG, PGM, PPM or PBM picture (-: standard input)")
      ->required();
  sub->add_option("CODEBOOK", o->codebook, "codebook file")->required();
  sub->add_option("-o,--output", o->out, "FILE, the index stream")->required();
  AddLambda(sub, &o->lambda, std::string("L: ") + kLambdaChoice);
  AddMatch(sub, &o->match);
  AddJobs(sub, &o->jobs, "threads (the stream is the same for any)");
  AddNoDeblock(sub, &o->no_deblock,
               "name no block-edge filter (otherwise the strength of least error, 0 .. 7)");
  AddNoRestore(sub, &o->no_restore,
               "send no restoration filter (otherwise the one fitted to the picture, when it "
               "pays)");
  // The check belongs to the option, so a value out of limits is refused while parsing, before the
  // command runs.
  sub->add_option("--slice-rows", o->slice_rows,
                  "R, the block rows of each slice the stream is cut into (default: 0, each "
                  "slice at least 131072 blocks and 80 rows, and their count a multiple of 12 "
                  "where 12 or more fit; more than the picture's: one slice)")
      ->check(LimitCheck(Limit::kSliceRows));
  AddMaxPixels(sub, &o->max_pixels);
  return {sub, [o] { CompressCommand(*o); }};
}
