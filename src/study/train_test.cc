#include "study/train.h"

#include <gtest/gtest.h>

namespace {

// No R0 gives so few neurons (a training that is always full): the search
// says so by a full training, which train reports as "no R0 gives N
// neurons or fewer" (R0 2 keeps a picture's blocks to one neuron, so no
// picture gets there from the command line).
TEST(FindRadiusTest, NoRadiusWithinTheGoalIsAFullTraining) {
  int trainings = 0;
  SetTraining found;
  FindRadius(
      3,
      [&](float, int limit) {
        EXPECT_EQ(limit, 4);
        ++trainings;
        SetTraining t;
        t.full = true;
        return t;
      },
      &found);
  EXPECT_TRUE(found.full);
  EXPECT_GT(trainings, 2);
}

}  // namespace
