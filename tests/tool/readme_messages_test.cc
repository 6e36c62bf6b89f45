// The messages the README quotes are the programs' own: each of cbtool's
// (`cbtool: ...`) is what cbtool prints for a run that meets it, and each
// of cbgen's is one of the texts cbgen prints. A message quoted in the
// README without a run here, or a run here whose message the README no
// longer quotes, fails the test.
#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/scratch_dir.h"

namespace {

const std::string kSource = CBGEN_SOURCE_DIR;

// The README's quoted spans (between backquotes, a span's line breaks
// read as spaces) that start with `start`.
std::vector<std::string> Quotes(const std::string& text, const std::string& start) {
  std::vector<std::string> quotes;
  for (std::size_t at = text.find('`'); at != std::string::npos;) {
    const std::size_t end = text.find('`', at + 1);
    if (end == std::string::npos) break;
    std::string quote;
    for (std::size_t i = at + 1; i < end; ++i) {
      const char c = text[i];
      if (c == '\n') {
        while (!quote.empty() && quote.back() == ' ') quote.pop_back();
        quote += ' ';
        while (i + 1 < end && text[i + 1] == ' ') ++i;
      } else {
        quote += c;
      }
    }
    if (quote.rfind(start, 0) == 0) quotes.push_back(quote);
    at = text.find('`', end + 1);
  }
  return quotes;
}

// The words a quote stands for a value with.
bool IsPlaceholder(const std::string& word) {
  static const std::set<std::string> kWords = {"N", "K", "M", "PICTURE", "FILE", "NAME"};
  return kWords.count(word) != 0;
}

// Whether `line` is `quote`, each placeholder in it standing for one or
// more characters other than a blank.
bool Matches(const std::string& quote, std::size_t q, const std::string& line, std::size_t l) {
  if (q == quote.size()) return l == line.size();
  std::size_t word_end = q;
  while (word_end < quote.size() && std::isupper(static_cast<unsigned char>(quote[word_end])))
    ++word_end;
  const bool word_start = q == 0 || !std::isalnum(static_cast<unsigned char>(quote[q - 1]));
  const bool word_whole =
      word_end == quote.size() || !std::isalnum(static_cast<unsigned char>(quote[word_end]));
  if (word_end > q && word_start && word_whole && IsPlaceholder(quote.substr(q, word_end - q))) {
    for (std::size_t e = l + 1; e <= line.size() && line[e - 1] != ' '; ++e) {
      if (Matches(quote, word_end, line, e)) return true;
    }
    return false;
  }
  return l < line.size() && quote[q] == line[l] && Matches(quote, q + 1, line, l + 1);
}

TEST(ReadmeMessagesTest, EveryCbtoolMessageQuotedIsWhatARunPrints) {
  ScratchDir dir;
  std::filesystem::copy_file(kSource + "/samples/rose.gif", dir.File("rose.gif"));
  const ProcessResult cbgen = RunHeadless({CbgenPath(), "rose.gif"}, dir.path(), "0.05\n0.1\n");
  ASSERT_EQ(cbgen.exit_status, 0) << cbgen.out;
  std::filesystem::create_directory(dir.File("x"));
  const std::string cbtool = std::string(CBGEN_BINARY_DIR) + "/cbtool";
  ASSERT_EQ(
      RunHeadless({cbtool, "encode", "rose.gif", "teste.cod", "-o", "map.png"}, dir.path(), "")
          .exit_status,
      0);
  dir.Write("p.bmp", std::string("BM") + std::string(60, '\0'));
  const struct {
    const char* quote;  // as the README has it
    std::vector<std::string> args;
  } cases[] = {
      {"cbtool: x: is a folder", {"info", "x"}},
      {"cbtool: map.png: is a PNG picture, not a codebook", {"info", "map.png"}},
      {"cbtool: -: standard input can be read only once: name it for one input",
       {"eval", "-", "-"}},
      {"cbtool: --alfa: \"0,05\" is two values here; write 0.05",
       {"sweep", "rose.gif", "--alfa", "0,05", "--r0", "0.1"}},
      {"cbtool: p.bmp: a BMP picture, which is not read (GIF, PNG, JPEG, PGM, PPM and PBM are)",
       {"eval", "p.bmp", "teste.cod"}},
      {"cbtool: --alfa: \"0x0.1p0\" is no number",
       {"train", "rose.gif", "--alfa", "0x0.1p0", "--r0", "0.1", "-o", "t.cod"}},
      {"cbtool: table full: N neurons after K of M blocks (in PICTURE)",
       {"train", "rose.gif", "--alfa", "0.05", "--r0", "0.001", "--table", "50", "-o", "t.cod"}},
  };
  std::set<std::string> run;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.quote);
    run.insert(c.quote);
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), cbtool);
    const ProcessResult r = RunHeadless(args, dir.path(), "");
    EXPECT_EQ(r.exit_status, 1);
    ASSERT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.back(), '\n');
    const std::string line = r.err.substr(0, r.err.size() - 1);
    EXPECT_TRUE(Matches(c.quote, 0, line, 0)) << line;
    EXPECT_FALSE(dir.Exists("t.cod"));
  }
  const std::string readme = ReadFileBytes(kSource + "/README.md");
  std::set<std::string> quoted;
  for (const std::string& quote : Quotes(readme, "cbtool: ")) quoted.insert(quote);
  EXPECT_EQ(quoted, run) << "the README's messages and the runs here are the same list";
}

// cbgen's messages (in Portuguese, each ending in " !" but the one of a
// full table), as the README and the manual page quote them, are its own
// texts, a file name standing for NAME.
TEST(ReadmeMessagesTest, EveryCbgenMessageQuotedIsOneOfItsTexts) {
  const std::string readme = ReadFileBytes(kSource + "/README.md");
  const std::string texts = ReadFileBytes(kSource + "/src/platform/run_failure.cc");
  std::vector<std::string> quotes = Quotes(readme, "Acabou Neuronios");
  for (const std::string& quote : Quotes(readme, "")) {
    if (quote.size() > 2 && quote.compare(quote.size() - 2, 2, " !") == 0) quotes.push_back(quote);
  }
  EXPECT_EQ(quotes.size(), 7u) << "cbgen's messages but the usage, each quoted once";
  // The manual page's: `.RB ( "TEXT !" )`.
  const std::string page = ReadFileBytes(kSource + "/man/cbgen.1");
  std::size_t in_page = 0;
  for (std::size_t at = page.find(".RB ( \""); at != std::string::npos;
       at = page.find(".RB ( \"", at + 1)) {
    const std::size_t start = at + 7, end = page.find('"', start);
    quotes.push_back(page.substr(start, end - start));
    ++in_page;
  }
  EXPECT_EQ(in_page, 8u) << "the manual page lists every message, the usage too";
  for (std::string quote : quotes) {
    SCOPED_TRACE(quote);
    if (const std::size_t at = quote.find("NAME"); at != std::string::npos)
      quote.replace(at, 4, "%s");
    EXPECT_NE(texts.find(quote), std::string::npos) << "as the program writes it";
  }
}

}  // namespace
