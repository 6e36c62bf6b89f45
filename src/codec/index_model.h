// The context model that codes an index map (one neuron index a 2 x 2
// block, row by row) with the range coder, block by block, from what is
// already coded: the left, up, up-left and up-right blocks' indices and
// what the codebook says of them. The model and its proof of
// decodability are in this folder's README.
#ifndef CBGEN_CODEC_INDEX_MODEL_H_
#define CBGEN_CODEC_INDEX_MODEL_H_

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "codebook/neuron.h"
#include "platform/status.h"

class NearListTable;

// What the model takes from a codebook: each neuron's block of levels
// (block/block.h's BlockOf, integers, the same on every machine), its
// brightness, and the neurons grouped by brightness.
struct ModelCodebook {
  std::vector<std::array<std::uint8_t, 4>> levels;  // per neuron
  std::vector<int> brightness_rank;    // per neuron: its brightness's place in `brightness`
  std::vector<int> brightness;         // the distinct brightnesses (level sums), ascending
  std::vector<int> group_start;        // group g: members[group_start[g] .. group_start[g + 1])
  std::vector<std::uint16_t> members;  // neurons by brightness, then by index
  std::vector<std::array<std::uint8_t, 4>> member_levels;  // levels[members[k]], per k
  // The sharp model's near lists of these levels, made as coders meet
  // them and shared by every coder of this codebook, on any thread (its
  // copies share it too).
  std::shared_ptr<NearListTable> near_lists;
};

// The codebook, 1 .. kMaxCodebookNeurons neurons.
ModelCodebook MakeModelCodebook(std::span<const Neuron> neurons);

class RangeEncoder;

// Which model codes a map: the plain one (every version-1 stream's), or
// the sharp one, whose flags weigh each neighbour against the block its
// neighbours' edges predict and whose escapes are first looked for among
// the neurons nearest that prediction (this folder's README).
enum class MapModel { kPlain, kSharp };

// The coded bytes of an index map given a band of rows at a time, only
// the last row held: the same bytes CodeIndexMap gives for the whole map.
// The codebook must outlive the coder.
class IndexMapCoder {
 public:
  IndexMapCoder(const ModelCodebook& codebook, int across, MapModel kind = MapModel::kPlain);
  ~IndexMapCoder();
  // The next whole rows of `across` indices, each below the codebook's
  // size.
  void AddRows(std::span<const std::uint16_t> rows);
  // Block by block instead, row by row (not mixed with AddRows): what
  // coding `value` (below the codebook's size) as the next block would
  // cost, in 1/65536 bits (range_coder.h's BitCost), with the models as
  // they stand; nothing is coded.
  std::uint32_t NextCost(std::uint16_t value);
  // The least NextCost of any index that none of the next block's left,
  // up, up-left and up-right neighbours holds.
  std::uint32_t NextEscapeFloor();
  // NextCost(value) for a value (below the codebook's size) that none of
  // those neighbours holds, unless a lower bound of it reaches `limit`:
  // then that bound (at least NextEscapeFloor), so that either way what it
  // gives reaches `limit` just when NextCost does. The bound is the flags
  // refusing the neighbours and the brightness as NextCost counts them,
  // and of the rank only its cheaper first bit: NextCost itself when the
  // value's brightness holds no other index than the neighbours'. Under
  // the sharp model, NextCost itself.
  std::uint32_t NextEscapeCost(std::uint16_t value, std::uint32_t limit);
  // Codes `value` as the next block.
  void AddBlock(std::uint16_t value);
  // The bytes, once every row is in; the coder is spent afterwards.
  std::vector<std::uint8_t> Finish();

 private:
  struct Pass;
  std::unique_ptr<RangeEncoder> encoder_;
  std::unique_ptr<Pass> pass_;
  std::vector<std::uint16_t> up_;   // the last whole row
  std::vector<std::uint16_t> row_;  // the row AddBlock is in, to column bx_
  int rows_ = 0, bx_ = 0;
};

// The coded bytes of `index` (across x down indices, each below the
// codebook's size; across, down >= 1).
std::vector<std::uint8_t> CodeIndexMap(const ModelCodebook& codebook,
                                       std::span<const std::uint16_t> index, int across, int down,
                                       MapModel kind = MapModel::kPlain);

// CodeIndexMap of each of `maps` (each across indices a row, whole rows,
// at least one), the same bytes, on up to `threads` threads (0: the
// machine's cores), whatever their number: the bits of runs of
// CodingRunRows(across) rows are worked out on every thread, and each
// map's coded as its runs are ready; the bits of at most two runs for
// each thread and each map are held at once.
std::vector<std::vector<std::uint8_t>> CodeIndexMaps(
    const ModelCodebook& codebook, std::span<const std::span<const std::uint16_t>> maps, int across,
    MapModel kind, int threads = 0);

// The rows of the runs CodeIndexMaps works out on a thread at a time.
int CodingRunRows(int across);

// The across x down indices `bytes` codes, into *index. kDamaged when the
// bytes decode to no index map (a rank past its group, a neighbour that is
// not there) or do not end where the map does; any bytes give one or the
// other.
Status DecodeIndexMap(const ModelCodebook& codebook, std::span<const std::uint8_t> bytes,
                      int across, int down, std::vector<std::uint16_t>* index,
                      MapModel kind = MapModel::kPlain);

#endif  // CBGEN_CODEC_INDEX_MODEL_H_
