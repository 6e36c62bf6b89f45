// The trainer written step by step, one window at a time, with nothing
// skipped and the search as a plain loop over the neurons.
#include "support/kohonen_reference.h"

#include <array>
#include <cmath>
#include <vector>

#include "block/block.h"
#include "codebook/normalize.h"

namespace {

// A pixel of the view; 0 outside it, as on the screen.
unsigned Pixel(const PixelView& view, long long x, long long y) {
  if (x < 0 || y < 0 || x >= view.width || y >= view.height) return 0;
  return view.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(view.width) +
                     static_cast<std::size_t>(x)];
}

// One window of the rule: X_Norm against every neuron in turn, the last one
// to reach the bar so far winning, adapted; or a new neuron. Returns
// whether it grew one.
bool ReferenceWindow(std::vector<Neuron>& W, const float* X_Norm, float R0, float alfa) {
  float Neuronio_Competidor =
      static_cast<float>(1.0 - static_cast<double>(R0) * static_cast<double>(R0) / 2.0);
  int Neuronio_Vencedor = -1;
  for (int i = 0; i < static_cast<int>(W.size()); ++i) {
    float valor = 0.0f;
    for (int j = 0; j <= 4; ++j) valor = std::fma(W[i][j], X_Norm[j], valor);
    if (valor >= Neuronio_Competidor) {
      Neuronio_Vencedor = i;
      Neuronio_Competidor = valor;
    }
  }
  if (Neuronio_Vencedor >= 0) {
    Neuron& w = W[Neuronio_Vencedor];
    float delta[5];
    for (int j = 0; j <= 4; ++j) {
      delta[j] = static_cast<float>((static_cast<double>(X_Norm[j]) - static_cast<double>(w[j])) *
                                    static_cast<double>(alfa));
      w[j] = static_cast<float>(static_cast<double>(w[j]) + static_cast<double>(delta[j]));
    }
    return false;
  }
  W.push_back({X_Norm[0], X_Norm[1], X_Norm[2], X_Norm[3], X_Norm[4]});
  return true;
}

}  // namespace

TrainingResult TrainWindowsReference(std::span<const std::uint32_t> keys, float R0, float alfa,
                                     int limit, long long* taken) {
  TrainingResult r;
  *taken = 0;
  for (std::uint32_t key : keys) {
    std::uint16_t x[5];
    const std::array<unsigned, 4> levels = WindowLevels(key);
    for (std::size_t i = 0; i < 4; ++i) x[i] = static_cast<std::uint16_t>(4 * levels[i]);
    float X_Norm[5];
    Normaliza_X(x, X_Norm, 4);
    ReferenceWindow(r.W, X_Norm, R0, alfa);
    ++*taken;
    if (static_cast<int>(r.W.size()) >= limit) {
      r.end = TrainingEnd::kOutOfNeurons;
      return r;
    }
  }
  return r;
}

TrainingResult TrainKohonenReference(const PixelView& view, ScreenRect rect, std::uint8_t dim,
                                     float R0, float alfa, TrainingObserver* observer) {
  const auto [xpos, ypos, linhas, colunas] = rect;
  TrainingResult r;
  r.W.reserve(kMaxNeurons);
  bool Term_Varred = false;
  long long VarX = xpos, VarY = ypos;
  const int linear = static_cast<int>(std::sqrt(static_cast<double>(dim)));
  std::uint16_t x[5];
  float X_Norm[5];
  while (!Term_Varred) {
    for (int j = 0; j < linear; ++j) {
      for (int i = 0; i < linear; ++i) {
        x[j * linear + i] = static_cast<std::uint16_t>(4 * Pixel(view, VarX + i, VarY + j));
      }
    }
    Normaliza_X(x, X_Norm, dim);
    if (ReferenceWindow(r.W, X_Norm, R0, alfa) && observer != nullptr) {
      observer->NewNeuron(VarX, VarY);
    }
    VarX += linear;
    if (VarX > static_cast<long long>(xpos) + colunas) {
      VarX = xpos;
      VarY += linear;
    }
    if (VarY > static_cast<long long>(ypos) + linhas) Term_Varred = true;
    if (static_cast<int>(r.W.size()) >= kMaxNeurons) {
      r.end = TrainingEnd::kOutOfNeurons;
      return r;
    }
  }
  return r;
}
