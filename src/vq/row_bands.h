// The bands of rows the decoder's in-place filters (vq/deblock.h,
// vq/restore.h) share out over threads: each band filtered from its own
// rows and the rows beside it as they came, so the bands give the whole
// picture's filter whatever the threads.
#ifndef CBGEN_VQ_ROW_BANDS_H_
#define CBGEN_VQ_ROW_BANDS_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

// Band b's own rows [first, end), `rows` of them (but the last), and the
// rows [top, bottom) it is filtered with: `margin` more on either side
// where the picture has them.
struct RowBand {
  int top, first, end, bottom;
};

inline RowBand RowBandOf(std::size_t b, int height, int rows, int margin) {
  RowBand band;
  band.first = static_cast<int>(b) * rows;
  band.end = std::min(height, band.first + rows);
  band.top = std::max(0, band.first - margin);
  band.bottom = std::min(height, band.end + margin);
  return band;
}

inline std::size_t RowBandCount(int height, int rows) {
  return static_cast<std::size_t>((height + rows - 1) / rows);
}

// Runs filter(rows, band, own) for every band of the width x height
// picture on `threads` threads (0: the machine's cores): `rows` holds the
// picture's rows [band.top, band.bottom) as they were before any band was
// filtered, `own` the band's own rows in the picture, which the filter
// writes. Beside the picture, a band's rows and the margins are held.
void FilterBandsInPlace(std::span<std::uint8_t> picture, int width, int height, int rows,
                        int margin, int threads,
                        const std::function<void(std::vector<std::uint8_t>& rows,
                                                 const RowBand& band, std::uint8_t* own)>& filter);

#endif  // CBGEN_VQ_ROW_BANDS_H_
