// The scan of a screen rectangle: its geometry, its rows of windows, and
// the stretches of it that lie off the pixels (README.md, "Control flow").
#include "codebook/kohonen.h"

#include <algorithm>
#include <cstring>

namespace {

// Windows start at begin + 2k; the first k with a start past `limit`. A
// window whose start is at most -2 reads only pixels left of (or above)
// the view, -2 and -1; one starting at -1 reaches its first column.
long long FirstPast(long long begin, long long limit) {
  const long long d = limit - begin;
  return d < 0 ? 0 : d / 2 + 1;
}

}  // namespace

TrainingResult TrainKohonen(const PixelView& view, ScreenRect rect, float R0, float alfa,
                            TrainingObserver* observer, int limit, SearchFunction search,
                            const std::function<void(long long y)>& rows_final) {
  const auto [xpos, ypos, linhas, colunas] = rect;
  Trainer trainer(R0, alfa, limit, search, observer);

  // A row ends once the next start passes xpos + colunas; the scan ends
  // once the row passes ypos + linhas, a test made after every window, so
  // a negative linhas stops the scan after its first window.
  const long long per_row = linhas < 0 ? 1 : colunas < 0 ? 1 : colunas / 2 + 1;
  const long long window_rows = linhas < 0 ? 1 : linhas / 2 + 1;
  const long long maxx = view.width - 1, maxy = view.height - 1;
  // Rows [0, m_inside) lie above the pixels and [m_below, window_rows)
  // below: there every window reads 0.
  const long long m_inside = std::clamp(FirstPast(ypos, -2), 0LL, window_rows);
  const long long m_below = std::clamp(FirstPast(ypos, maxy), m_inside, window_rows);
  // Columns [0, k_inside) lie left of the pixels and [k_beyond, per_row)
  // right of them.
  const long long k_inside = std::clamp(FirstPast(xpos, -2), 0LL, per_row);
  const long long k_beyond = std::clamp(FirstPast(xpos, maxx), k_inside, per_row);
  auto row_done = [&](long long m) {
    if (observer != nullptr) observer->RowDone(m, window_rows, trainer.size());
  };

  // The row pair's pixels with a 0 either side: the windows' first
  // columns run from -1 to the view's last one, so at most half the view's
  // width and one more windows touch its pixels.
  const auto across = static_cast<std::size_t>(k_beyond - k_inside);
  std::vector<std::uint32_t> keys(across);
  const auto width = static_cast<std::size_t>(view.width);
  std::vector<std::uint8_t> pair[2] = {std::vector<std::uint8_t>(width + 2),
                                       std::vector<std::uint8_t>(width + 2)};
  const long long x0 = xpos + 2 * k_inside + 1;  // the first window's column in `pair`

  bool going = trainer.TakeZeros(m_inside * per_row);
  for (long long m = m_inside; m < m_below && going; ++m) {
    const long long VarY = ypos + 2 * m;
    going = trainer.TakeZeros(k_inside);
    if (rows_final) rows_final(VarY + 1);
    for (int i = 0; i < 2; ++i) {
      const long long y = VarY + i;
      if (y >= 0 && y < view.height && width > 0) {
        std::memcpy(&pair[i][1], view.pixels + static_cast<std::size_t>(y) * width, width);
      } else {
        std::fill(pair[i].begin(), pair[i].end(), 0);
      }
    }
    // (With no window on the view the offset is not used.)
    const std::uint8_t* top = pair[0].data() + (across > 0 ? x0 : 0);
    const std::uint8_t* bottom = pair[1].data() + (across > 0 ? x0 : 0);
    for (std::size_t k = 0; k < across; ++k) {
      keys[k] = WindowKey(top[2 * k], top[2 * k + 1], bottom[2 * k], bottom[2 * k + 1]);
    }
    going = going && trainer.TakeRow(keys, xpos + 2 * k_inside, VarY);
    going = going && trainer.TakeZeros(per_row - k_beyond);
    // Once a row: the display is attended even where no marker was set.
    if (observer != nullptr) observer->Attend();
    row_done(m + 1);
  }
  if (going) going = trainer.TakeZeros((window_rows - m_below) * per_row);
  row_done(window_rows);

  TrainingResult r;
  r.end = trainer.full() ? TrainingEnd::kOutOfNeurons : TrainingEnd::kComplete;
  r.W = trainer.Neurons();
  return r;
}
