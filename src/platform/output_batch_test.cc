#include "platform/output_batch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/atomic_file.h"
#include "support/scratch_dir.h"

namespace {

// A batch that fails part way puts back every file it wrote, the last
// first: a file replaced (twice, as a sweep's k-means codebook of one size
// for two pairs) gets its first bytes, a new one goes, and the file it
// could not write stays as it was. A committed batch's files stay.
TEST(OutputBatchTest, AFailedBatchPutsBackWhatItWrote) {
  for (const bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "committed" : "failed");
    ScratchDir dir(false);
    dir.Write("old.cod", "old");
    std::filesystem::create_directory(dir.File("folder.cod"));
    {
      OutputBatch batch;
      auto write = [&](const std::string& name, const std::string& text) {
        const std::string path = dir.File(name);
        return batch.Write(path, [&] { return WriteFileAtomically(path, text); });
      };
      for (const auto& [name, text] :
           {std::pair{"old.cod", "first"}, {"new.cod", "new"}, {"old.cod", "second"}}) {
        const Status s = write(name, text);
        ASSERT_TRUE(s.ok()) << s.message();
      }
      EXPECT_EQ(dir.Read("old.cod"), "second");
      if (commit) {
        batch.Commit();
      } else {
        const Status s = write("folder.cod", "x");
        EXPECT_EQ(s.code(), StatusCode::kIo);
        EXPECT_EQ(s.message(), "Is a directory");
      }
    }
    EXPECT_EQ(dir.Read("old.cod"), commit ? "second" : "old");
    EXPECT_EQ(dir.Exists("new.cod"), commit);
    EXPECT_TRUE(std::filesystem::is_directory(dir.File("folder.cod")));
  }
}

}  // namespace
