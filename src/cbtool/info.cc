// cbtool info: what a codebook holds.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "cbtool/common.h"

namespace {

// Reads a codebook and reports its neuron count, file size, non-finite neurons and the ranges of
// vector length and block brightness, as text or as JSON. AddInfo binds the command line to a
// shared InfoOptions, and the callback it returns reads those values once parsing is done. One
// pass over the neurons gathers the figures for both forms of output.
struct InfoOptions {
  std::string codebook;
  bool json = false, neurons = false;
};

void InfoCommand(const InfoOptions& o) {
  const std::vector<Neuron> W = LoadCodebook(o.codebook);
  // The ranges start inside out, so the first finite neuron sets both ends; with none they stay
  // infinite.
  double length_min = INFINITY, length_max = -INFINITY, bright_min = INFINITY,
         bright_max = -INFINITY;
  int non_finite = 0;
  nlohmann::json list = nlohmann::json::array();
  for (const Neuron& w : W) {
    bool finite = true;
    double length = 0;
    for (float v : w) {
      finite = finite && std::isfinite(v);
      // Squared in double: a weight of 1e30 gives 1e60, which a float cannot hold.
      length += static_cast<double>(v) * v;
    }
    // A neuron with a NaN or infinite weight counts once, however many it has, and stays out of
    // the ranges, where an infinity would swamp length_max. Its block is still listed.
    if (!finite) {
      ++non_finite;
    } else {
      length = std::sqrt(length);
      const double bright = BlockBrightness(BlockOf(w)) / 4.0;
      length_min = std::min(length_min, length), length_max = std::max(length_max, length);
      bright_min = std::min(bright_min, bright), bright_max = std::max(bright_max, bright);
    }
    const std::array<std::uint8_t, 4> block = BlockOf(w);
    list.push_back({block[0], block[1], block[2], block[3]});
  }
  const auto bytes = std::filesystem::file_size(o.codebook);
  if (o.json) {
    nlohmann::json j = {{"neurons", W.size()},
                        {"bytes", bytes},
                        {"non_finite", non_finite},
                        {"length_min", Json(length_min)},
                        {"length_max", Json(length_max)},
                        {"brightness_min", Json(bright_min)},
                        {"brightness_max", Json(bright_max)}};
    // The blocks are in file order, so an entry's position is its neuron's index.
    if (o.neurons) j["blocks"] = list;
    std::printf("%s\n", j.dump(2).c_str());
    return;
  }
  std::printf(
      "neurons      %s\nbytes        %s\nnon-finite   %s\nlength       %s .. %s\n"
      "brightness   %s .. %s (mean level of the 2 x 2 block)\n",
      FormatCount(static_cast<long long>(W.size())).c_str(),
      FormatCount(static_cast<long long>(bytes)).c_str(), FormatCount(non_finite).c_str(),
      FormatNumber(length_min).c_str(), FormatNumber(length_max).c_str(),
      FormatNumber(bright_min).c_str(), FormatNumber(bright_max).c_str());
  if (o.neurons) {
    for (std::size_t k = 0; k < W.size(); ++k) {
      const std::array<std::uint8_t, 4> block = BlockOf(W[k]);
      std::printf("%5zu  %2d %2d / %2d %2d\n", k, block[0], block[1], block[2], block[3]);
    }
  }
}

}  // namespace

Subcommand AddInfo(CLI::App* sub) {
  // Shared with the callback, because the options must outlive this function: CLI11 writes into
  // them at parse time.
  auto o = std::make_shared<InfoOptions>();
  sub->add_option("CODEBOOK", o->codebook, "codebook file (teste.cod's layout)")->required();
  sub->add_flag("--json", o->json, "one JSON object");
  sub->add_flag("--neurons", o->neurons, "each neuron's 2 x 2 block as levels");
  return {sub, [o] { InfoCommand(*o); }};
}
