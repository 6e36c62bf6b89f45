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
      std::string error;
      auto write = [&](const std::string& name, const std::string& text) {
        const std::string path = dir.File(name);
        return batch.Write(
            path, [&](std::string* e) { return WriteFileAtomically(path, text, e); }, &error);
      };
      ASSERT_TRUE(write("old.cod", "first")) << error;
      ASSERT_TRUE(write("new.cod", "new")) << error;
      ASSERT_TRUE(write("old.cod", "second")) << error;
      EXPECT_EQ(dir.Read("old.cod"), "second");
      if (commit) {
        batch.Commit();
      } else {
        EXPECT_FALSE(write("folder.cod", "x"));
        EXPECT_EQ(error, "Is a directory");
      }
    }
    EXPECT_EQ(dir.Read("old.cod"), commit ? "second" : "old");
    EXPECT_EQ(dir.Exists("new.cod"), commit);
    EXPECT_TRUE(std::filesystem::is_directory(dir.File("folder.cod")));
  }
}

}  // namespace
