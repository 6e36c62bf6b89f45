#include "display/row_decoder.h"

#include <cstring>
#include <new>
#include <system_error>

RowDecoder::RowDecoder(GifFileType* MyGif, int colunas, int linhas)
    : gif_(MyGif),
      colunas_(colunas),
      linhas_(linhas),
      rows_(static_cast<std::size_t>(kAhead) * static_cast<std::size_t>(colunas)) {
  try {
    thread_ = std::thread([this] { Work(); });
  } catch (const std::system_error&) {
    // No thread (a process limit, say): Next() decodes each row.
  } catch (const std::bad_alloc&) {
    // Nor memory for one: the same.
  }
}

RowDecoder::~RowDecoder() { Stop(); }

void DecodeGifRow(GifFileType* MyGif, std::uint8_t* buf, int colunas) {
  std::memset(buf, 0, static_cast<std::size_t>(colunas));
  DGifGetLine(MyGif, buf, colunas);
}

void RowDecoder::Decode(int row) { DecodeGifRow(gif_, Slot(row), colunas_); }

void RowDecoder::Work() {
  for (int row = 0; row < linhas_; ++row) {
    {
      // Row r's slot is free once the row in use (taken_ - 1) is past
      // r - kAhead.
      std::unique_lock lock(mutex_);
      if (!stopping_ && !(row < taken_ + kAhead - 1)) {
        decoder_waits_ = true;
        changed_.wait(lock, [&] { return stopping_ || row < taken_ + kAhead - 1; });
        decoder_waits_ = false;
      }
      if (stopping_) return;
    }
    Decode(row);
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      decoded_ = row + 1;
      wake = painter_waits_;
    }
    if (wake) changed_.notify_all();
  }
}

std::uint8_t* RowDecoder::Slot(int row) {
  return &rows_[static_cast<std::size_t>(row % kAhead) * static_cast<std::size_t>(colunas_)];
}

const std::uint8_t* RowDecoder::Next() {
  const int row = next_++;
  if (!thread_.joinable()) {
    Decode(row);
    return Slot(row);
  }
  std::unique_lock lock(mutex_);
  taken_ = row + 1;  // the row before is free again; this one is in use
  // The decoder is woken once half the rows are free again, not for each:
  // a wake-up a row would cost more than the row.
  if (decoder_waits_ && decoded_ + kAhead / 2 <= taken_ + kAhead - 1) changed_.notify_all();
  if (decoded_ <= row) {
    painter_waits_ = true;
    if (decoder_waits_) changed_.notify_all();
    changed_.wait(lock, [&] { return decoded_ > row; });
    painter_waits_ = false;
  }
  return Slot(row);
}

void RowDecoder::Stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}
