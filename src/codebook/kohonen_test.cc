#include "codebook/kohonen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "codebook/codebook_file.h"
#include "codebook/kohonen_interno.h"
#include "codebook/normaliza.h"
#include "platform/graphics.h"
#include "support/headless_screen.h"

namespace {

constexpr int kLargura = 640, kAltura = 480;

class Kohonen : public HeadlessScreenTest {
 protected:
  static std::uint8_t* Tela() { return graph_framebuffer(); }
  static std::vector<std::uint8_t> Copia() {
    return std::vector<std::uint8_t>(Tela(), Tela() + kLargura * kAltura);
  }
  static void Restaura(const std::vector<std::uint8_t>& v) {
    std::memcpy(Tela(), v.data(), v.size());
  }
  static void Janela(int x, int y, std::array<int, 4> p) {
    putpixel(x, y, p[0]);
    putpixel(x + 1, y, p[1]);
    putpixel(x, y + 1, p[2]);
    putpixel(x + 1, y + 1, p[3]);
  }
};

Neuronio Vetor(std::array<int, 4> p) {
  std::uint16_t x[5];
  for (int i = 0; i < 4; ++i) x[i] = static_cast<std::uint16_t>(4 * p[i]);
  float X[5];
  Normaliza_X(x, X, 4);
  return {X[0], X[1], X[2], X[3], X[4]};
}

// Pixel values that differ from window to window: no two 2 x 2 windows of
// a small rectangle are alike. 0 .. 62, so that markers stand out.
int Mistura(int x, int y) {
  std::uint32_t h =
      static_cast<std::uint32_t>(x) * 73856093u ^ static_cast<std::uint32_t>(y) * 19349663u;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  return static_cast<int>(h % 63);
}

// A picture like a photograph's: a plain background, shapes with
// gradients, a patch of noise. `cores` gives colour indices up to 255.
void Desenha(std::mt19937& g, bool cores) {
  const int topo = cores ? 256 : 64;
  std::uint8_t* t = graph_framebuffer();
  const int fundo = g() % topo;
  std::memset(t, fundo, kLargura * kAltura);
  for (int f = 0; f < 6; ++f) {
    const int x0 = g() % kLargura, y0 = g() % kAltura, w = 10 + g() % 200, h = 10 + g() % 200;
    const int base = g() % topo, passo = g() % 3;
    const bool disco = g() % 2;
    for (int y = y0; y < std::min(kAltura, y0 + h); ++y) {
      for (int x = x0; x < std::min(kLargura, x0 + w); ++x) {
        const long long dx = x - x0 - w / 2, dy = y - y0 - h / 2, ww = w, hh = h;
        if (disco && 4 * (dx * dx * hh * hh + dy * dy * ww * ww) > ww * ww * hh * hh) continue;
        t[y * kLargura + x] = static_cast<std::uint8_t>((base + passo * (x - x0) / 8) % topo);
      }
    }
  }
  const int x0 = g() % kLargura, y0 = g() % kAltura;
  for (int y = y0; y < std::min(kAltura, y0 + 40); ++y) {
    for (int x = x0; x < std::min(kLargura, x0 + 40); ++x) t[y * kLargura + x] = g() % topo;
  }
}

struct Parametros {
  int xpos, ypos, linhas, colunas;
  float R0, alfa;
};

::testing::AssertionResult Iguais(const ResultadoTreino& a, const ResultadoTreino& b) {
  if (a.fim != b.fim) return ::testing::AssertionFailure() << "different ends";
  if (a.W.size() != b.W.size()) {
    return ::testing::AssertionFailure() << a.W.size() << " vs " << b.W.size() << " neurons";
  }
  for (size_t i = 0; i < a.W.size(); ++i) {
    for (int j = 0; j < 5; ++j) {
      if (std::bit_cast<std::uint32_t>(a.W[i][j]) != std::bit_cast<std::uint32_t>(b.W[i][j])) {
        return ::testing::AssertionFailure()
               << "neuron " << i << "[" << j << "]: " << a.W[i][j] << " vs " << b.W[i][j];
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// Runs the reference and then every fast variant from the same picture;
// neurons, ends and the screen afterwards (the markers) must agree.
void ComparaComReferencia(const Parametros& p) {
  SCOPED_TRACE(::testing::Message() << "rect " << p.xpos << "," << p.ypos << " " << p.linhas << "x"
                                    << p.colunas << " R0 " << p.R0 << " alfa " << p.alfa);
  const std::vector<std::uint8_t> antes(graph_framebuffer(),
                                        graph_framebuffer() + kLargura * kAltura);
  const ResultadoTreino ref =
      TreinaKohonenReferencia(p.xpos, p.ypos, p.linhas, p.colunas, 4, p.R0, p.alfa);
  const std::vector<std::uint8_t> tela_ref(graph_framebuffer(),
                                           graph_framebuffer() + kLargura * kAltura);
  std::vector<FuncaoBusca> kernels = {BuscaEscalar};
  if (BuscaAvx2Disponivel()) kernels.push_back(BuscaAvx2);
  for (FuncaoBusca k : kernels) {
    std::memcpy(graph_framebuffer(), antes.data(), antes.size());
    const ResultadoTreino r =
        TreinaKohonenCom(k, p.xpos, p.ypos, p.linhas, p.colunas, 4, p.R0, p.alfa);
    EXPECT_TRUE(Iguais(ref, r)) << (k == BuscaEscalar ? "scalar" : "avx2");
    EXPECT_EQ(std::memcmp(graph_framebuffer(), tela_ref.data(), tela_ref.size()), 0)
        << "markers differ";
  }
}

TEST_F(Kohonen, FastTrainerMatchesReferenceOnRandomPictures) {
  std::mt19937 g(2024);
  const float raios[] = {0.0f, 2.0f, 1e-4f, 0.05f, 0.1f, 0.2f, 0.3f};
  const float alfas[] = {0.0f, 1.0f, 0.05f, 0.5f, 1.5f};
  int acabou = 0;
  for (int caso = 0; caso < 60; ++caso) {
    Desenha(g, caso % 4 == 3);
    Parametros p;
    p.colunas = g() % 240;
    p.linhas = g() % 180;
    p.xpos = g() % (kLargura - p.colunas);
    p.ypos = g() % (kAltura - p.linhas);
    p.R0 = raios[caso % 7];
    p.alfa = caso % 3 == 0 ? std::uniform_real_distribution<float>(0, 1)(g) : alfas[g() % 5];
    ComparaComReferencia(p);
    if (TreinaKohonenCom(BuscaEscalar, p.xpos, p.ypos, p.linhas, p.colunas, 4, p.R0, p.alfa).fim ==
        FimTreino::kAcabouNeuronios) {
      ++acabou;
    }
    if (HasFailure()) return;
  }
  EXPECT_GT(acabou, 0) << "some cases should fill the table";
}

// Fine texture around a few grey levels: hundreds of neurons of nearly
// the same brightness, adapted over and over, so that the order the fast
// trainer keeps its neurons in is shuffled all the time.
TEST_F(Kohonen, FastTrainerMatchesReferenceOnTexture) {
  std::mt19937 g(77);
  const Parametros casos[] = {
      {10, 10, 150, 200, 0.04f, 0.5f},
      {300, 200, 120, 160, 0.02f, 1.0f},
      {0, 300, 100, 300, 0.1f, 0.2f},
      {400, 0, 200, 200, 0.06f, 0.9f},
      // Neurons pushed past the window and beyond length 2, then to
      // infinity and NaN: the fast trainer has to give up its order.
      {100, 100, 100, 100, 0.3f, 1.9f},
      {100, 100, 100, 100, 0.3f, 3.0f},
  };
  for (const Parametros& p : casos) {
    for (int y = 0; y < kAltura; ++y) {
      for (int x = 0; x < kLargura; ++x) {
        const int base = 16 + 8 * ((x / 37 + y / 23) % 4);
        Tela()[y * kLargura + x] = static_cast<std::uint8_t>(base + g() % 9);
      }
    }
    ComparaComReferencia(p);
  }
}

// Rectangles that reach past the screen's edges, as the scaled and
// interlaced layouts hand over: everything off the screen reads 0 and the
// fast trainer passes over long stretches of it.
TEST_F(Kohonen, FastTrainerMatchesReferenceBeyondTheScreen) {
  std::mt19937 g(99);
  const Parametros casos[] = {
      {0, 0, 780, 940, 0.3f, 0.05f},       // the whole screen and 300 more each way
      {600, 440, 300, 300, 0.1f, 0.05f},   // mostly past the right and bottom edges
      {-301, -255, 500, 700, 0.2f, 0.5f},  // starting left of and above the screen
      {639, 479, 100, 101, 0.05f, 1.0f},   // one pixel on the screen
      {700, 10, 50, 50, 0.1f, 0.05f},      // wholly off the screen
      {-5, 470, 40, 660, 0.0f, 0.05f},     // R0 0: threshold exactly 1
      {0, 0, 600, 1000, 0.1f, 0.0f},       // the scaled layout of a 1000 x 600 picture
      {101, 0, 600, 1001, 0.2f, 1.5f},
  };
  for (size_t c = 0; c < std::size(casos); ++c) {
    Desenha(g, c % 2 == 1);
    ComparaComReferencia(casos[c]);
  }
}

// Where the windows are: markers on every window of a picture whose
// windows all differ (R0 0, so each grows), and nowhere else.
TEST_F(Kohonen, ScanGeometry) {
  struct Caso {
    int linhas, colunas, janelas_por_fileira, fileiras;
  } casos[] =
      {
          {0, 0, 1, 1},  {1, 1, 1, 1},     {2, 2, 2, 2},     {3, 3, 2, 2},
          {4, 5, 3, 3},  {1, 320, 161, 1}, {5, 321, 161, 3}, {6, 7, 4, 4},
          {3, -3, 1, 2}, {-1, 8, 1, 1},  // a negative height ends the scan after its first window
      };
  for (const Caso& c : casos) {
    SCOPED_TRACE(::testing::Message() << c.linhas << " x " << c.colunas);
    for (int y = 0; y < kAltura; ++y) {
      for (int x = 0; x < kLargura; ++x) Tela()[y * kLargura + x] = Mistura(x, y);
    }
    const int xpos = 101, ypos = 40;
    const ResultadoTreino r = TreinaKohonen(xpos, ypos, c.linhas, c.colunas, 4, 0.0f, 0.05f);
    std::set<std::pair<int, int>> marcas, esperadas;
    for (int y = 0; y < kAltura; ++y) {
      for (int x = 0; x < kLargura; ++x) {
        if (Tela()[y * kLargura + x] == 63) marcas.insert({x, y});
      }
    }
    for (int m = 0; m < c.fileiras; ++m) {
      for (int k = 0; k < c.janelas_por_fileira; ++k)
        esperadas.insert({xpos + 2 * k, ypos + 2 * m});
    }
    EXPECT_EQ(marcas, esperadas);
    EXPECT_EQ(r.W.size(), esperadas.size());
    EXPECT_EQ(r.fim, FimTreino::kCompleto);
  }
}

TEST_F(Kohonen, BlackScreenGivesTheBlackNeuron) {
  std::string esperado("\x01\x00", 2);
  esperado += std::string(16, '\0') + std::string("\x00\x00\x80\x3F", 4);
  for (float R0 : {0.0f, 0.1f, 2.0f}) {
    std::memset(Tela(), 0, kLargura * kAltura);
    const ResultadoTreino r = TreinaKohonen(200, 100, 81, 120, 4, R0, 0.5f);
    const auto b = CodebookBytes(r.W);
    EXPECT_EQ(std::string(b.begin(), b.end()), esperado) << R0;
    EXPECT_EQ(Tela()[100 * kLargura + 200], 63) << "the first window is marked";
    EXPECT_EQ(std::count(Tela(), Tela() + kLargura * kAltura, 63), 1);
  }
}

TEST_F(Kohonen, RadiusTwoKeepsOneNeuron) {
  std::mt19937 g(5);
  Desenha(g, false);
  const ResultadoTreino r = TreinaKohonen(0, 0, 479, 639, 4, 2.0f, 0.3f);
  EXPECT_EQ(r.fim, FimTreino::kCompleto);
  EXPECT_EQ(r.W.size(), 1u);
}

TEST_F(Kohonen, Thresholds) {
  EXPECT_EQ(LimiarRaio(0.0f), 1.0f);
  EXPECT_EQ(static_cast<double>(LimiarRaio(0.1f)), 0.99500000476837158203125);
  EXPECT_EQ(LimiarRaio(0.25f), 0.96875f);
  EXPECT_EQ(LimiarRaio(0.5f), 0.875f);
  EXPECT_EQ(LimiarRaio(1.0f), 0.5f);
  EXPECT_EQ(LimiarRaio(2.0f), -1.0f);
}

// alfa 0: no neuron ever moves, so each one is the vector of the window
// that grew it, read from the picture before any marker.
TEST_F(Kohonen, AlfaZeroKeepsEachNeuronAtItsWindow) {
  std::mt19937 g(11);
  Desenha(g, false);
  std::replace(Tela(), Tela() + kLargura * kAltura, 63, 62);  // only markers are 63
  const std::vector<std::uint8_t> antes = Copia();
  const int xpos = 150, ypos = 90, linhas = 200, colunas = 300;
  const ResultadoTreino r = TreinaKohonen(xpos, ypos, linhas, colunas, 4, 0.1f, 0.0f);
  ASSERT_EQ(r.fim, FimTreino::kCompleto);
  std::vector<Neuronio> esperado;
  for (int y = ypos; y <= ypos + linhas; y += 2) {
    for (int x = xpos; x <= xpos + colunas; x += 2) {
      if (Tela()[y * kLargura + x] != 63) continue;
      auto px = [&](int dx, int dy) { return int(antes[(y + dy) * kLargura + x + dx]); };
      esperado.push_back(Vetor({px(0, 0), px(1, 0), px(0, 1), px(1, 1)}));
    }
  }
  ASSERT_GT(esperado.size(), 10u);
  EXPECT_EQ(r.W, esperado);
}

// Windows A, B, C in a row: A and B grow neurons 0 and 1 (mirror images),
// C lies at exactly the same dot product from both, so the later one, 1,
// is adapted. alfa 1 then moves it onto C up to rounding.
TEST_F(Kohonen, TiesAdaptTheLaterNeuron) {
  const std::array<int, 4> A = {12, 17, 27, 0}, B = {17, 12, 0, 27}, C = {21, 21, 14, 14};
  for (float alfa : {0.5f, 1.0f}) {
    std::memset(Tela(), 0, kLargura * kAltura);
    Janela(100, 100, A);
    Janela(102, 100, B);
    Janela(104, 100, C);
    const ResultadoTreino r = TreinaKohonen(100, 100, 0, 4, 4, 0.25f, alfa);
    ASSERT_EQ(r.W.size(), 2u);
    EXPECT_EQ(r.W[0], Vetor(A));
    const Neuronio b = Vetor(B), c = Vetor(C);
    for (int j = 0; j < 5; ++j) {
      const auto delta = static_cast<float>((double(c[j]) - double(b[j])) * double(alfa));
      EXPECT_EQ(r.W[1][j], static_cast<float>(double(b[j]) + double(delta))) << j;
      if (alfa == 1.0f) {
        EXPECT_NEAR(r.W[1][j], c[j], 1e-7) << j;
      }
    }
  }
}

// 48 x 50 = 2400 windows, all different, R0 0: the last window grows the
// 2400th neuron and still ends the run. With the last window black like
// the first it adapts instead, and the scan completes with 2399.
TEST_F(Kohonen, NeuronLimitOnTheLastWindow) {
  const int xpos = 20, ypos = 30, linhas = 98, colunas = 94;
  for (bool ultima_preta : {false, true}) {
    SCOPED_TRACE(ultima_preta ? "last window black" : "last window new");
    std::memset(Tela(), 0, kLargura * kAltura);
    int k = 1;
    for (int y = ypos; y <= ypos + linhas; y += 2) {
      for (int x = xpos; x <= xpos + colunas; x += 2, ++k) {
        Janela(x, y, {k % 63, (k / 63) % 63, 1 + (k / 3969) % 62, 7});
      }
    }
    Janela(xpos, ypos, {0, 0, 0, 0});
    if (ultima_preta) Janela(xpos + colunas, ypos + linhas, {0, 0, 0, 0});
    const std::vector<std::uint8_t> antes = Copia();
    const ResultadoTreino ref = TreinaKohonenReferencia(xpos, ypos, linhas, colunas, 4, 0.0f, 0.5f);
    Restaura(antes);
    const ResultadoTreino r = TreinaKohonen(xpos, ypos, linhas, colunas, 4, 0.0f, 0.5f);
    EXPECT_TRUE(Iguais(ref, r));
    EXPECT_EQ(r.fim, ultima_preta ? FimTreino::kCompleto : FimTreino::kAcabouNeuronios);
    EXPECT_EQ(r.W.size(), ultima_preta ? 2399u : 2400u);
  }
}

// The largest picture a GIF can declare: a billion windows, nearly all off
// the screen. Both kernels finish it and agree.
TEST_F(Kohonen, LargestDeclaredPictureFinishes) {
  std::mt19937 g(3);
  Desenha(g, true);
  const std::vector<std::uint8_t> antes = Copia();
  const ResultadoTreino a = TreinaKohonenCom(BuscaEscalar, 0, 0, 65535, 65535, 4, 0.1f, 0.05f);
  EXPECT_EQ(a.fim, FimTreino::kCompleto);
  if (BuscaAvx2Disponivel()) {
    Restaura(antes);
    EXPECT_TRUE(Iguais(a, TreinaKohonenCom(BuscaAvx2, 0, 0, 65535, 65535, 4, 0.1f, 0.05f)));
  }
}

}  // namespace
