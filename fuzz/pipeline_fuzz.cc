// libFuzzer harness: the whole pipeline on one input, in-process, on a
// headless screen. Decode, paint, grey conversion, training and the
// codebook bytes; any crash, sanitizer report or broken invariant is a
// finding.
#include <gif_lib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "cbgen/screen_marks.h"
#include "codebook/codebook_file.h"
#include "codebook/kohonen.h"
#include "platform/graphics.h"
#include "screen/paint.h"
#include "support/kohonen_reference.h"
#include "support/mode2_screen.h"

namespace {

struct Memory {
  const std::uint8_t* data;
  size_t size;
  size_t pos;
};

int ReadMemory(GifFileType* gif, GifByteType* buf, int len) {
  auto* m = static_cast<Memory*>(gif->UserData);
  size_t n = std::min(static_cast<size_t>(len), m->size - m->pos);
  std::memcpy(buf, m->data + m->pos, n);
  m->pos += n;
  return static_cast<int>(n);
}

GifFileType* OpenFromMemory(Memory* m) {
  int error = 0;
  return DGifOpen(m, ReadMemory, &error);
}

// The first image's declared size, or false when there is none to read.
bool DeclaredSize(const std::uint8_t* data, size_t size, long* w, long* h) {
  Memory m{data, size, 0};
  GifFileType* gif = OpenFromMemory(&m);
  if (gif == nullptr) return false;
  bool ok = false;
  for (;;) {
    GifRecordType kind;
    if (DGifGetRecordType(gif, &kind) == GIF_ERROR) break;
    if (kind == IMAGE_DESC_RECORD_TYPE) {
      if (DGifGetImageDesc(gif) != GIF_ERROR) {
        *w = gif->Image.Width;
        *h = gif->Image.Height;
        ok = true;
      }
      break;
    }
    if (kind != EXTENSION_RECORD_TYPE) break;
    int code;
    GifByteType* block;
    if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) break;
    while (block != nullptr && DGifGetExtensionNext(gif, &block) != GIF_ERROR) {
    }
    if (block != nullptr) break;
  }
  int error;
  DGifCloseFile(gif, &error);
  return ok;
}

// Training parameters, picked by the input's last byte.
struct Params {
  float R0, alfa;
};
constexpr Params kParams[] = {
    {0.1f, 0.05f}, {0.04f, 0.2f}, {0.0f, 1.0f}, {2.0f, 0.5f}, {0.5f, 1.5f}, {0.01f, 0.0f},
};

bool SameResult(const TrainingResult& a, const TrainingResult& b) {
  return a.end == b.end && a.W.size() == b.W.size() &&
         std::memcmp(a.W.data(), b.W.data(), a.W.size() * sizeof(Neuron)) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  // Pictures that declare more than a quarter megapixel are left to the
  // benchmarks: here every input should take milliseconds.
  long w = 0, h = 0;
  if (DeclaredSize(data, size, &w, &h) && w * h > 512L * 512L) return 0;

  if (!StartMode2Screen(CBGEN_DRIVER_DIR)) std::abort();

  Memory m{data, size, 0};
  GifFileType* gif = OpenFromMemory(&m);
  if (gif != nullptr) {
    Painting p;
    if (PaintFirstImage(gif, &p).ok()) {
      if (p.rect.linhas <= 0 || p.rect.colunas <= 0) std::abort();
      const Params par = kParams[size ? data[size - 1] % std::size(kParams) : 0];
      // Small pictures are trained twice, the second time by the plain
      // reference trainer on the screen as painted: the two must agree.
      const bool compare = static_cast<long>(p.rect.linhas) * p.rect.colunas <= 96 * 96;
      std::vector<std::uint8_t> painted;
      if (compare) {
        painted.assign(GraphFramebuffer(), GraphFramebuffer() + (getmaxx() + 1) * (getmaxy() + 1));
      }
      ScreenMarks marks;
      TrainingResult r = TrainKohonen(GraphPixelView(), p.rect, par.R0, par.alfa, &marks);
      if (compare) {
        std::vector<std::uint8_t> marked(GraphFramebuffer(), GraphFramebuffer() + painted.size());
        std::memcpy(GraphFramebuffer(), painted.data(), painted.size());
        TrainingResult ref =
            TrainKohonenReference(GraphPixelView(), p.rect, 4, par.R0, par.alfa, &marks);
        if (!SameResult(r, ref)) std::abort();
        if (std::memcmp(marked.data(), GraphFramebuffer(), marked.size()) != 0) std::abort();
      }
      if (r.end == TrainingEnd::kComplete) {
        const size_t n = r.W.size();
        if (n < 1 || n >= static_cast<size_t>(kMaxNeurons)) std::abort();
        std::vector<std::uint8_t> bytes = CodebookBytes(r.W);
        if (bytes.size() != 2 + 20 * n || (bytes[0] | bytes[1] << 8) != static_cast<int>(n)) {
          std::abort();
        }
        if (par.alfa <= 1.0f) {
          for (const Neuron& v : r.W) {
            for (float c : v) {
              if (!(c == c)) std::abort();  // a weight that is not a number
            }
          }
        }
      } else if (r.W.size() != static_cast<size_t>(kMaxNeurons)) {
        std::abort();
      }
    }
    int error;
    DGifCloseFile(gif, &error);
  }
  closegraph();
  return 0;
}
