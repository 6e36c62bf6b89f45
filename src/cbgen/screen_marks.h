// How cbgen's screen watches its training: a pixel of index 63 at the
// top-left of every window that grew a neuron, the window attended while
// the trainer works, and, when asked, the progress in the window's title.
#ifndef CBGEN_CBGEN_SCREEN_MARKS_H_
#define CBGEN_CBGEN_SCREEN_MARKS_H_

#include "codebook/trainer.h"

class ScreenMarks : public TrainingObserver {
 public:
  // With `title`, each row done is shown in the window's title.
  explicit ScreenMarks(bool title = false) : title_(title) {}

  void NewNeuron(long long VarX, long long VarY) override;
  void RowDone(long long row, long long rows, int neurons) override;
  void Attend() override;

  // The neurons at the last row done.
  int neurons() const { return neurons_; }

 private:
  bool title_;
  int neurons_ = 0;
};

#endif  // CBGEN_CBGEN_SCREEN_MARKS_H_
