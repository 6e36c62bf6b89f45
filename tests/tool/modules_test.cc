// cbtool's modules: the anchor codecs and the cairo drawings are shared
// objects of their own, loaded only by the subcommands that need them, so a
// run that needs neither maps none of their libraries; and a cbtool that
// finds a module nowhere says so for the work that needs it, and does the
// rest.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/scratch_dir.h"

namespace {

const std::string kRose = std::string(CBGEN_SOURCE_DIR) + "/samples/rose.gif";
const std::string kCbtool = std::string(CBGEN_BINARY_DIR) + "/cbtool";

// The loader's own account of what a run maps (LD_DEBUG=files): a decompress
// run, start to end, loads neither module nor any of their libraries.
TEST(ModulesTest, ADecompressRunLoadsNoCodecNorCairo) {
  ScratchDir dir;
  ProcessOptions options;
  options.cwd = dir.path();
  options.close_stdin = true;
  options.set_env = {{"LD_DEBUG", "files"}};
  const ProcessResult r =
      RunProcess({kCbtool, "decompress", CBGEN_SOURCE_DIR "/tests/tool/streams/rose_restore.cbix",
                  CBGEN_SOURCE_DIR "/tests/golden/logo800_0.05_0.1.cod", "-o", "out.pgm"},
                 options);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_TRUE(dir.Exists("out.pgm"));
  EXPECT_NE(r.err.find("libstdc++"), std::string::npos) << "not the loader's account";
  for (const char* library : {"libcbgen_anchor", "libcbgen_drawing", "libcairo", "libopenjp2",
                              "libwebp", "libavif", "libjxl", "libhwy"}) {
    EXPECT_EQ(r.err.find(library), std::string::npos) << library;
  }
}

// cbtool alone in a folder, its modules neither beside it nor installed:
// the work that needs one is one line and status 1, writing nothing; JPEG,
// which is cbtool's own, still codes.
TEST(ModulesTest, AModuleFoundNowhereIsALineAndStatusOne) {
  for (const char* module : {"libcbgen_anchor.so", "libcbgen_drawing.so"}) {
    if (std::filesystem::exists(std::string(CBGEN_MODULE_DIR) + "/" + module))
      GTEST_SKIP() << "a module is installed in " CBGEN_MODULE_DIR;
  }
  ScratchDir dir;
  dir.Write("cbtool", ReadFileBytes(kCbtool));
  chmod(dir.File("cbtool").c_str(), 0755);
  dir.Write("rose.gif", ReadFileBytes(kRose));
  auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), dir.File("cbtool"));
    return RunHeadless(args, dir.path(), "");
  };
  ASSERT_EQ(run({"train", "rose.gif", "--alfa", "0.05", "--r0", "0.1", "-o", "in.cod"}).exit_status,
            0);
  const struct {
    std::vector<std::string> args;
    const char* output;  // the file it would write
    const char* err;
  } cases[] = {
      {{"sheet", "in.cod", "-o", "out.png"},
       "out.png",
       "cbtool: out.png: drawing needs the module libcbgen_drawing.so, which cannot be loaded "
       "(not found)\n"},
      {{"anchor", "rose.gif", "--codec", "webp", "--quality", "50", "--csv", "out.csv"},
       "out.csv",
       "cbtool: rose.gif: webp needs the codecs' module libcbgen_anchor.so, which cannot be "
       "loaded (not found)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const ProcessResult r = run(c.args);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(dir.Exists(c.output));
  }
  const ProcessResult jpeg = run({"anchor", "rose.gif", "--codec", "jpeg", "--quality", "50"});
  EXPECT_EQ(jpeg.exit_status, 0) << jpeg.err;
  EXPECT_NE(jpeg.out.find("jpeg "), std::string::npos) << jpeg.out;
}

}  // namespace
