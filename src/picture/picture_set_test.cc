#include "picture/picture_set.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/scratch_dir.h"
#include "support/status_assert.h"

namespace {

// Lines of a list end at LF, CR LF or a lone CR; no path keeps a CR.
TEST(PictureListTest, LineEnds) {
  const struct {
    const char* list;
    std::vector<std::string> names;
  } cases[] = {
      {"a.png\nb.png\n", {"a.png", "b.png"}},
      {"a.png\r\nb.png\r\n", {"a.png", "b.png"}},
      {"# a comment\r\n\r\na.png", {"a.png"}},
      {"a.png\rb.png\r", {"a.png", "b.png"}},
      {"a.png\r\r\n\r#b.png\r\nc d.png", {"a.png", "c d.png"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    ScratchDir dir(/*with_driver=*/false);
    dir.Write("list.txt", c.list);
    std::vector<std::string> paths;
    const std::vector<std::string> arguments = {std::string("@").append(dir.File("list.txt"))};
    ASSERT_TRUE(IsOk(ExpandPictureArguments(arguments, &paths)));
    std::vector<std::string> want;
    for (const std::string& name : c.names) want.push_back(dir.File(name));
    EXPECT_EQ(paths, want);
  }
}

}  // namespace
