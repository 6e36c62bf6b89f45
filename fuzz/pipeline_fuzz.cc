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

#include "codebook/codebook_file.h"
#include "codebook/kohonen.h"
#include "codebook/kohonen_interno.h"
#include "display/pintura.h"
#include "platform/graphics.h"

namespace {

struct Memoria {
  const std::uint8_t* data;
  size_t size;
  size_t pos;
};

int LeMemoria(GifFileType* gif, GifByteType* buf, int len) {
  auto* m = static_cast<Memoria*>(gif->UserData);
  size_t n = std::min(static_cast<size_t>(len), m->size - m->pos);
  std::memcpy(buf, m->data + m->pos, n);
  m->pos += n;
  return static_cast<int>(n);
}

GifFileType* Abre(Memoria* m) {
  int erro = 0;
  return DGifOpen(m, LeMemoria, &erro);
}

// The first image's declared size, or false when there is none to read.
bool TamanhoDeclarado(const std::uint8_t* data, size_t size, long* w, long* h) {
  Memoria m{data, size, 0};
  GifFileType* gif = Abre(&m);
  if (gif == nullptr) return false;
  bool ok = false;
  for (;;) {
    GifRecordType tipo;
    if (DGifGetRecordType(gif, &tipo) == GIF_ERROR) break;
    if (tipo == IMAGE_DESC_RECORD_TYPE) {
      if (DGifGetImageDesc(gif) != GIF_ERROR) {
        *w = gif->Image.Width;
        *h = gif->Image.Height;
        ok = true;
      }
      break;
    }
    if (tipo != EXTENSION_RECORD_TYPE) break;
    int codigo;
    GifByteType* bloco;
    if (DGifGetExtension(gif, &codigo, &bloco) == GIF_ERROR) break;
    while (bloco != nullptr && DGifGetExtensionNext(gif, &bloco) != GIF_ERROR) {
    }
    if (bloco != nullptr) break;
  }
  int erro;
  DGifCloseFile(gif, &erro);
  return ok;
}

int Detecta() { return 2; }

// Training parameters, picked by the input's last byte.
struct Parametros {
  float R0, alfa;
};
constexpr Parametros kParametros[] = {
    {0.1f, 0.05f}, {0.04f, 0.2f}, {0.0f, 1.0f}, {2.0f, 0.5f}, {0.5f, 1.5f}, {0.01f, 0.0f},
};

bool Iguais(const ResultadoTreino& a, const ResultadoTreino& b) {
  return a.fim == b.fim && a.W.size() == b.W.size() &&
         std::memcmp(a.W.data(), b.W.data(), a.W.size() * sizeof(Neuronio)) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  static const bool registrado = [] {
    installuserdriver("SVGA256", Detecta);
    return true;
  }();
  (void)registrado;

  // Pictures that declare more than a quarter megapixel are the benchmarks.
  // business: here every input should take milliseconds.
  long w = 0, h = 0;
  if (TamanhoDeclarado(data, size, &w, &h) && w * h > 512L * 512L) return 0;

  int gd = 0, gm = 0;
  initgraph(&gd, &gm, CBGEN_DRIVER_DIR);
  if (graphresult() != kGraphOk) std::abort();

  Memoria m{data, size, 0};
  GifFileType* gif = Abre(&m);
  if (gif != nullptr) {
    Pintura p;
    if (PintaPrimeiraImagem(gif, &p)) {
      if (p.linhas <= 0 || p.colunas <= 0) std::abort();
      const Parametros par = kParametros[size ? data[size - 1] % std::size(kParametros) : 0];
      // Small pictures are trained twice, the second time by the plain
      // reference trainer on the screen as painted: the two must agree.
      const bool compara = static_cast<long>(p.linhas) * p.colunas <= 96 * 96;
      std::vector<std::uint8_t> pintada;
      if (compara) {
        pintada.assign(graph_framebuffer(),
                       graph_framebuffer() + (getmaxx() + 1) * (getmaxy() + 1));
      }
      ResultadoTreino r = TreinaKohonen(p.xpos, p.ypos, p.linhas, p.colunas, 4, par.R0, par.alfa);
      if (compara) {
        std::vector<std::uint8_t> marcada(graph_framebuffer(),
                                          graph_framebuffer() + pintada.size());
        std::memcpy(graph_framebuffer(), pintada.data(), pintada.size());
        ResultadoTreino ref =
            TreinaKohonenReferencia(p.xpos, p.ypos, p.linhas, p.colunas, 4, par.R0, par.alfa);
        if (!Iguais(r, ref)) std::abort();
        if (std::memcmp(marcada.data(), graph_framebuffer(), marcada.size()) != 0) std::abort();
      }
      if (r.fim == FimTreino::kCompleto) {
        const size_t n = r.W.size();
        if (n < 1 || n >= static_cast<size_t>(kMaxNeuronios)) std::abort();
        std::vector<std::uint8_t> bytes = CodebookBytes(r.W);
        if (bytes.size() != 2 + 20 * n || (bytes[0] | bytes[1] << 8) != static_cast<int>(n)) {
          std::abort();
        }
        if (par.alfa <= 1.0f) {
          for (const Neuronio& v : r.W) {
            for (float c : v) {
              if (!(c == c)) std::abort();  // a weight that is not a number
            }
          }
        }
      } else if (r.W.size() != static_cast<size_t>(kMaxNeuronios)) {
        std::abort();
      }
    }
    int erro;
    DGifCloseFile(gif, &erro);
  }
  closegraph();
  return 0;
}
