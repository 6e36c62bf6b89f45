// cbgen run under an address-space limit (ulimit -v), from too little
// memory to load it up to enough to finish: whatever the limit, a run ends
// with its codebook or with a message and status 255, never aborted.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/process.h"
#include "support/run_texts.h"
#include "support/scratch_dir.h"

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

ProcessResult RunLimited(const ScratchDir& dir, const std::string& picture, long kib) {
  return RunHeadless(
      {"/usr/bin/prlimit", "--as=" + std::to_string(kib * 1024), CbgenPath(), picture}, dir.path(),
      "0.05\n0.1\n");
}

TEST(LimitsTest, NoMemoryLimitEndsARunWithAnAbort) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers reserve far more address space than a run";
  for (const char* sample : {"rose.gif", "logo.gif"}) {
    SCOPED_TRACE(sample);
    ScratchDir dir;
    const std::string picture = std::string(CBGEN_SOURCE_DIR) + "/samples/" + sample;
    const ProcessResult free_run = RunHeadless({CbgenPath(), picture}, dir.path(), "0.05\n0.1\n");
    ASSERT_EQ(free_run.exit_status, 0);
    const std::string want = dir.Read("teste.cod");
    // The smallest limit, to 64 KiB, under which the run writes its codebook.
    long low = 1024, high = 1024 * 1024;
    while (high - low > 64) {
      const long mid = (low + high) / 2;
      (RunLimited(dir, picture, mid).exit_status == 0 ? high : low) = mid;
    }
    const std::vector<std::string> endings = {
        std::string("Erro na inicializacao grafica !\n"),
        std::string("Erro no arquivo de imagem ! \n"),
        std::string("Erro na gravacao do arquivo teste.cod ! \n")};
    int ended_with_message = 0;
    for (long kib = high - 4096; kib <= high + 1024; kib += 16) {
      SCOPED_TRACE(kib);
      dir.Write("teste.cod", "previous");
      const ProcessResult r = RunLimited(dir, picture, kib);
      // Too little to load the program at all: the dynamic loader gives up
      // (or even crashes) before cbgen's first word.
      if (r.out.empty()) continue;
      ASSERT_EQ(r.signal, 0) << "killed by signal " << r.signal << ": " << r.err;
      if (r.exit_status == 0) {
        EXPECT_TRUE(dir.Read("teste.cod") == want);
        continue;
      }
      ASSERT_EQ(r.exit_status, 255) << r.out << r.err;
      EXPECT_EQ(r.err, "");
      bool known = false;
      for (const std::string& e : endings) known = known || r.out == kPrompts + e;
      EXPECT_TRUE(known) << r.out;
      EXPECT_EQ(dir.Read("teste.cod"), "previous");
      ++ended_with_message;
    }
    EXPECT_GT(ended_with_message, 0) << "no limit was tight enough to fail the run";
  }
}

}  // namespace
