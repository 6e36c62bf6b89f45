// A GIF image's rows decoded on a thread of their own, ahead of whoever
// paints them, in the file's order: what the painting would have decoded
// itself, row for row.
#ifndef CBGEN_SCREEN_ROW_DECODER_H_
#define CBGEN_SCREEN_ROW_DECODER_H_

#include <cstdint>
#include <memory>

struct GifFileType;  // giflib's open file (picture/gif_file.h)

class RowDecoder {
 public:
  // Decodes `linhas` rows of `colunas` indices from the open file, whose
  // image descriptor has been read. Throws std::bad_alloc when there is no
  // memory for its rows; when no thread can be started, each row is
  // decoded by Next() itself.
  RowDecoder(GifFileType* MyGif, int colunas, int linhas);
  ~RowDecoder();
  RowDecoder(const RowDecoder&) = delete;
  RowDecoder& operator=(const RowDecoder&) = delete;

  // The next row: zeroed, then what DGifGetLine gave (its result is not
  // examined). Valid until the next call.
  const std::uint8_t* Next();
  // Ends the thread; no call to giflib is made after this returns.
  void Stop();

 private:
  struct State;
  std::unique_ptr<State> s_;
};

#endif  // CBGEN_SCREEN_ROW_DECODER_H_
