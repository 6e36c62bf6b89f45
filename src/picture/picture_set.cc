/*
 * Expands arguments into picture paths, probes each picture's shape, and turns pictures into rows
 * of blocks, each built from two rows of grey levels. Readers drive the sinks: Begin checks the
 * pixel limit, then Row gathers levels until a pair is complete. For a whole set, worker threads
 * decode several pictures at once into a bounded queue per picture, and one taker empties the
 * queues in set order, so the output order does not depend on thread timing.
 */
#include "picture/picture_set.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "block/block.h"
#include "platform/file_kind.h"
#include "platform/parallel.h"

// Lines of a list are taken as paths and not expanded again, so a line starting with '@' is an
// ordinary path. *paths is set only on success.
Status ExpandPictureArguments(const std::vector<std::string>& arguments,
                              std::vector<std::string>* paths) {
  std::vector<std::string> out;
  for (const std::string& argument : arguments) {
    if (argument.size() < 2 || argument[0] != '@') {
      out.push_back(argument);
      continue;
    }
    const std::string list = argument.substr(1);
    if (IsFolder(list)) return Status::Io(kFolder).Prefixed(list);
    std::ifstream in(list);
    if (!in) {
      return Status::Io(std::filesystem::exists(list) ? "cannot be read"
                                                      : "No such file or directory")
          .Prefixed(list);
    }
    const std::filesystem::path folder = std::filesystem::path(list).parent_path();
    auto add = [&](const std::string& line) {
      if (line.empty() || line[0] == '#') return;
      const std::filesystem::path path(line);
      // A relative line is resolved against the list's own folder, not the working directory: in
      // sets/one.txt, a.png becomes sets/a.png.
      out.push_back(path.is_absolute() || folder.empty() ? line : (folder / path).string());
    };
    // A line ends at LF, CR LF or a CR alone: no path keeps a CR.
    for (std::string text; std::getline(in, text);) {
      std::size_t at = 0;
      // getline has already removed the LF, so a CR LF line still ends in a CR: it adds the path,
      // then an empty piece, which `add` skips.
      for (std::size_t cr; (cr = text.find('\r', at)) != std::string::npos; at = cr + 1) {
        add(text.substr(at, cr - at));
      }
      add(text.substr(at));
    }
    if (in.bad()) return Status::Io("cannot be read").Prefixed(list);
  }
  if (out.empty()) return Status::BadArgument("the set: holds no picture");
  *paths = std::move(out);
  return {};
}

namespace {

// Block row `by` of picture `index` (width x height) from its two rows of
// levels.
BlockRow RowOfBlocks(int index, int width, int height, int by, const std::uint8_t* top,
                     const std::uint8_t* bottom) {
  BlockRow row;
  row.picture = index;
  row.width = width;
  row.height = height;
  row.row = by;
  row.keys.resize(static_cast<std::size_t>(BlocksAcross(width)));
  for (std::size_t k = 0; k < row.keys.size(); ++k)
    row.keys[k] = BlockKey(top, bottom, width, static_cast<int>(k));
  return row;
}

// Reads no further than a picture's shape.
class ShapeProbe : public PictureSink {
 public:
  explicit ShapeProbe(std::uint64_t max_pixels) : max_pixels_(max_pixels) {}
  // Refusing the picture is how a sink stops the reader before any row, so even success returns a
  // status that is not ok. probed_ is set only once the limit check passes, which lets
  // ProbePictures tell this stop from a real failure.
  Status Begin(const PictureShape& shape) override {
    shape_ = shape;
    if (Status s = WithinPixelLimit(shape, max_pixels_); !s.ok()) return s;
    probed_ = true;
    return Status::BadArgument("probed");  // that is all it wants: the reader stops
  }
  void Row(const PictureRow&) override {}
  bool probed() const { return probed_; }
  const PictureShape& shape() const { return shape_; }

 private:
  std::uint64_t max_pixels_;
  bool probed_ = false;
  PictureShape shape_;
};

// Turns a picture's rows into rows of blocks, handed to `emit` in order:
// at once, a pair of rows at a time, when the rows come in order; after
// the last pass otherwise.
template <typename Emit>
class BlockSink : public PictureSink {
 public:
  BlockSink(int picture, std::uint64_t max_pixels, Emit emit)
      : picture_(picture), max_pixels_(max_pixels), emit_(std::move(emit)) {}

  Status Begin(const PictureShape& shape) override {
    if (Status s = WithinPixelLimit(shape, max_pixels_); !s.ok()) return s;
    const auto w = static_cast<std::uint64_t>(shape.width),
               h = static_cast<std::uint64_t>(shape.height);
    shape_ = shape;
    try {
      // Rows in order need only the current pair: 4000 x 3000 takes 8,000 bytes, against
      // 12,000,000 when rows come in passes.
      levels_.assign(shape.rows_in_order ? 2 * w : w * h, 0);
    } catch (const std::bad_alloc&) {
      return Status::NoMemory(kNoMemoryForPicture);
    }
    return {};
  }

  // Relies on the default RowThreads of 1: with rows in order, each pair overwrites the last one
  // in the two-row buffer, so concurrent or reordered calls would mix pairs. At height 5, rows 0
  // and 1 give block row 0, rows 2 and 3 give block row 1, and row 4 paired with itself gives
  // block row 2.
  void Row(const PictureRow& row) override {
    const std::size_t width = static_cast<std::size_t>(shape_.width);
    const std::size_t y = shape_.rows_in_order ? static_cast<std::size_t>(row.y % 2)
                                               : static_cast<std::size_t>(row.y);
    std::uint8_t* at = &levels_[y * width];
    for (int k = 0; k < row.count; ++k) {
      if (row.grey != nullptr) {
        const int v = row.grey[k];
        at[row.x_start + k * row.x_step] = GreyLevel(v, v, v);
      } else {
        const std::uint8_t* p = row.rgb + 3 * static_cast<std::size_t>(k);
        at[row.x_start + k * row.x_step] = GreyLevel(p[0], p[1], p[2]);
      }
    }
    if (!shape_.rows_in_order) return;
    if (row.y % 2 == 1) {
      EmitRow(row.y / 2, &levels_[0], &levels_[width]);
    } else if (row.y == shape_.height - 1) {
      EmitRow(row.y / 2, &levels_[0], &levels_[0]);  // the last row repeated
    }
  }

  bool TakesGrey() const override { return true; }

  // After the reader: the rows of a picture whose rows came in passes.
  void Finish() {
    // Row has already emitted these block rows; going on would emit them a second time.
    if (shape_.rows_in_order) return;
    const std::size_t width = static_cast<std::size_t>(shape_.width);
    for (int by = 0; 2 * by < shape_.height; ++by) {
      const std::uint8_t* top = &levels_[static_cast<std::size_t>(2 * by) * width];
      EmitRow(by, top, RowBelow(top, shape_.width, shape_.height, by));
    }
  }

 private:
  void EmitRow(int by, const std::uint8_t* top, const std::uint8_t* bottom) {
    emit_(RowOfBlocks(picture_, shape_.width, shape_.height, by, top, bottom));
  }

  int picture_;
  std::uint64_t max_pixels_;
  Emit emit_;
  PictureShape shape_;
  std::vector<std::uint8_t> levels_;
};

// Decodes picture `index` of the set into rows of blocks for `emit`; not
// ok, naming the picture, when it cannot.
template <typename Emit>
Status DecodeBlocks(const SetPicture& picture, int index, std::uint64_t max_pixels, Emit emit) {
  BlockSink<Emit> sink(index, max_pixels, std::move(emit));
  if (Status s = ReadPictureRows(picture.path, sink); !s.ok()) return s.Prefixed(picture.path);
  sink.Finish();
  return {};
}

}  // namespace

Status ProbePictures(const std::vector<std::string>& paths, std::uint64_t max_pixels,
                     std::vector<SetPicture>* pictures) {
  std::vector<SetPicture> out;
  for (const std::string& path : paths) {
    ShapeProbe probe(max_pixels);
    if (Status s = ReadPictureRows(path, probe); !s.ok() && !probe.probed()) {
      return s.Prefixed(path);
    }
    out.push_back({path, probe.shape().width, probe.shape().height});
  }
  *pictures = std::move(out);
  return {};
}

// One picture's rows of blocks on their way from a worker to the taker.
struct Channel {
  std::deque<BlockRow> rows;
  bool done = false;
  Status failure;
};

// The mutex guards the channels' contents, the two picture indexes and `stopping`. The pictures,
// max_pixels, ahead and the number of channels are fixed before the first worker starts; `failure`
// is touched only from the taker's side.
struct BlockStream::State {
  // Rows of blocks a picture's queue holds before its worker waits.
  static constexpr std::size_t kQueueRows = 64;

  std::vector<SetPicture> pictures;
  std::uint64_t max_pixels = 0;
  int ahead = 1;  // pictures decoded at once
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Channel> channels;
  std::size_t next_picture = 0;  // the next one a worker takes
  std::size_t taking = 0;        // the one the taker is at
  bool stopping = false;
  std::vector<std::thread> workers;
  Status failure;

  void Work() {
    for (;;) {
      std::size_t i = 0;
      {
        std::unique_lock lock(mutex);
        // With `ahead` 2 and the taker at picture 0, pictures 0 and 1 may start, and 2 waits until
        // `taking` is 1. Pictures are claimed in order, so the one the taker needs is claimed
        // before later ones can fill their queues and hold up the workers.
        changed.wait(lock, [&] {
          return stopping || next_picture >= pictures.size() ||
                 next_picture < taking + static_cast<std::size_t>(ahead);
        });
        if (stopping || next_picture >= pictures.size()) return;
        i = next_picture++;
      }
      Channel& channel = channels[i];
      Status failed =
          DecodeBlocks(pictures[i], static_cast<int>(i), max_pixels, [&](BlockRow&& row) {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return stopping || channel.rows.size() < kQueueRows; });
            // This leaves only the callback: the decoder runs on to the picture's end, its
            // remaining rows dropped.
            if (stopping) return;
            channel.rows.push_back(std::move(row));
            changed.notify_all();
          });
      std::lock_guard lock(mutex);
      channel.done = true;
      channel.failure = std::move(failed);
      changed.notify_all();
    }
  }
};

BlockStream::BlockStream(std::vector<SetPicture> pictures, int jobs, std::uint64_t max_pixels)
    : s_(std::make_unique<State>()) {
  s_->pictures = std::move(pictures);
  s_->max_pixels = max_pixels;
  // Workers keep references into this vector, so it gets its full size before they start and must
  // not be resized afterwards.
  s_->channels.resize(s_->pictures.size());
  jobs = ThreadsFor(jobs);
  s_->ahead = std::max(1, std::min<int>(jobs, static_cast<int>(s_->pictures.size())));
  for (int j = 0; j < s_->ahead; ++j) {
    try {
      s_->workers.emplace_back([this] { s_->Work(); });
    } catch (const std::system_error&) {
      break;  // fewer workers; with none, the taker decodes
    }
  }
}

BlockStream::~BlockStream() {
  {
    // Setting the flag under the mutex keeps a worker from testing its condition, missing the
    // notify and sleeping on, which would hang the join.
    std::lock_guard lock(s_->mutex);
    s_->stopping = true;
  }
  s_->changed.notify_all();
  for (std::thread& t : s_->workers) t.join();
}

// Rows queued before a failure are handed out first. `taking` then stays where it is, so further
// calls return false again; failure() tells an error from the end of the set.
bool BlockStream::Next(BlockRow* row) {
  State& s = *s_;
  std::unique_lock lock(s.mutex);
  while (s.taking < s.pictures.size()) {
    Channel& channel = s.channels[s.taking];
    if (s.workers.empty() && !channel.done) {
      // No worker: this picture decoded here, whole.
      lock.unlock();
      // No other thread touches the queue here, so it needs no lock. kQueueRows does not apply
      // either: nothing could empty the queue during this call.
      Status failed = DecodeBlocks(s.pictures[s.taking], static_cast<int>(s.taking), s.max_pixels,
                                   [&](BlockRow&& r) { channel.rows.push_back(std::move(r)); });
      lock.lock();
      channel.done = true;
      channel.failure = std::move(failed);
    }
    s.changed.wait(lock, [&] { return !channel.rows.empty() || channel.done; });
    if (!channel.rows.empty()) {
      *row = std::move(channel.rows.front());
      channel.rows.pop_front();
      s.changed.notify_all();
      return true;
    }
    if (!channel.failure.ok()) {
      s.failure = channel.failure;
      return false;
    }
    ++s.taking;
    s.changed.notify_all();
  }
  return false;
}

const Status& BlockStream::failure() const { return s_->failure; }

// Holds the block rows of the whole set at once. On failure the rows gathered so far are discarded
// and *rows is left unchanged.
Status AllBlockRows(const std::vector<SetPicture>& pictures, int jobs, std::uint64_t max_pixels,
                    std::vector<BlockRow>* rows) {
  BlockStream stream(pictures, jobs, max_pixels);
  std::vector<BlockRow> all;
  for (BlockRow row; stream.Next(&row);) all.push_back(std::move(row));
  if (!stream.failure().ok()) return stream.failure();
  *rows = std::move(all);
  return {};
}

// Works from levels already in memory, without a reader or threads. The number of block rows comes
// from the height by the same BlocksAcross that gives a row's blocks from the width.
std::vector<BlockRow> BlockRowsOf(const GreyPicture& picture, int index) {
  const int down = BlocksAcross(picture.height);
  const auto width = static_cast<std::size_t>(picture.width);
  std::vector<BlockRow> rows;
  rows.reserve(static_cast<std::size_t>(down));
  for (int by = 0; by < down; ++by) {
    const std::uint8_t* top = &picture.level[static_cast<std::size_t>(2 * by) * width];
    rows.push_back(RowOfBlocks(index, picture.width, picture.height, by, top,
                               RowBelow(top, picture.width, picture.height, by)));
  }
  return rows;
}
