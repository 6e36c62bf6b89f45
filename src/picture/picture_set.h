// Sets of pictures, as cbtool trains and measures on them: the paths an
// argument list names (@FILE lists among them), each picture's size read
// before any work, and a picture's 2 x 2 blocks handed on a row of blocks
// at a time, decoded on worker threads ahead of whoever takes them. A
// failure's Status names the list or picture it is about ("PATH: reason").
#ifndef CBGEN_PICTURE_PICTURE_SET_H_
#define CBGEN_PICTURE_PICTURE_SET_H_

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "picture/grey_picture.h"
#include "picture/picture_rows.h"
#include "platform/status.h"

// The paths the arguments name, in order: an argument @FILE stands for the
// paths FILE lists, one a line (a line ends at LF, CR LF or a lone CR;
// empty lines and lines starting with # are skipped; a relative path is
// relative to FILE's folder). kIo when a list cannot be read, kBadArgument
// ("the set: holds no picture") when the set is empty.
Status ExpandPictureArguments(const std::vector<std::string>& arguments,
                              std::vector<std::string>* paths);

struct SetPicture {
  std::string path;
  int width = 0;
  int height = 0;
  long long blocks() const {
    return static_cast<long long>(BlocksAcross(width)) * BlocksAcross(height);
  }
};

// Each picture's size, read from its header: every path is opened and its
// kind and size checked (against max_pixels) before any work. Not ok,
// naming the first picture that cannot be read, as ReadPictureRows says.
Status ProbePictures(const std::vector<std::string>& paths, std::uint64_t max_pixels,
                     std::vector<SetPicture>* pictures);

// A row of a picture's blocks, as the trainer takes a row of windows: block
// k of block row `row` packs the levels of its four pixels (WindowKey, the
// top-left in the low byte), a block past the right or bottom edge
// repeating the edge pixel.
struct BlockRow {
  int picture = 0;  // its index in the set
  int width = 0;    // the picture's size
  int height = 0;
  int row = 0;
  std::vector<std::uint32_t> keys;
};

// The blocks of a set's pictures, in order: picture by picture, each row
// by row. `jobs` worker threads (0: the machine's cores) decode pictures
// ahead of the taker, a picture at most `jobs` ahead, through a bounded
// queue each, so that memory stays at a few rows of blocks a worker (and
// at a picture's levels for an interlaced one, whose rows come in passes).
// A run that cannot start a thread decodes on the taker's thread.
class BlockStream {
 public:
  BlockStream(std::vector<SetPicture> pictures, int jobs, std::uint64_t max_pixels);
  ~BlockStream();
  BlockStream(const BlockStream&) = delete;
  BlockStream& operator=(const BlockStream&) = delete;

  // The next row of blocks; false at the end of the set, or when a
  // picture could not be decoded (failure() then says which and why).
  bool Next(BlockRow* row);
  const Status& failure() const;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// The rows of blocks of a picture held whole, as picture `index` of a set.
std::vector<BlockRow> BlockRowsOf(const GreyPicture& picture, int index = 0);

// Every row of blocks of the set into *rows, held in memory (where several
// trainings take the same blocks): four bytes a block. Not ok, naming the
// picture, when one cannot be decoded; *rows is then untouched.
Status AllBlockRows(const std::vector<SetPicture>& pictures, int jobs, std::uint64_t max_pixels,
                    std::vector<BlockRow>* rows);

#endif  // CBGEN_PICTURE_PICTURE_SET_H_
