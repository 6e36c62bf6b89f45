// gtest's view of a Status: EXPECT_TRUE(IsOk(ReadPicture(path, &p))) << path
// fails showing the Status's message.
#ifndef CBGEN_TESTS_SUPPORT_STATUS_ASSERT_H_
#define CBGEN_TESTS_SUPPORT_STATUS_ASSERT_H_

#include <gtest/gtest.h>

#include "platform/status.h"

inline ::testing::AssertionResult IsOk(const Status& s) {
  if (s.ok()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << s.message();
}

#endif  // CBGEN_TESTS_SUPPORT_STATUS_ASSERT_H_
