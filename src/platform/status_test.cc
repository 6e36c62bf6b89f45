#include "platform/status.h"

#include <gtest/gtest.h>

#include "platform/error.h"

namespace {

// A prefix names where a failure happened and keeps its category; an ok
// Status stays ok, with no message to put a prefix before.
TEST(StatusTest, PrefixedKeepsTheCategoryAndLeavesOkAlone) {
  const Status ok = Status().Prefixed("a.gif");
  EXPECT_TRUE(ok.ok());
  EXPECT_EQ(ok.message(), "");
  const Status s = Status::Damaged("damaged GIF file").Prefixed("a.gif").Prefixed("@set.txt");
  EXPECT_EQ(s.code(), StatusCode::kDamaged);
  EXPECT_EQ(s.message(), "@set.txt: a.gif: damaged GIF file");
}

// An Error says "WHAT: WHY", even where WHAT is empty (a path typed as
// ""); one made whole from a Status that names its subject says it alone.
TEST(StatusTest, AnErrorSaysWhatFailedOnce) {
  EXPECT_EQ((Error{"x.cod", "is read-only"}.Text()), "x.cod: is read-only");
  EXPECT_EQ((Error{"", "No such file or directory"}.Text()), ": No such file or directory");
  EXPECT_EQ(ErrorOf(Status::Io("No such file or directory").Prefixed("a.gif")).Text(),
            "a.gif: No such file or directory");
}

}  // namespace
