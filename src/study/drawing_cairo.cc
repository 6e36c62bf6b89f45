// The drawings themselves, with cairo: built into the drawing module
// (drawing_module.h), so that only a run that draws loads cairo.
#include <cairo-pdf.h>
#include <cairo-svg.h>
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "platform/atomic_file.h"
#include "study/drawing.h"

namespace {

// cairo's output into the file being written.
cairo_status_t WriteToFile(void* file, const unsigned char* data, unsigned int length) {
  // A short write becomes a cairo error, which Draw turns into a Status once cairo has reported
  // it.
  return std::fwrite(data, 1, length, static_cast<std::FILE*>(file)) == length
             ? CAIRO_STATUS_SUCCESS
             : CAIRO_STATUS_WRITE_ERROR;
}

// Draws with `paint` on a surface of the kind `path` names, written
// through WriteFileAtomically.
template <typename Paint>
Status Draw(const std::string& path, int width, int height, Paint paint) {
  // The kind is worked out from the final name here, because the callback below receives only an
  // open file. `paint` runs before Draw returns, so it may capture its caller's locals by
  // reference.
  const std::string kind = DrawingKind(path);
  return WriteFileAtomically(path, [&](std::FILE* file) {
    cairo_surface_t* surface = nullptr;
    if (kind == "svg") {
      surface = cairo_svg_surface_create_for_stream(WriteToFile, file, width, height);
    } else if (kind == "pdf") {
      surface = cairo_pdf_surface_create_for_stream(WriteToFile, file, width, height);
    } else {
      surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    }
    // For a surface that could not be created, cairo hands back a context in an error state whose
    // calls do nothing, so `paint` needs no check of its own; the surface's status tells
    // afterwards.
    cairo_t* cr = cairo_create(surface);
    paint(cr);
    cairo_destroy(cr);
    cairo_status_t status = cairo_surface_status(surface);
    // A PNG is encoded in one go from the finished image, while the SVG and PDF surfaces send
    // their output through WriteToFile themselves.
    if (status == CAIRO_STATUS_SUCCESS && kind == "png") {
      status = cairo_surface_write_to_png_stream(surface, WriteToFile, file);
    }
    // Finishing makes a vector surface write out what it still holds, so it must happen while the
    // file is open. The status is read again afterwards to catch a failure in that last output,
    // but an earlier error is kept.
    cairo_surface_finish(surface);
    if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_status(surface);
    cairo_surface_destroy(surface);
    if (status == CAIRO_STATUS_NO_MEMORY) {
      return Status::NoMemory(cairo_status_to_string(status));
    }
    if (status != CAIRO_STATUS_SUCCESS) return Status::Io(cairo_status_to_string(status));
    return Status();
  });
}

// Tick marks at 1, 2 or 5 times a power of ten, about `want` of them.
double TickStep(double span, int want) {
  // A span of 1.1 with 8 wanted gives raw 0.1375 and power 0.1; 1 x 0.1 is too small, so the step
  // is 0.2 and five or six ticks appear. The span must be above zero for the logarithm, which
  // FrameOf's least spans ensure.
  const double raw = span / want;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0, 10.0}) {
    if (m * power >= raw) return m * power;
  }
  // raw is below ten times power except for rounding, so this is only a fallback.
  return 10 * power;
}

// Places the text by the box of its ink: an alignment of 0 puts the left or top edge at the point,
// 0.5 the centre, 1 the right or bottom edge.
void Text(cairo_t* cr, double x, double y, const std::string& text, double align_x,
          double align_y) {
  cairo_text_extents_t e;
  cairo_text_extents(cr, text.c_str(), &e);
  // The bearings lead from cairo's text origin on the baseline to the ink. With a height of 9, a y
  // bearing of -9 and align_y 0.5, the baseline lands 4.5 below y, which centres the ink on it.
  cairo_move_to(cr, x - align_x * e.width - e.x_bearing, y - align_y * e.height - e.y_bearing);
  cairo_show_text(cr, text.c_str());
}

// DrawLines picks from these modulo 8, a count written out there, so the two must change together.
// A ninth alfa gets the first colour again.
constexpr double kColours[][3] = {{0.12, 0.47, 0.71}, {1.00, 0.50, 0.05}, {0.17, 0.63, 0.17},
                                  {0.84, 0.15, 0.16}, {0.58, 0.40, 0.74}, {0.55, 0.34, 0.29},
                                  {0.89, 0.47, 0.76}, {0.50, 0.50, 0.50}};

// The anchors' lines: greys, then darker tones than the alfas'.
constexpr double kAnchorColours[][3] = {{0.45, 0.45, 0.45}, {0.50, 0.28, 0.05}, {0.60, 0.55, 0.10},
                                        {0.05, 0.55, 0.60}, {0.10, 0.10, 0.55}, {0.55, 0.05, 0.30}};

}  // namespace

namespace {

// Where the plot's values land on the page.
struct PlotFrame {
  // The margins leave a plot area of 510 x 450; the wide right one holds the legend and the notes.
  static constexpr int width = 800, height = 560;
  static constexpr double left = 80, right = 210, top = 40, bottom = 70;
  double x0, x1, y0, y1;
  double X(double v) const { return left + (v - x0) / (x1 - x0) * (width - left - right); }
  // Page y grows downwards, so the value is flipped: y0 lands at 490 and y1 at 40.
  double Y(double v) const {
    return height - bottom - (v - y0) / (y1 - y0) * (height - top - bottom);
  }
};

// The frame around every point of `curves`, with a margin.
PlotFrame FrameOf(const std::vector<PlotCurve>& curves, Metric metric) {
  // Starts inside out, so the first point sets all four bounds, and x0 > x1 afterwards means there
  // was no point.
  double x0 = 1e300, x1 = -1e300, y0 = 1e300, y1 = -1e300;
  for (const PlotCurve& c : curves) {
    for (const auto& [x, y] : c.points) {
      x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
    }
  }
  if (x0 > x1) x0 = 0, x1 = 1, y0 = 0, y1 = 1;
  const double least_dy = metric == Metric::kSsim ? 0.01 : 1.0;
  // The least spans keep X and Y from dividing by zero when the values coincide. A single point at
  // 1 bpp and 30 dB gets the frame 0.9975 to 1.0025 by 29.95 to 30.05.
  const double dx = std::max(x1 - x0, 0.05), dy = std::max(y1 - y0, least_dy);
  return {x0 - 0.05 * dx, x1 + 0.05 * dx, y0 - 0.05 * dy, y1 + 0.05 * dy};
}

// The axes, ticks, grid, their labels and the title.
void DrawAxes(cairo_t* cr, const PlotFrame& f, Rate rate_shown, Metric metric,
              const std::string& title) {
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
    // Starts at the first multiple of the step inside the frame: from 0.23 with step 0.2, at 0.4.
    for (double v = std::ceil(from / step) * step; v <= to; v += step) {
      cairo_set_source_rgb(cr, 0.9, 0.9, 0.9);
      cairo_move_to(cr, along_x ? f.X(v) : f.X(f.x0), along_x ? f.Y(f.y0) : f.Y(v));
      cairo_line_to(cr, along_x ? f.X(v) : f.X(f.x1), along_x ? f.Y(f.y1) : f.Y(v));
      cairo_stroke(cr);
      cairo_set_source_rgb(cr, 0, 0, 0);
      char t[32];
      // Repeated adding can leave a tiny remainder where the tick should be zero, which %g would
      // print as something like 1e-17.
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
  // The rotation turns about the point moved to, so the label is centred on the axis when drawn at
  // (0, 0); the restore keeps the turn from affecting the title.
  cairo_save(cr);
  cairo_translate(cr, 22, (f.Y(f.y0) + f.Y(f.y1)) / 2);
  cairo_rotate(cr, -M_PI / 2);
  Text(cr, 0, 0,
       metric == Metric::kPsnr8  ? "psnr8 (dB, 8-bit grey)"
       : metric == Metric::kSsim ? "SSIM (8-bit grey)"
                                 : "PSNR (dB, 64 levels)",
       0.5, 0.5);
  cairo_restore(cr);
  cairo_set_font_size(cr, 15);
  Text(cr, (f.X(f.x0) + f.X(f.x1)) / 2, 14,
       title.empty() ? "Rate and distortion of the sweep" : "Rate and distortion: " + title, 0.5,
       0);
  cairo_set_font_size(cr, 13);
}

// Beyond this many, the lines at the weights of the rate are drawn faint
// and unlabelled, under the rest.
constexpr int kLabelledLambdaLines = 6;

// The curves, the legend by alfa and by kind, and under the legend the
// pairs with no codebook, as many lines as fit.
void DrawLines(cairo_t* cr, const PlotFrame& f, const std::vector<PlotCurve>& curves,
               const std::vector<SweepPair>& pairs) {
  // The height of the next legend entry. Each call of `legend` moves it down by 22, and the notes
  // at the end start from wherever it stops.
  double legend_y = PlotFrame::top + 10;
  // Strokes with whatever colour, width and dash are set, so callers set these first. The stroke
  // also clears the path, and the next curve starts afresh.
  auto polyline = [&](const PlotCurve& c) {
    for (std::size_t i = 0; i < c.points.size(); ++i) {
      (i == 0 ? cairo_move_to : cairo_line_to)(cr, f.X(c.points[i].first), f.Y(c.points[i].second));
    }
    cairo_stroke(cr);
  };
  // A legend entry in the current colour, width and dash.
  auto legend = [&](const std::string& label) {
    const double lx = PlotFrame::width - PlotFrame::right + 20;
    cairo_move_to(cr, lx, legend_y);
    cairo_line_to(cr, lx + 30, legend_y);
    cairo_stroke(cr);
    // The sample line is done, so dash and colour go back to solid black for the text. Callers
    // must set both again before they draw another line.
    cairo_set_dash(cr, nullptr, 0, 0);
    cairo_set_source_rgb(cr, 0, 0, 0);
    Text(cr, lx + 38, legend_y, label, 0, 0.5);
    legend_y += 22;
  };
  std::map<std::string, const double*> colour;
  int lambda_lines = 0;
  bool refined = false;
  for (const PlotCurve& c : curves) {
    if (!c.alfa.empty() && !colour.count(c.alfa)) {
      // Read before the insertion below, which itself makes the map larger.
      const std::size_t next = colour.size() % 8;
      colour[c.alfa] = kColours[next];
    }
    lambda_lines += c.kind == PlotCurve::kLambda ? 1 : 0;
    refined = refined || c.kind == PlotCurve::kRefined;
  }
  // Six lines are still drawn strong and labelled; a seventh makes them all faint.
  const bool faint = lambda_lines > kLabelledLambdaLines;
  auto set_colour = [&](const PlotCurve& c, double alpha) {
    // Only for curves that carry an alfa, which the loop above gave a colour. Indexing the map by
    // another name would insert a null pointer.
    const double* rgb = colour[c.alfa];
    cairo_set_source_rgba(cr, rgb[0], rgb[1], rgb[2], alpha);
  };
  // The weights' lines first, under everything else.
  struct Label {
    double x, y;  // its point on the page
    std::string text;
  };
  std::vector<Label> labels;
  cairo_set_font_size(cr, 10);
  for (const PlotCurve& c : curves) {
    if (c.kind != PlotCurve::kLambda) continue;
    set_colour(c, faint ? 0.3 : 1);
    cairo_set_line_width(cr, faint ? 0.75 : 1.25);
    polyline(c);
    for (const auto& [x, y] : c.points) {
      const double r = faint ? 2.5 : 4;  // a small diamond each point
      cairo_move_to(cr, f.X(x), f.Y(y) - r);
      cairo_line_to(cr, f.X(x) + r, f.Y(y));
      cairo_line_to(cr, f.X(x), f.Y(y) + r);
      cairo_line_to(cr, f.X(x) - r, f.Y(y));
      cairo_close_path(cr);
      cairo_fill(cr);
    }
    if (faint) continue;
    // Its codebook, by its highest-rate point (where the weight is least).
    const std::string codebook = c.name.substr(0, c.name.size() - std::string(" lambda").size());
    // The points are sorted by rate, so the last has the highest. RateDistortionCurves returns no
    // empty curve, so there is one.
    labels.push_back({f.X(c.points.back().first), f.Y(c.points.back().second), codebook});
  }
  // The labels from the bottom up, each at least a line above the one
  // below, a thin line to its point when moved.
  std::sort(labels.begin(), labels.end(), [](const Label& a, const Label& b) { return a.y > b.y; });
  // Larger than any page position, so the lowest label stays at its point.
  double free_y = 1e300;
  for (const Label& label : labels) {
    // Labels wanted at 300, 295 and 280 land at 300, 289 and 278: each is pushed up to 11 above
    // the one before if it would come closer.
    const double y = std::min(label.y, free_y);
    free_y = y - 11;
    // An exact comparison is enough, since y is either label.y itself or the limit that replaced
    // it.
    if (y != label.y) {
      cairo_set_source_rgba(cr, 0.3, 0.3, 0.3, 0.6);
      cairo_set_line_width(cr, 0.5);
      cairo_move_to(cr, label.x + 2, label.y);
      cairo_line_to(cr, label.x + 10, y);
      cairo_stroke(cr);
    }
    cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
    Text(cr, label.x + 12, y, label.text, 0, 0.5);
  }
  cairo_set_font_size(cr, 13);
  for (const PlotCurve& c : curves) {
    if (c.kind == PlotCurve::kPairs) {
      set_colour(c, 1);
      cairo_set_line_width(cr, 2);
      polyline(c);
      // Filling each dot clears the path, so no line joins it to the next.
      for (const auto& [x, y] : c.points) {
        cairo_arc(cr, f.X(x), f.Y(y), 3.5, 0, 2 * M_PI);
        cairo_fill(cr);
      }
      set_colour(c, 1);
      legend(c.name);
    } else if (c.kind == PlotCurve::kRefined) {
      const double dash[] = {2, 3};
      set_colour(c, 1);
      cairo_set_line_width(cr, 2);
      cairo_set_dash(cr, dash, 2, 0);
      polyline(c);
      // Dashes stay set until changed, and a following alfa's pairs are drawn solid. Refined
      // curves get no legend entry here; a single one for the kind follows the loop.
      cairo_set_dash(cr, nullptr, 0, 0);
    }
  }
  int anchor = 0;
  cairo_set_source_rgb(cr, 0.3, 0.3, 0.3);
  // Grey, because this entry explains the dash for every alfa while the colours are explained by
  // the pairs' entries.
  if (refined) {
    const double dash[] = {2, 3};
    cairo_set_line_width(cr, 2);
    cairo_set_dash(cr, dash, 2, 0);
    cairo_set_source_rgb(cr, 0.3, 0.3, 0.3);
    legend("refined");
  }
  if (lambda_lines > 0) {
    cairo_set_line_width(cr, 1.25);
    cairo_set_source_rgb(cr, 0.3, 0.3, 0.3);
    legend("each codebook at \u03bb");
  }
  // A last pass in the curves' own order. `best` comes last there, so it is painted over the
  // k-means and the anchors, and its legend entry closes the list.
  for (const PlotCurve& c : curves) {
    if (c.kind == PlotCurve::kKMeans) {
      const double dash[] = {6, 4};
      cairo_set_source_rgb(cr, 0, 0, 0);
      cairo_set_line_width(cr, 2);
      cairo_set_dash(cr, dash, 2, 0);
      polyline(c);
      cairo_set_dash(cr, dash, 2, 0);
      legend("k-means");
    } else if (c.kind == PlotCurve::kAnchor) {
      // Dashed, with squares, each anchor a shade of its own.
      const double* rgb = kAnchorColours[anchor++ % std::size(kAnchorColours)];
      const double dash[] = {8, 3};
      cairo_set_source_rgb(cr, rgb[0], rgb[1], rgb[2]);
      cairo_set_line_width(cr, 1.75);
      cairo_set_dash(cr, dash, 2, 0);
      polyline(c);
      cairo_set_dash(cr, nullptr, 0, 0);
      for (const auto& [x, y] : c.points) {
        cairo_rectangle(cr, f.X(x) - 3, f.Y(y) - 3, 6, 6);
        cairo_fill(cr);
      }
      cairo_set_source_rgb(cr, rgb[0], rgb[1], rgb[2]);
      cairo_set_dash(cr, dash, 2, 0);
      legend(c.name);
    } else if (c.kind == PlotCurve::kBest) {
      // Slightly transparent, so that the curves it runs along still show through.
      cairo_set_source_rgba(cr, 0, 0, 0, 0.85);
      cairo_set_line_width(cr, 3.5);
      polyline(c);
      cairo_set_source_rgb(cr, 0, 0, 0);
      legend("best");
    }
  }
  // The room left between the legend and the bottom of the plot area, in lines of 16: a legend
  // ending at 270 leaves 220, so 13 lines. At least one is asked for even when the legend fills
  // the height, as FullTableNotes needs a line for its count.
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

Status DrawRateDistortion(const std::string& path, const std::vector<SweepPair>& pairs,
                          Rate rate_shown, const PlotStyle& style) {
  // Curves and frame are computed before the file is opened, and the same frame goes to both
  // drawing steps so that the curves match the axes.
  const std::vector<PlotCurve> curves =
      RateDistortionCurves(pairs, rate_shown, style.metric, style.anchors);
  const PlotFrame frame = FrameOf(curves, style.metric);
  return Draw(path, PlotFrame::width, PlotFrame::height, [&](cairo_t* cr) {
    DrawAxes(cr, frame, rate_shown, style.metric, style.title);
    DrawLines(cr, frame, curves, pairs);
  });
}

Status DrawSheet(const std::string& path, const std::vector<Neuron>& neurons, int scale) {
  const int n = static_cast<int>(neurons.size());
  // A nearly square grid, filled row by row: 10 neurons give 4 columns and 3 rows. The least of 1
  // keeps the division below valid for an empty codebook, which gives no rows.
  const int columns = std::max(1, static_cast<int>(std::ceil(std::sqrt(static_cast<double>(n)))));
  const int rows = (n + columns - 1) / columns;
  // There is a gap on both outer sides as well as between tiles: at scale 8 a tile is 16 and a gap
  // 2, so 16 columns take 16 x 18 + 2 = 290 pixels.
  const int tile = 2 * scale, gap = std::max(1, scale / 4);
  const int width = columns * (tile + gap) + gap, height = rows * (tile + gap) + gap;
  return Draw(path, width, height, [&](cairo_t* cr) {
    // A bluish ground shows in the gaps, which no grey level of a tile can be mistaken for.
    cairo_set_source_rgb(cr, 0.25, 0.25, 0.5);
    cairo_paint(cr);
    for (int k = 0; k < n; ++k) {
      const int x = gap + (k % columns) * (tile + gap), y = gap + (k / columns) * (tile + gap);
      const std::array<std::uint8_t, 4> block = BlockOf(neurons[static_cast<std::size_t>(k)]);
      for (int i = 0; i < 4; ++i) {
        const double v = DacTo8Bit(block[static_cast<std::size_t>(i)]) / 255.0;
        cairo_set_source_rgb(cr, v, v, v);
        // The block is laid out by rows: entries 0 and 1 are the top pixels, 2 and 3 the bottom
        // ones.
        const int column = i % 2, row = i / 2;
        cairo_rectangle(cr, x + column * scale, y + row * scale, scale, scale);
        cairo_fill(cr);
      }
    }
  });
}

// Needs at least one panel and a crop with a width above zero, since both are divided by. The crop
// must lie inside every panel's picture, and each picture must have rows of `width` pixels,
// because pixels are read without a bounds check. A crop 100 pixels wide is enlarged 3 times, to
// 300.
Status DrawComparison(const std::string& path, const std::vector<ComparePanel>& panels, int width,
                      const CompareCrop& crop) {
  // Small crops are enlarged by a whole factor, up to 4, towards 320 pixels
  // across, so that single pixels can be seen.
  const int scale = std::clamp(320 / crop.width, 1, 4);
  const int n = static_cast<int>(panels.size()), columns = std::min(n, 4);
  // The 44 pixels under each picture hold two lines of text, at 6 and 24 below it.
  const int rows = (n + columns - 1) / columns, gap = 12, label = 44;
  const int cell_w = crop.width * scale, cell_h = crop.height * scale;
  const int out_w = columns * (cell_w + gap) + gap, out_h = rows * (cell_h + label + gap) + gap;
  return Draw(path, out_w, out_h, [&](cairo_t* cr) {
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
      // cairo asks for a flush before its pixels are written directly, and for mark_dirty
      // afterwards so that it notices the change.
      cairo_surface_flush(tile);
      unsigned char* data = cairo_image_surface_get_data(tile);
      // In bytes, and possibly more than four times the width, so each row is found through it.
      const int stride = cairo_image_surface_get_stride(tile);
      // The data pointer is null when the surface could not be created; the copy is then skipped.
      for (int r = 0; data != nullptr && r < crop.height; ++r) {
        auto* row =
            reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(r) * stride);
        for (int c = 0; c < crop.width; ++c) {
          const std::uint32_t v =
              p.grey8[static_cast<std::size_t>(crop.y + r) * static_cast<std::size_t>(width) +
                      static_cast<std::size_t>(crop.x + c)];
          // RGB24 keeps a pixel as one 32-bit number with red, green and blue in its low three
          // bytes, so grey 128 becomes 0x808080 whatever the byte order.
          row[c] = (v << 16) | (v << 8) | v;
        }
      }
      cairo_surface_mark_dirty(tile);
      cairo_save(cr);
      cairo_translate(cr, x, y);
      cairo_scale(cr, scale, scale);
      cairo_set_source_surface(cr, tile, 0, 0);
      // Keeps enlarged pixels as sharp squares instead of blending neighbours. The filter belongs
      // to the current source, so it is set after the tile becomes that source.
      cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
      // In the scaled coordinates the crop's own size covers the whole cell.
      cairo_rectangle(cr, 0, 0, crop.width, crop.height);
      cairo_fill(cr);
      // Goes back to page coordinates and the former source, so the labels are neither shifted nor
      // enlarged, and the tile can be released.
      cairo_restore(cr);
      cairo_surface_destroy(tile);
      cairo_set_source_rgb(cr, 0, 0, 0);
      Text(cr, x, y + cell_h + 6, p.name + (p.setting.empty() ? "" : ", " + p.setting), 0, 0);
      char figures[96];
      // An infinite PSNR means no error, so only the rate is worth showing. An SSIM that is NaN is
      // left out rather than printed.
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
  });
}
