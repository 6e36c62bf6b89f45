// cbgen with a window and without: the same run, to the byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/process.h"
#include "support/scratch_dir.h"
#include "window/x_display.h"

namespace {

// Runs cbgen on two sample pictures, first with the display variables unset, then under three
// display settings, and compares exit status, output and codebook with that first run. RunCbgen
// gathers these into one value, since the scratch folder lives only as long as the call.
struct CbgenRun {
  ProcessResult result;
  bool has_codebook = false;
  std::string codebook;
};

CbgenRun RunCbgen(const std::string& picture, const std::string& input,
                  const std::vector<std::pair<std::string, std::string>>& set_env,
                  const std::vector<std::string>& unset_env) {
  // A folder of its own for each run, so a codebook found here cannot be left over from an earlier
  // one.
  ScratchDir dir;
  ProcessOptions options;
  options.cwd = dir.path();
  options.input = input;
  options.set_env = set_env;
  options.unset_env = unset_env;
  options.timeout_seconds = 60;
  CbgenRun run;
  run.result =
      RunProcess({CbgenPath(), std::string(CBGEN_SOURCE_DIR) + "/samples/" + picture}, options);
  // Kept apart from the contents, so that a missing codebook and an empty one differ.
  run.has_codebook = dir.Exists("teste.cod");
  run.codebook = dir.Read("teste.cod");
  return run;
}

using CbgenDisplayTest = XvfbTest;

TEST_F(CbgenDisplayTest, RunWithAWindowEqualsTheHeadlessRun) {
  const std::vector<std::string> all = {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"};
  struct Env {
    const char* what;
    std::vector<std::pair<std::string, std::string>> set;
  } envs[] = {
      {"window on Xvfb", {{"DISPLAY", server_->display()}}},
      {"X server not there", {{"DISPLAY", ":4711"}}},
      {"Wayland without XDG_RUNTIME_DIR", {{"WAYLAND_DISPLAY", "wayland-0"}}},
  };
  for (const char* picture : {"rose.gif", "logo.gif"}) {
    // Answers the two prompts in order: Alfa 0.05, then Raio 0.1.
    const std::string input = "0.05\n0.1\n";
    CbgenRun headless = RunCbgen(picture, input, {}, all);
    // A complete run, so that there is a codebook to compare.
    ASSERT_EQ(headless.result.exit_status, 0) << picture << headless.result.out;
    ASSERT_TRUE(headless.has_codebook) << picture;
    EXPECT_EQ(headless.result.err, "") << picture;
    for (const Env& env : envs) {
      // DISPLAY is in this list and also in two of the set lists, so those cases need the set
      // value to win.
      std::vector<std::string> unset = all;
      // Without this folder the relative name wayland-0 leads to no socket.
      unset.push_back("XDG_RUNTIME_DIR");
      CbgenRun run = RunCbgen(picture, input, env.set, unset);
      EXPECT_EQ(run.result.exit_status, headless.result.exit_status) << picture << ", " << env.what;
      EXPECT_EQ(run.result.out, headless.result.out) << picture << ", " << env.what;
      EXPECT_EQ(run.result.err, "") << picture << ", " << env.what;
      EXPECT_EQ(run.has_codebook, headless.has_codebook) << picture << ", " << env.what;
      // Compared as a bool, so a mismatch does not print the codebooks' raw bytes.
      EXPECT_TRUE(run.codebook == headless.codebook) << picture << ", " << env.what;
    }
  }
}

}  // namespace
