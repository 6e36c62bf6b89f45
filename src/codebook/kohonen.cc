// The trainer as the program runs it. It gives the same neurons, bit for
// bit, as the window-by-window reading in kohonen_referencia.cc, with three
// shortcuts that change no outcome:
//
// - The search looks only at neurons that can reach the threshold. The
//   table is kept sorted by each neuron's projection a = W.u on the fixed
//   unit direction u = (1/2, 1/2, 1/2, 1/2, 0) (the window's brightness).
//   With b = X.u, |X|, and N at least the length of every neuron,
//   W.X <= a b + sqrt(N^2 - a^2) sqrt(|X|^2 - b^2), a bound that falls below
//   the threshold outside an interval of a computed per window; with a
//   margin far above the rounding of the float dot products, the neurons
//   outside it cannot win, so only the interval is searched. When a weight
//   stops being finite or a neuron grows longer than 2 the table is searched
//   whole from then on.
// - A window leaves the table as it was when its winner's adaptation moves
//   no weight. Its outcome depends only on its four pixel values, the
//   (fixed) threshold and the table, so until the table changes again every
//   window with the same pixels is passed over without a search. A small
//   direct-mapped memo of such pixel keys, tagged with a generation counter
//   that every change of the table advances, holds them.
// - A window wholly off the screen reads four zeros. A stretch of such
//   windows (the part of a row past the screen's edge, or whole rows below
//   it) is handled window by window only until one of them leaves the table
//   as it was; the rest of the stretch then changes nothing and is passed
//   over at once. Growth only happens in windows that are handled, so the
//   neuron limit is tested exactly where the full scan would meet it.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "codebook/codebook_file.h"
#include "codebook/kohonen_interno.h"
#include "codebook/normaliza.h"
#include "platform/console.h"
#include "platform/graphics.h"

namespace {

constexpr int kBitsMemo = 10;
// How far a float dot product may lie from the exact one is below 1e-6 for
// neurons no longer than 2 and window vectors of length 1; the bound is
// tested against the threshold less kMargem, and the interval widened by
// kFolga, to leave that and the double rounding of the bound far behind.
constexpr double kMargem = 1e-5;
constexpr double kFolga = 1e-6;
constexpr double kComprimentoMaximo = 2.0;

struct Treino {
  FuncaoBusca busca = nullptr;
  float limiar = 0;
  double alfa = 0;
  int n = 0;                  // neurons in use
  std::uint64_t geracao = 1;  // advanced by every change of the table
  struct Entrada {
    std::uint32_t chave = 0;
    std::uint64_t geracao = 0;  // 0: empty
  } memo[1 << kBitsMemo];
  // Sorted by projecao while `ordenada`; posicao[i] is where neuron i is.
  bool ordenada = true;
  double comprimento = 0;  // at least the length of every neuron
  double projecao[kMaxNeuronios];
  int posicao[kMaxNeuronios];
  TabelaBusca t;
};

Treino::Entrada& EntradaMemo(Treino& tr, std::uint32_t chave) {
  return tr.memo[(chave * 0x9E3779B1u) >> (32 - kBitsMemo)];
}

double Projecao(const float* v) { return 0.5 * (static_cast<double>(v[0]) + v[1] + v[2] + v[3]); }

double Comprimento(const float* v) {
  double s = 0;
  for (int j = 0; j < 5; ++j) s += static_cast<double>(v[j]) * v[j];
  return std::sqrt(s) * (1 + 1e-9);
}

void Troca(Treino& tr, int p, int q) {
  for (auto& coluna : tr.t.w) std::swap(coluna[p], coluna[q]);
  std::swap(tr.t.indice[p], tr.t.indice[q]);
  std::swap(tr.projecao[p], tr.projecao[q]);
  tr.posicao[tr.t.indice[p]] = p;
  tr.posicao[tr.t.indice[q]] = q;
}

// Notes the length of the neuron at p; gives up the order when the bound
// no longer holds there.
void NotaComprimento(Treino& tr, int p) {
  float v[5];
  for (int j = 0; j < 5; ++j) v[j] = tr.t.w[j][p];
  const double c = Comprimento(v);
  if (!(c <= kComprimentoMaximo)) tr.ordenada = false;  // also NaN and infinity
  tr.comprimento = std::max(tr.comprimento, c);
}

// The first position p in the sorted a[0 .. n-1] with a[p] > x (when
// `depois`) or a[p] >= x, without branches that mispredict.
template <bool depois>
int Posicao(const double* a, int n, double x) {
  int base = 0;
  while (n > 1) {
    const int metade = n / 2;
    const double v = a[base + metade - 1];
    base += (depois ? v <= x : v < x) ? metade : 0;
    n -= metade;
  }
  if (n == 1) base += depois ? a[base] <= x : a[base] < x;
  return base;
}

void Acrescenta(Treino& tr, const float* X) {
  const double a = Projecao(X);
  int q = tr.n;
  if (tr.ordenada) {
    q = Posicao<true>(tr.projecao, tr.n, a);
    const int m = tr.n - q;
    for (auto& coluna : tr.t.w) std::memmove(&coluna[q + 1], &coluna[q], m * sizeof(float));
    std::memmove(&tr.t.indice[q + 1], &tr.t.indice[q], m * sizeof(int));
    std::memmove(&tr.projecao[q + 1], &tr.projecao[q], m * sizeof(double));
    for (int p = q + 1; p <= tr.n; ++p) tr.posicao[tr.t.indice[p]] = p;
  }
  for (int j = 0; j < 5; ++j) tr.t.w[j][q] = X[j];
  tr.t.indice[q] = tr.n;
  tr.projecao[q] = a;
  tr.posicao[tr.n] = q;
  ++tr.n;
  NotaComprimento(tr, q);
}

// The neuron at p has moved: back into order.
void Reordena(Treino& tr, int p) {
  NotaComprimento(tr, p);
  if (!tr.ordenada) return;
  float v[5];
  for (int j = 0; j < 5; ++j) v[j] = tr.t.w[j][p];
  tr.projecao[p] = Projecao(v);
  while (p > 0 && tr.projecao[p - 1] > tr.projecao[p]) {
    Troca(tr, p - 1, p);
    --p;
  }
  while (p + 1 < tr.n && tr.projecao[p + 1] < tr.projecao[p]) {
    Troca(tr, p, p + 1);
    ++p;
  }
}

// The positions that may hold the winner, as whole blocks of 8.
void Faixa(const Treino& tr, const float* X, int* inicio, int* fim) {
  const int todas = (tr.n + 7) / 8 * 8;
  *inicio = 0;
  *fim = todas;
  const double T = static_cast<double>(tr.limiar) - kMargem;
  if (!tr.ordenada || tr.n == 0 || !(T > 0)) return;
  double x2 = 0;
  for (int j = 0; j < 5; ++j) x2 += static_cast<double>(X[j]) * X[j];
  const double nx = std::sqrt(x2), b = Projecao(X);
  const double c = T / (tr.comprimento * nx);
  if (c >= 1) {  // no neuron is long enough to reach the threshold
    *fim = 0;
    return;
  }
  // With a = N cos(phi) and b = |X| cos(beta) the bound is
  // N |X| cos(phi - beta), at least T only for |phi - beta| <= delta,
  // cos(delta) = c: a lies between N cos(beta + delta) and N cos(beta - delta),
  // the angles held to [0, pi].
  const double cb = std::clamp(b / nx, -1.0, 1.0), sb = std::sqrt(1 - cb * cb);
  const double cd = std::max(c, -1.0), sd = std::sqrt(1 - cd * cd);
  const double N = tr.comprimento;
  const double a_max = (cd < cb ? N : N * (cb * cd + sb * sd)) + kFolga;
  const double a_min = (cd < -cb ? -N : N * (cb * cd - sb * sd)) - kFolga;
  const int p0 = Posicao<false>(tr.projecao, tr.n, a_min);
  const int p1 = Posicao<true>(tr.projecao, tr.n, a_max);
  *inicio = p0 / 8 * 8;
  *fim = std::min(todas, (p1 + 7) / 8 * 8);
  if (*fim < *inicio) *fim = *inicio;
}

// One window with pixels p[0..3] (top-left, top-right, bottom-left,
// bottom-right) at (VarX, VarY), which may lie off the screen. Returns true
// when the table is full afterwards. Sets *sem_efeito when the window left
// the table as it was.
bool Janela(Treino& tr, const unsigned* p, long long VarX, long long VarY, bool* sem_efeito) {
  const std::uint32_t chave = p[0] | p[1] << 8 | p[2] << 16 | p[3] << 24;
  Treino::Entrada& e = EntradaMemo(tr, chave);
  if (e.chave == chave && e.geracao == tr.geracao) {
    *sem_efeito = true;
    return false;
  }
  std::uint16_t x[5];
  for (int i = 0; i < 4; ++i) x[i] = static_cast<std::uint16_t>(4 * p[i]);
  float X_Norm[5];
  Normaliza_X(x, X_Norm, 4);
  int inicio, fim;
  Faixa(tr, X_Norm, &inicio, &fim);
  const ResultadoBusca r = tr.busca(tr.t, inicio, fim, X_Norm, tr.limiar);
  if (r.posicao >= 0) {
    bool mudou = false;
    for (int j = 0; j < 5; ++j) {
      float& w = tr.t.w[j][r.posicao];
      const auto delta =
          static_cast<float>((static_cast<double>(X_Norm[j]) - static_cast<double>(w)) * tr.alfa);
      const auto novo = static_cast<float>(static_cast<double>(w) + static_cast<double>(delta));
      mudou |= std::bit_cast<std::uint32_t>(novo) != std::bit_cast<std::uint32_t>(w);
      w = novo;
    }
    if (mudou) {
      ++tr.geracao;
      Reordena(tr, r.posicao);
      *sem_efeito = false;
    } else {
      e.chave = chave;
      e.geracao = tr.geracao;
      *sem_efeito = true;
    }
    return false;
  }
  Acrescenta(tr, X_Norm);
  ++tr.geracao;
  *sem_efeito = false;
  // Off the screen a marker changes nothing; the positions that reach here
  // from a stretch off the screen may not even fit an int.
  if (VarX >= -1 && VarX <= getmaxx() && VarY >= -1 && VarY <= getmaxy()) {
    putpixel(static_cast<int>(VarX), static_cast<int>(VarY), 63);
  }
  return tr.n >= kMaxNeuronios;
}

// `conta` windows wholly off the screen, all zeros. Returns true when the
// table fills up among them.
bool TrechoFora(Treino& tr, long long conta) {
  static constexpr unsigned kZeros[4] = {0, 0, 0, 0};
  for (; conta > 0; --conta) {
    bool sem_efeito = false;
    // Off the screen: no marker to set (the position is never on screen).
    if (Janela(tr, kZeros, -2, -2, &sem_efeito)) return true;
    if (sem_efeito) return false;  // so is every window left in the stretch
  }
  return false;
}

// The smallest k >= 0 with inicio + 2k > limite.
long long PrimeiroAlem(long long inicio, long long limite) {
  const long long d = limite - inicio;
  return d < 0 ? 0 : d / 2 + 1;
}

long long Entre(long long v, long long lo, long long hi) { return v < lo ? lo : v > hi ? hi : v; }

}  // namespace

ResultadoTreino TreinaKohonenCom(FuncaoBusca busca, int xpos, int ypos, int linhas, int colunas,
                                 std::uint8_t dim, float R0, float alfa) {
  if (dim != 4) std::abort();
  auto tr = std::make_unique<Treino>();
  tr->busca = busca;
  tr->limiar = LimiarRaio(R0);
  tr->alfa = alfa;
  LimpaTabela(tr->t);

  // Windows start at xpos + 2k and ypos + 2m. A row ends once the next
  // start passes xpos + colunas; the scan ends once the row passes
  // ypos + linhas, a test made after every window, so a negative linhas
  // stops the scan after its first window.
  const long long por_linha = linhas < 0 ? 1 : colunas < 0 ? 1 : colunas / 2 + 1;
  const long long fileiras = linhas < 0 ? 1 : linhas / 2 + 1;
  const long long maxx = getmaxx(), maxy = getmaxy();
  // Rows [0, m_dentro) lie above the screen and [m_abaixo, fileiras) below.
  const long long m_dentro = Entre(PrimeiroAlem(ypos, -2), 0, fileiras);
  const long long m_abaixo = Entre(PrimeiroAlem(ypos, maxy), m_dentro, fileiras);
  // Columns [0, k_dentro) lie left of the screen and [k_alem, por_linha)
  // right of it.
  const long long k_dentro = Entre(PrimeiroAlem(xpos, -2), 0, por_linha);
  const long long k_alem = Entre(PrimeiroAlem(xpos, maxx), k_dentro, por_linha);

  bool cheia = TrechoFora(*tr, m_dentro * por_linha);
  for (long long m = m_dentro; m < m_abaixo && !cheia; ++m) {
    const long long VarY = ypos + 2 * m;
    cheia = TrechoFora(*tr, k_dentro);
    for (long long k = k_dentro; k < k_alem && !cheia; ++k) {
      const long long VarX = xpos + 2 * k;
      const int px = static_cast<int>(VarX), py = static_cast<int>(VarY);
      const unsigned p[4] = {getpixel(px, py), getpixel(px + 1, py), getpixel(px, py + 1),
                             getpixel(px + 1, py + 1)};
      bool sem_efeito;
      cheia = Janela(*tr, p, VarX, VarY, &sem_efeito);
    }
    if (!cheia) cheia = TrechoFora(*tr, por_linha - k_alem);
  }
  if (!cheia) cheia = TrechoFora(*tr, (fileiras - m_abaixo) * por_linha);

  ResultadoTreino r;
  r.fim = cheia ? FimTreino::kAcabouNeuronios : FimTreino::kCompleto;
  r.W.resize(tr->n);
  for (int i = 0; i < tr->n; ++i) {
    for (int j = 0; j < 5; ++j) r.W[i][j] = tr->t.w[j][tr->posicao[i]];
  }
  return r;
}

ResultadoTreino TreinaKohonen(int xpos, int ypos, int linhas, int colunas, std::uint8_t dim,
                              float R0, float alfa) {
  return TreinaKohonenCom(BuscaEscolhida(), xpos, ypos, linhas, colunas, dim, R0, alfa);
}

void GeradorKohonen(int xpos, int ypos, int linhas, int colunas, std::uint8_t dim, float R0,
                    float alfa) {
  const ResultadoTreino r = TreinaKohonen(xpos, ypos, linhas, colunas, dim, R0, alfa);
  if (r.fim == FimTreino::kAcabouNeuronios) {
    console_prompt("Acabou Neuronios");
    console_getch();
    std::exit(255);
  }
  if (!GravaCodebook("teste.cod", r.W)) {
    closegraph();
    console_prompt("Erro na gravacao do arquivo teste.cod ! \n");
    std::exit(255);
  }
}
