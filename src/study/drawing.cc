#include "study/drawing.h"

#include <cairo-pdf.h>
#include <cairo-svg.h>
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "platform/atomic_file.h"
#include "vq/vq.h"

namespace {

std::string Extension(const std::string& path) {
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos) return "";
  std::string e = path.substr(dot + 1);
  for (char& c : e) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return e;
}

// cairo's output into the file being written.
cairo_status_t WriteToFile(void* file, const unsigned char* data, unsigned int length) {
  return std::fwrite(data, 1, length, static_cast<std::FILE*>(file)) == length
             ? CAIRO_STATUS_SUCCESS
             : CAIRO_STATUS_WRITE_ERROR;
}

// Draws with `paint` on a surface of the kind `path` names, written
// through WriteFileAtomically.
template <typename Paint>
bool Draw(const std::string& path, int width, int height, Paint paint, std::string* error) {
  const std::string kind = Extension(path);
  return WriteFileAtomically(
      path,
      [&](std::FILE* file, std::string* why) {
        cairo_surface_t* surface = nullptr;
        if (kind == "svg") {
          surface = cairo_svg_surface_create_for_stream(WriteToFile, file, width, height);
        } else if (kind == "pdf") {
          surface = cairo_pdf_surface_create_for_stream(WriteToFile, file, width, height);
        } else {
          surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
        }
        cairo_t* cr = cairo_create(surface);
        paint(cr);
        cairo_destroy(cr);
        cairo_status_t status = cairo_surface_status(surface);
        if (status == CAIRO_STATUS_SUCCESS && kind == "png") {
          status = cairo_surface_write_to_png_stream(surface, WriteToFile, file);
        }
        cairo_surface_finish(surface);
        if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_status(surface);
        cairo_surface_destroy(surface);
        if (status != CAIRO_STATUS_SUCCESS) {
          *why = cairo_status_to_string(status);
          return false;
        }
        return true;
      },
      error);
}

// Tick marks at 1, 2 or 5 times a power of ten, about `want` of them.
double TickStep(double span, int want) {
  const double raw = span / want;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0, 10.0}) {
    if (m * power >= raw) return m * power;
  }
  return 10 * power;
}

void Text(cairo_t* cr, double x, double y, const std::string& text, double align_x,
          double align_y) {
  cairo_text_extents_t e;
  cairo_text_extents(cr, text.c_str(), &e);
  cairo_move_to(cr, x - align_x * e.width - e.x_bearing, y - align_y * e.height - e.y_bearing);
  cairo_show_text(cr, text.c_str());
}

constexpr double kColours[][3] = {{0.12, 0.47, 0.71}, {1.00, 0.50, 0.05}, {0.17, 0.63, 0.17},
                                  {0.84, 0.15, 0.16}, {0.58, 0.40, 0.74}, {0.55, 0.34, 0.29},
                                  {0.89, 0.47, 0.76}, {0.50, 0.50, 0.50}};

}  // namespace

bool DrawableName(const std::string& path, bool vector) {
  const std::string e = Extension(path);
  return e == "png" || (vector && (e == "svg" || e == "pdf"));
}

std::vector<std::string> FullTableNotes(const std::vector<SweepPair>& pairs, int lines) {
  std::vector<std::string> notes;
  int full = 0;
  for (const SweepPair& p : pairs) full += p.full ? 1 : 0;
  for (const SweepPair& p : pairs) {
    if (!p.full) continue;
    if (static_cast<int>(notes.size()) == lines - 1 && full > lines) {
      notes.push_back("and " + std::to_string(full - (lines - 1)) + " more pairs");
      break;
    }
    notes.push_back("table full: alfa " + p.alfa.text + " at R0 " + p.R0.text);
  }
  return notes;
}

namespace {

// The plot's points: one line per alfa, in the order the values came (and
// its refined codebooks), k-means, JPEG; and the range they span.
struct PlotLines {
  std::vector<std::string> alfas;
  std::map<std::string, std::vector<std::pair<double, double>>> lines, refined;
  // Per alfa, a line of each codebook's points at the weights of the rate.
  std::map<std::string, std::vector<std::vector<std::pair<double, double>>>> weighed;
  bool weighed_refined = false;  // those codebooks were refined at each weight
  std::vector<std::pair<double, double>> baseline, jpeg;
  double x0 = 1e300, x1 = -1e300, y0 = 1e300, y1 = -1e300;
};

PlotLines CollectLines(const std::vector<SweepPair>& pairs, Rate rate_shown,
                       const std::vector<std::pair<double, double>>& jpeg) {
  PlotLines l;
  l.jpeg = jpeg;
  auto rate = [&](const Figures& f) {
    return rate_shown == Rate::kFixed     ? f.bpp_fixed
           : rate_shown == Rate::kEntropy ? f.bpp_entropy
                                          : f.bpp_coded;
  };
  // Beside JPEG, every line is in psnr8.
  auto quality = [&](const Figures& f) { return jpeg.empty() ? f.psnr : f.psnr8; };
  auto extend = [&](double x, double y) {
    if (!std::isfinite(x) || !std::isfinite(y)) return;
    l.x0 = std::min(l.x0, x), l.x1 = std::max(l.x1, x);
    l.y0 = std::min(l.y0, y), l.y1 = std::max(l.y1, y);
  };
  auto add = [&](std::vector<std::pair<double, double>>& line, const Figures& f) {
    line.push_back({rate(f), quality(f)});
    extend(rate(f), quality(f));
  };
  for (const SweepPair& p : pairs) {
    if (std::find(l.alfas.begin(), l.alfas.end(), p.alfa.text) == l.alfas.end())
      l.alfas.push_back(p.alfa.text);
    if (p.full) continue;
    add(l.lines[p.alfa.text], p.figures);
    if (p.has_baseline) add(l.baseline, p.baseline);
    if (p.has_refined) add(l.refined[p.alfa.text], p.refined);
    if (p.lambda_points.empty()) continue;
    std::vector<std::pair<double, double>>& line = l.weighed[p.alfa.text].emplace_back();
    for (const SweepPair::LambdaPoint& point : p.lambda_points) {
      add(line, point.figures);
      l.weighed_refined = l.weighed_refined || !point.W.empty();
    }
  }
  for (const auto& [x, y] : jpeg) extend(x, y);
  if (l.x0 > l.x1) l.x0 = 0, l.x1 = 1, l.y0 = 0, l.y1 = 1;
  const double dx = std::max(l.x1 - l.x0, 0.05), dy = std::max(l.y1 - l.y0, 1.0);
  l.x0 -= 0.05 * dx, l.x1 += 0.05 * dx, l.y0 -= 0.05 * dy, l.y1 += 0.05 * dy;
  return l;
}

// Where the plot's values land on the page.
struct PlotFrame {
  static constexpr int width = 800, height = 560;
  static constexpr double left = 80, right = 190, top = 40, bottom = 70;
  double x0, x1, y0, y1;
  double X(double v) const { return left + (v - x0) / (x1 - x0) * (width - left - right); }
  double Y(double v) const {
    return height - bottom - (v - y0) / (y1 - y0) * (height - top - bottom);
  }
};

// The axes, ticks, grid, their labels and the title.
void DrawAxes(cairo_t* cr, const PlotFrame& f, Rate rate_shown, bool psnr8) {
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 13);
  cairo_set_line_width(cr, 1);
  // The grid line and label of each tick, along x (labels below) or y
  // (labels to the left).
  auto ticks = [&](bool along_x) {
    const double from = along_x ? f.x0 : f.y0, to = along_x ? f.x1 : f.y1;
    const double step = TickStep(to - from, 8);
    for (double v = std::ceil(from / step) * step; v <= to; v += step) {
      cairo_set_source_rgb(cr, 0.9, 0.9, 0.9);
      cairo_move_to(cr, along_x ? f.X(v) : f.X(f.x0), along_x ? f.Y(f.y0) : f.Y(v));
      cairo_line_to(cr, along_x ? f.X(v) : f.X(f.x1), along_x ? f.Y(f.y1) : f.Y(v));
      cairo_stroke(cr);
      cairo_set_source_rgb(cr, 0, 0, 0);
      char t[32];
      std::snprintf(t, sizeof t, "%g", std::abs(v) < step / 2 ? 0.0 : v);
      if (along_x) {
        Text(cr, f.X(v), f.Y(f.y0) + 8, t, 0.5, 0);
      } else {
        Text(cr, f.X(f.x0) - 8, f.Y(v), t, 1, 0.5);
      }
    }
  };
  ticks(true);
  ticks(false);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_rectangle(cr, f.X(f.x0), f.Y(f.y1), f.X(f.x1) - f.X(f.x0), f.Y(f.y0) - f.Y(f.y1));
  cairo_stroke(cr);
  Text(cr, (f.X(f.x0) + f.X(f.x1)) / 2, PlotFrame::height - 22,
       rate_shown == Rate::kFixed     ? "bits per pixel (fixed-length indices)"
       : rate_shown == Rate::kEntropy ? "bits per pixel (entropy of the indices)"
                                      : "bits per pixel (coded index stream)",
       0.5, 1);
  cairo_save(cr);
  cairo_translate(cr, 22, (f.Y(f.y0) + f.Y(f.y1)) / 2);
  cairo_rotate(cr, -M_PI / 2);
  Text(cr, 0, 0, psnr8 ? "psnr8 (dB, 8-bit grey)" : "PSNR (dB, 64 levels)", 0.5, 0.5);
  cairo_restore(cr);
  cairo_set_font_size(cr, 15);
  Text(cr, (f.X(f.x0) + f.X(f.x1)) / 2, 14, "Rate and distortion of the sweep", 0.5, 0);
  cairo_set_font_size(cr, 13);
}

// The lines, each with its entry in the legend, and under the legend the
// pairs with no codebook, as many lines as fit.
void DrawLines(cairo_t* cr, const PlotFrame& f, const PlotLines& l,
               const std::vector<SweepPair>& pairs) {
  double legend_y = PlotFrame::top + 10;
  // Sorted by rate, joined in that order.
  auto polyline = [&](std::vector<std::pair<double, double>> points) {
    std::sort(points.begin(), points.end());
    for (std::size_t i = 0; i < points.size(); ++i) {
      if (!std::isfinite(points[i].second)) continue;
      (i == 0 ? cairo_move_to : cairo_line_to)(cr, f.X(points[i].first), f.Y(points[i].second));
    }
    cairo_stroke(cr);
    return points;
  };
  // A legend entry in the current colour and dash.
  auto legend = [&](const std::string& label) {
    const double lx = PlotFrame::width - PlotFrame::right + 20;
    cairo_move_to(cr, lx, legend_y);
    cairo_line_to(cr, lx + 30, legend_y);
    cairo_stroke(cr);
    cairo_set_dash(cr, nullptr, 0, 0);
    cairo_set_source_rgb(cr, 0, 0, 0);
    Text(cr, lx + 38, legend_y, label, 0, 0.5);
    legend_y += 22;
  };
  int c = 0;
  for (const std::string& a : l.alfas) {
    auto it = l.lines.find(a);
    if (it == l.lines.end()) continue;
    const double* rgb = kColours[c++ % 8];
    cairo_set_source_rgb(cr, rgb[0], rgb[1], rgb[2]);
    cairo_set_line_width(cr, 2);
    for (const auto& [x, y] : polyline(it->second)) {
      if (!std::isfinite(y)) continue;
      cairo_arc(cr, f.X(x), f.Y(y), 3.5, 0, 2 * M_PI);
      cairo_fill(cr);
    }
    cairo_set_source_rgb(cr, rgb[0], rgb[1], rgb[2]);
    legend("alfa " + a);
    auto more = l.refined.find(a);
    if (more != l.refined.end()) {
      const double dash[] = {2, 3};
      cairo_set_source_rgb(cr, rgb[0], rgb[1], rgb[2]);
      cairo_set_dash(cr, dash, 2, 0);
      polyline(more->second);
      cairo_set_source_rgb(cr, rgb[0], rgb[1], rgb[2]);
      cairo_set_dash(cr, dash, 2, 0);
      legend("alfa " + a + ", refined");
    }
    auto weighed = l.weighed.find(a);
    if (weighed != l.weighed.end()) {
      cairo_set_line_width(cr, 1.25);
      for (const auto& line : weighed->second) {
        cairo_set_source_rgb(cr, rgb[0], rgb[1], rgb[2]);
        for (const auto& [x, y] : polyline(line)) {
          if (!std::isfinite(y)) continue;
          cairo_move_to(cr, f.X(x), f.Y(y) - 4);  // a small diamond each point
          cairo_line_to(cr, f.X(x) + 4, f.Y(y));
          cairo_line_to(cr, f.X(x), f.Y(y) + 4);
          cairo_line_to(cr, f.X(x) - 4, f.Y(y));
          cairo_close_path(cr);
          cairo_fill(cr);
        }
      }
      cairo_set_source_rgb(cr, rgb[0], rgb[1], rgb[2]);
      legend("alfa " + a + (l.weighed_refined ? ", \u03bb-refined" : ", at \u03bb"));
    }
  }
  if (!l.baseline.empty()) {
    const double dash[] = {6, 4};
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_line_width(cr, 2);
    cairo_set_dash(cr, dash, 2, 0);
    polyline(l.baseline);
    legend("k-means");
  }
  if (!l.jpeg.empty()) {
    cairo_set_source_rgb(cr, 0.45, 0.45, 0.45);
    cairo_set_line_width(cr, 2);
    for (const auto& [x, y] : polyline(l.jpeg)) {
      if (!std::isfinite(y)) continue;
      cairo_rectangle(cr, f.X(x) - 3, f.Y(y) - 3, 6, 6);
      cairo_fill(cr);
    }
    cairo_set_source_rgb(cr, 0.45, 0.45, 0.45);
    legend("JPEG (libjpeg-turbo)");
  }
  const int fit =
      std::max(1, static_cast<int>((PlotFrame::height - PlotFrame::bottom - legend_y) / 16));
  cairo_set_font_size(cr, 11);
  cairo_set_source_rgb(cr, 0.6, 0, 0);
  legend_y += 4;
  for (const std::string& note : FullTableNotes(pairs, fit)) {
    Text(cr, PlotFrame::width - PlotFrame::right + 10, legend_y, note, 0, 0.5);
    legend_y += 16;
  }
}

}  // namespace

bool DrawRateDistortion(const std::string& path, const std::vector<SweepPair>& pairs,
                        Rate rate_shown, std::string* error,
                        const std::vector<std::pair<double, double>>& jpeg) {
  const PlotLines lines = CollectLines(pairs, rate_shown, jpeg);
  const PlotFrame frame{lines.x0, lines.x1, lines.y0, lines.y1};
  return Draw(
      path, PlotFrame::width, PlotFrame::height,
      [&](cairo_t* cr) {
        DrawAxes(cr, frame, rate_shown, !jpeg.empty());
        DrawLines(cr, frame, lines, pairs);
      },
      error);
}

bool DrawSheet(const std::string& path, const std::vector<Neuron>& neurons, int scale,
               std::string* error) {
  const int n = static_cast<int>(neurons.size());
  const int columns = std::max(1, static_cast<int>(std::ceil(std::sqrt(static_cast<double>(n)))));
  const int rows = (n + columns - 1) / columns;
  const int tile = 2 * scale, gap = std::max(1, scale / 4);
  const int width = columns * (tile + gap) + gap, height = rows * (tile + gap) + gap;
  return Draw(
      path, width, height,
      [&](cairo_t* cr) {
        cairo_set_source_rgb(cr, 0.25, 0.25, 0.5);
        cairo_paint(cr);
        for (int k = 0; k < n; ++k) {
          const int x = gap + (k % columns) * (tile + gap), y = gap + (k / columns) * (tile + gap);
          const std::array<std::uint8_t, 4> block = BlockOf(neurons[static_cast<std::size_t>(k)]);
          for (int i = 0; i < 4; ++i) {
            const double v = DacTo8Bit(block[static_cast<std::size_t>(i)]) / 255.0;
            cairo_set_source_rgb(cr, v, v, v);
            const int column = i % 2, row = i / 2;
            cairo_rectangle(cr, x + column * scale, y + row * scale, scale, scale);
            cairo_fill(cr);
          }
        }
      },
      error);
}

bool DrawComparison(const std::string& path, const std::vector<ComparePanel>& panels, int width,
                    const CompareCrop& crop, std::string* error) {
  // Small crops are enlarged by a whole factor, up to 4, towards 320 pixels
  // across, so that single pixels can be seen.
  const int scale = std::clamp(320 / crop.width, 1, 4);
  const int n = static_cast<int>(panels.size()), columns = std::min(n, 4);
  const int rows = (n + columns - 1) / columns, gap = 12, label = 44;
  const int cell_w = crop.width * scale, cell_h = crop.height * scale;
  const int out_w = columns * (cell_w + gap) + gap, out_h = rows * (cell_h + label + gap) + gap;
  return Draw(
      path, out_w, out_h,
      [&](cairo_t* cr) {
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr, 13);
        for (int k = 0; k < n; ++k) {
          const ComparePanel& p = panels[static_cast<std::size_t>(k)];
          const int x = gap + (k % columns) * (cell_w + gap);
          const int y = gap + (k / columns) * (cell_h + label + gap);
          cairo_surface_t* tile =
              cairo_image_surface_create(CAIRO_FORMAT_RGB24, crop.width, crop.height);
          cairo_surface_flush(tile);
          unsigned char* data = cairo_image_surface_get_data(tile);
          const int stride = cairo_image_surface_get_stride(tile);
          for (int r = 0; data != nullptr && r < crop.height; ++r) {
            auto* row =
                reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(r) * stride);
            for (int c = 0; c < crop.width; ++c) {
              const std::uint32_t v =
                  p.grey8[static_cast<std::size_t>(crop.y + r) * static_cast<std::size_t>(width) +
                          static_cast<std::size_t>(crop.x + c)];
              row[c] = (v << 16) | (v << 8) | v;
            }
          }
          cairo_surface_mark_dirty(tile);
          cairo_save(cr);
          cairo_translate(cr, x, y);
          cairo_scale(cr, scale, scale);
          cairo_set_source_surface(cr, tile, 0, 0);
          cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
          cairo_rectangle(cr, 0, 0, crop.width, crop.height);
          cairo_fill(cr);
          cairo_restore(cr);
          cairo_surface_destroy(tile);
          cairo_set_source_rgb(cr, 0, 0, 0);
          Text(cr, x, y + cell_h + 6, p.name + (p.setting.empty() ? "" : ", " + p.setting), 0, 0);
          char figures[96];
          if (std::isinf(p.psnr8)) {
            std::snprintf(figures, sizeof figures, "%.3f bpp", p.bpp);
          } else if (std::isnan(p.ssim)) {
            std::snprintf(figures, sizeof figures, "%.3f bpp, %.2f dB", p.bpp, p.psnr8);
          } else {
            std::snprintf(figures, sizeof figures, "%.3f bpp, %.2f dB, SSIM %.3f", p.bpp, p.psnr8,
                          p.ssim);
          }
          Text(cr, x, y + cell_h + 24, figures, 0, 0);
        }
      },
      error);
}
