// The codebook search and whole training passes.
//
//   Busca/<kernel>/<neurons>   one search over a table of that many neurons
//   Treino/<trainer>           one pass over a fixed 640 x 480 grey picture
//   Treino/Rapido65535         the same screen, but the 65535 x 65535
//                              rectangle a tiny GIF can declare
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "codebook/busca.h"
#include "codebook/codebook_file.h"
#include "codebook/kohonen.h"
#include "codebook/kohonen_interno.h"
#include "codebook/normaliza.h"
#include "platform/graphics.h"

// The same reference trainer compiled with -O3 -march=native (see
// CMakeLists.txt): the plain scalar trainer at its best.
ResultadoTreino TreinaKohonenReferenciaNativa(int xpos, int ypos, int linhas, int colunas,
                                              std::uint8_t dim, float R0, float alfa);

namespace {

constexpr int kLargura = 640, kAltura = 480;

void VetorAleatorio(std::mt19937& g, float* X) {
  std::uint16_t x[5];
  for (int i = 0; i < 4; ++i) x[i] = static_cast<std::uint16_t>(4 * (g() % 64));
  Normaliza_X(x, X, 4);
}

void Busca(benchmark::State& state, FuncaoBusca busca) {
  const int n = static_cast<int>(state.range(0));
  auto t = std::make_unique<TabelaBusca>();
  LimpaTabela(*t);
  std::mt19937 g(1);
  for (int i = 0; i < n; ++i) {
    float X[5];
    VetorAleatorio(g, X);
    for (int j = 0; j < 5; ++j) t->w[j][i] = X[j];
  }
  std::vector<std::array<float, 5>> janelas(64);
  for (auto& X : janelas) VetorAleatorio(g, X.data());
  const float limiar = LimiarRaio(0.1f);
  size_t k = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(busca(*t, 0, (n + 7) / 8 * 8, janelas[k++ & 63].data(), limiar));
  }
  state.SetItemsProcessed(state.iterations() * n);
}

// The scalar loop compiled for the FMA instruction, instead of the library
// call a build for any x86-64 makes of std::fma: a fairer yardstick.
__attribute__((target("fma"))) ResultadoBusca BuscaEscalarFma(const TabelaBusca& t, int inicio,
                                                              int fim, const float* X,
                                                              float limiar) {
  return BuscaEscalarLaco(t, inicio, fim, X, limiar);
}

void BuscaEscalarBM(benchmark::State& s) { Busca(s, BuscaEscalar); }
void BuscaEscalarFmaBM(benchmark::State& s) {
  if (!BuscaAvx2Disponivel()) {
    s.SkipWithError("no FMA");
    return;
  }
  Busca(s, BuscaEscalarFma);
}
void BuscaAvx2BM(benchmark::State& s) {
  if (!BuscaAvx2Disponivel()) {
    s.SkipWithError("no AVX2 + FMA");
    return;
  }
  Busca(s, BuscaAvx2);
}
BENCHMARK(BuscaEscalarBM)->Name("Busca/Escalar")->Arg(100)->Arg(1000)->Arg(2399);
BENCHMARK(BuscaEscalarFmaBM)->Name("Busca/EscalarFma")->Arg(100)->Arg(1000)->Arg(2399);
BENCHMARK(BuscaAvx2BM)->Name("Busca/Avx2")->Arg(100)->Arg(1000)->Arg(2399);

// A fixed picture with what photographs have: a plain background, smooth
// shading, edges, texture and fine detail. Grey levels 0 .. 63.
const std::vector<std::uint8_t>& Figura() {
  static const std::vector<std::uint8_t> figura = [] {
    // Value noise: a coarse random grid, interpolated, several octaves.
    std::mt19937 g(640480);
    std::vector<double> grade(81 * 61);
    for (double& v : grade) v = std::uniform_real_distribution<double>(-1, 1)(g);
    auto ruido = [&](double x, double y) {
      const int ix = static_cast<int>(x), iy = static_cast<int>(y);
      const double fx = x - ix, fy = y - iy;
      auto at = [&](int a, int b) { return grade[(b % 61) * 81 + a % 81]; };
      return (at(ix, iy) * (1 - fx) + at(ix + 1, iy) * fx) * (1 - fy) +
             (at(ix, iy + 1) * (1 - fx) + at(ix + 1, iy + 1) * fx) * fy;
    };
    std::vector<std::uint8_t> f(kLargura * kAltura);
    for (int y = 0; y < kAltura; ++y) {
      for (int x = 0; x < kLargura; ++x) {
        double v = 12;  // plain background on the left
        if (x > 120) {
          v = 32 + 14 * ruido(x / 64.0, y / 64.0) + 8 * ruido(x / 16.0 + 7, y / 16.0 + 3) +
              5 * ruido(x / 4.0 + 1, y / 4.0 + 9) +
              10 * std::uniform_real_distribution<double>(-1, 1)(g);
        }
        const double dx = x - 330, dy = y - 240, r = std::sqrt(dx * dx + dy * dy);
        if (r < 110) v = 18 + 40 * (1 - r / 110);  // a smooth bright disc
        f[y * kLargura + x] = static_cast<std::uint8_t>(std::clamp(v, 0.0, 63.0));
      }
    }
    return f;
  }();
  return figura;
}

int Detecta() { return 2; }

bool Graficos() {
  static const bool ok = [] {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    installuserdriver("SVGA256", Detecta);
    int gd = 0, gm = 0;
    initgraph(&gd, &gm, CBGEN_SOURCE_DIR);
    return graphresult() == kGraphOk && getmaxx() == kLargura - 1 && getmaxy() == kAltura - 1;
  }();
  return ok;
}

template <typename Treina>
void Treino(benchmark::State& state, Treina treina, int linhas, int colunas) {
  if (!Graficos()) {
    state.SkipWithError("graphics did not start");
    return;
  }
  static std::vector<std::uint8_t> esperado;  // every trainer must give this codebook
  std::vector<std::uint8_t> bytes;
  size_t neuronios = 0;
  for (auto _ : state) {
    std::memcpy(graph_framebuffer(), Figura().data(), Figura().size());
    const ResultadoTreino r = treina(0, 0, linhas, colunas, 4, 0.04f, 0.2f);
    neuronios = r.W.size();
    benchmark::DoNotOptimize(r.W.data());
    bytes = CodebookBytes(r.W);
  }
  if (linhas == kAltura - 1) {
    if (esperado.empty()) esperado = bytes;
    if (bytes != esperado) state.SkipWithError("a different codebook");
  }
  state.counters["neuronios"] = static_cast<double>(neuronios);
}

void TreinoReferencia(benchmark::State& s) {
  Treino(s, TreinaKohonenReferencia, kAltura - 1, kLargura - 1);
}
void TreinoReferenciaNativa(benchmark::State& s) {
  Treino(s, TreinaKohonenReferenciaNativa, kAltura - 1, kLargura - 1);
}
void TreinoRapidoEscalar(benchmark::State& s) {
  Treino(
      s,
      [](int x, int y, int l, int c, std::uint8_t d, float R0, float a) {
        return TreinaKohonenCom(BuscaEscalar, x, y, l, c, d, R0, a);
      },
      kAltura - 1, kLargura - 1);
}
void TreinoRapido(benchmark::State& s) { Treino(s, TreinaKohonen, kAltura - 1, kLargura - 1); }
void TreinoRapido65535(benchmark::State& s) { Treino(s, TreinaKohonen, 65535, 65535); }

BENCHMARK(TreinoReferencia)->Name("Treino/Referencia")->Unit(benchmark::kMillisecond);
BENCHMARK(TreinoReferenciaNativa)->Name("Treino/ReferenciaNativa")->Unit(benchmark::kMillisecond);
BENCHMARK(TreinoRapidoEscalar)->Name("Treino/RapidoEscalar")->Unit(benchmark::kMillisecond);
BENCHMARK(TreinoRapido)->Name("Treino/Rapido")->Unit(benchmark::kMillisecond);
BENCHMARK(TreinoRapido65535)->Name("Treino/Rapido65535")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
