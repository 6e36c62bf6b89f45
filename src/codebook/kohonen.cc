// The trainer as the program runs it. It gives the same neurons, bit for
// bit, as the window-by-window reading in kohonen_referencia.cc, with two
// shortcuts that change no outcome:
//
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
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "codebook/codebook_file.h"
#include "codebook/kohonen_interno.h"
#include "codebook/normaliza.h"
#include "platform/console.h"
#include "platform/graphics.h"

namespace {

constexpr int kBitsMemo = 10;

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
  TabelaBusca t;
};

Treino::Entrada& EntradaMemo(Treino& tr, std::uint32_t chave) {
  return tr.memo[(chave * 0x9E3779B1u) >> (32 - kBitsMemo)];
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
  const ResultadoBusca r = tr.busca(tr.t, tr.n, X_Norm, tr.limiar);
  if (r.vencedor >= 0) {
    bool mudou = false;
    for (int j = 0; j < 5; ++j) {
      float& w = tr.t.w[j][r.vencedor];
      const auto delta =
          static_cast<float>((static_cast<double>(X_Norm[j]) - static_cast<double>(w)) * tr.alfa);
      const auto novo = static_cast<float>(static_cast<double>(w) + static_cast<double>(delta));
      mudou |= std::bit_cast<std::uint32_t>(novo) != std::bit_cast<std::uint32_t>(w);
      w = novo;
    }
    if (mudou) {
      ++tr.geracao;
      *sem_efeito = false;
    } else {
      e.chave = chave;
      e.geracao = tr.geracao;
      *sem_efeito = true;
    }
    return false;
  }
  for (int j = 0; j < 5; ++j) tr.t.w[j][tr.n] = X_Norm[j];
  ++tr.n;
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
    for (int j = 0; j < 5; ++j) r.W[i][j] = tr->t.w[j][i];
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
