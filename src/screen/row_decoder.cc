#include "screen/row_decoder.h"

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "picture/gif_file.h"

struct RowDecoder::State {
  // Rows decoded ahead at most.
  static constexpr int kAhead = 16;

  State(GifFileType* MyGif, int colunas_in, int linhas_in)
      : gif(MyGif),
        colunas(colunas_in),
        linhas(linhas_in),
        rows(static_cast<std::size_t>(kAhead) * static_cast<std::size_t>(colunas_in)) {}

  std::uint8_t* Slot(int row) {
    return &rows[static_cast<std::size_t>(row % kAhead) * static_cast<std::size_t>(colunas)];
  }
  void Decode(int row) { DecodeGifRow(gif, Slot(row), colunas); }
  void Work();

  GifFileType* gif;
  int colunas, linhas;
  std::vector<std::uint8_t> rows;  // kAhead rows of colunas
  std::mutex mutex;
  std::condition_variable changed;
  int decoded = 0;             // rows decoded so far
  int taken = 0;               // rows handed out, the last still in use
  int next = 0;                // the next row Next() hands out (its caller's own)
  bool decoder_waits = false;  // for a free row
  bool painter_waits = false;  // for a decoded row
  bool stopping = false;
  std::thread thread;
};

RowDecoder::RowDecoder(GifFileType* MyGif, int colunas, int linhas)
    : s_(std::make_unique<State>(MyGif, colunas, linhas)) {
  State* s = s_.get();
  try {
    s->thread = std::thread([s] { s->Work(); });
  } catch (const std::system_error&) {
    // No thread (a process limit, say): Next() decodes each row.
  } catch (const std::bad_alloc&) {
    // Nor memory for one: the same.
  }
}

RowDecoder::~RowDecoder() { Stop(); }

void RowDecoder::State::Work() {
  for (int row = 0; row < linhas; ++row) {
    {
      // Row r's slot is free once the row in use (taken - 1) is past
      // r - kAhead.
      std::unique_lock lock(mutex);
      if (!stopping && !(row < taken + kAhead - 1)) {
        decoder_waits = true;
        changed.wait(lock, [&] { return stopping || row < taken + kAhead - 1; });
        decoder_waits = false;
      }
      if (stopping) return;
    }
    Decode(row);
    bool wake = false;
    {
      std::lock_guard lock(mutex);
      decoded = row + 1;
      wake = painter_waits;
    }
    if (wake) changed.notify_all();
  }
}

const std::uint8_t* RowDecoder::Next() {
  State& s = *s_;
  const int row = s.next++;
  if (!s.thread.joinable()) {
    s.Decode(row);
    return s.Slot(row);
  }
  std::unique_lock lock(s.mutex);
  s.taken = row + 1;  // the row before is free again; this one is in use
  // The decoder is woken once half the rows are free again, not for each:
  // a wake-up a row would cost more than the row.
  if (s.decoder_waits && s.decoded + State::kAhead / 2 <= s.taken + State::kAhead - 1)
    s.changed.notify_all();
  if (s.decoded <= row) {
    s.painter_waits = true;
    if (s.decoder_waits) s.changed.notify_all();
    s.changed.wait(lock, [&] { return s.decoded > row; });
    s.painter_waits = false;
  }
  return s.Slot(row);
}

void RowDecoder::Stop() {
  State& s = *s_;
  if (!s.thread.joinable()) return;
  {
    std::lock_guard lock(s.mutex);
    s.stopping = true;
  }
  s.changed.notify_all();
  s.thread.join();
}
