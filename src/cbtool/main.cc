// cbtool: see, measure and use the codebooks cbgen writes. One program with
// subcommands, a file each; `cbtool --help` and `cbtool SUB --help` list
// everything. Every error is one line on standard error naming the file
// and the reason, exit status 1, and no output file written.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "cbtool/common.h"
#include "cbtool/definitions.h"

namespace {

constexpr char kVersion[] = "cbtool 1.0.0";

// The usage line: a positional whose name already shows how many it takes
// ("PICTURE... CODEBOOK") as named, the others as CLI11 shows them.
class UsageFormatter : public CLI::Formatter {
 public:
  std::string make_option_usage(const CLI::Option* opt) const override {
    const std::string& name = opt->get_name();
    if (name.find("...") == std::string::npos) return CLI::Formatter::make_option_usage(opt);
    return opt->get_required() ? name : "[" + name + "]";
  }
};

// No subcommand, or a first word that is no option and no subcommand: the
// line that says so and names them, as git does; "" when the first word is
// fine.
std::string MissingSubcommand(const CLI::App& app, int argc, char** argv) {
  std::string names;
  bool known = false;
  for (const CLI::App* sub : app.get_subcommands({})) {
    known = known || (argc > 1 && sub->get_name() == argv[1]);
    names += (names.empty() ? "" : ", ") + sub->get_name();
  }
  if (argc == 1) return "a subcommand is needed: " + names + " (see cbtool --help)";
  if (argv[1][0] != '-' && !known) {
    return "'" + std::string(argv[1]) + "' is not a subcommand; the subcommands are " + names +
           " (see cbtool --help)";
  }
  return "";
}

}  // namespace

int main(int argc, char** argv) try {
  CLI::App app{
      std::string("cbtool: see, measure and use the codebooks cbgen writes (teste.cod).\n\n") +
      "Definitions:\n" + kDefinitions};
  app.formatter(std::make_shared<UsageFormatter>());  // the subcommands take it too
  app.set_version_flag("--version", kVersion);
  app.require_subcommand(1);
  // The subcommands in the order --help lists them: the name, what it
  // does, and what adds its options.
  const struct {
    const char* name;
    const char* about;
    AddSubcommand* add;
  } kSubcommands[] = {
      {"info", "What a codebook holds: N, size, ranges, non-finite weights", AddInfo},
      {"sheet", "The codebook as a sheet of enlarged 2 x 2 tiles", AddSheet},
      {"encode", "The index map: one 16-bit grey pixel per block", AddEncode},
      {"decode", "The reconstruction from an index map, 8-bit grey", AddDecode},
      {"compress", "The index stream: encode's indices coded by their neighbours", AddCompress},
      {"decompress", "The reconstruction from an index stream, 8-bit grey (as decode gives it)",
       AddDecompress},
      {"eval", "Encode and decode in memory; print the figures over all the pictures' blocks",
       AddEval},
      {"jpeg", "Baseline JPEG (libjpeg-turbo) of the pictures' 8-bit grey: bpp and psnr8", AddJpeg},
      {"anchor",
       "Other codecs (JPEG, JPEG 2000, WebP, AVIF, JPEG XL) of the pictures' 8-bit grey: "
       "bytes, bpp, psnr8, SSIM and MS-SSIM",
       AddAnchor},
      {"compare",
       "The picture, its VQ stream and each other codec at one rate, side by side, as a PNG",
       AddCompare},
      {"train", "Train a codebook on a set of pictures, in grey levels at their own size",
       AddTrain},
      {"refine", "Lloyd iterations on a codebook under the matching rule (spherical k-means)",
       AddRefine},
      {"sweep",
       "Train a codebook for every alfa and R0 pair, as cbgen does or on a set, and "
       "measure each",
       AddSweep},
  };
  std::vector<Subcommand> subcommands;
  for (const auto& s : kSubcommands)
    subcommands.push_back(s.add(app.add_subcommand(s.name, s.about)));
  // Every subcommand answers --version too, before it asks for anything.
  for (const Subcommand& sub : subcommands) sub.app->set_version_flag("--version", kVersion);

  if (const std::string missing = MissingSubcommand(app, argc, argv); !missing.empty()) {
    std::fprintf(stderr, "cbtool: %s\n", missing.c_str());
    return 1;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "cbtool: %s (see cbtool --help)\n", e.what());
    return 1;
  }
  try {
    for (const Subcommand& sub : subcommands) {
      if (sub.app->parsed()) sub.run();
    }
  } catch (const Error& f) {
    std::fflush(stdout);
    std::fprintf(stderr, "cbtool: %s\n", f.Text().c_str());
    return 1;
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "cbtool: %s\n", e.what());
    return 1;
  }
  return 0;
} catch (const std::exception& e) {
  std::fprintf(stderr, "cbtool: %s\n", e.what());
  return 1;
}
