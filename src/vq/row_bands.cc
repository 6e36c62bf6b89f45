/*
 * Filters a picture in place in two passes: the margin rows beside every band are copied first,
 * then parallel tasks each join those copies to their band's own rows and filter the result.
 */
#include "vq/row_bands.h"

#include "platform/parallel.h"

void FilterBandsInPlace(std::span<std::uint8_t> picture, int width, int height, int rows,
                        int margin, int threads,
                        const std::function<void(std::vector<std::uint8_t>& rows,
                                                 const RowBand& band, std::uint8_t* own)>& filter) {
  const auto w = static_cast<std::size_t>(width);
  const std::size_t bands = RowBandCount(height, rows);
  // The rows beside each band that its neighbours change, as they were.
  std::vector<std::vector<std::uint8_t>> beside(bands);
  // Must finish before any filter runs, since a margin row belongs to another band, which
  // overwrites it.
  for (std::size_t b = 0; b < bands; ++b) {
    const RowBand band = RowBandOf(b, height, rows, margin);
    const std::uint8_t* at = picture.data();
    beside[b].assign(at + w * static_cast<std::size_t>(band.top),
                     at + w * static_cast<std::size_t>(band.first));
    beside[b].insert(beside[b].end(), at + w * static_cast<std::size_t>(band.end),
                     at + w * static_cast<std::size_t>(band.bottom));
  }
  ParallelFor(bands, threads, [&](std::size_t b) {
    const RowBand band = RowBandOf(b, height, rows, margin);
    // Where the margin copy splits: with height 10, rows 4 and margin 2, band 1 holds rows 2, 3, 8
    // and 9, so 2 * w bytes go above it; band 0 has none.
    const auto above =
        static_cast<std::ptrdiff_t>(w * static_cast<std::size_t>(band.first - band.top));
    std::uint8_t* own = picture.data() + w * static_cast<std::size_t>(band.first);
    const std::size_t own_bytes = w * static_cast<std::size_t>(band.end - band.first);
    std::vector<std::uint8_t> held(beside[b].begin(), beside[b].begin() + above);
    // Still unfiltered here, as only this band's own call writes them.
    held.insert(held.end(), own, own + own_bytes);
    held.insert(held.end(), beside[b].begin() + above, beside[b].end());
    filter(held, band, own);
  });
}
