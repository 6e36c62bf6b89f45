// What the README and the manual pages say against the programs: each
// message quoted is the program's own (cbtool's, `cbtool: ...`, what a run
// that meets it prints; cbgen's one of its texts), a message quoted
// without a run here, or a run here whose message is no longer quoted,
// fails; and the ranges they give are limits.h's and the anchors' table.
#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "anchor/anchor.h"
#include "platform/limits.h"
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

TEST(DocumentationTest, EveryCbtoolMessageQuotedIsWhatARunPrints) {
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
TEST(DocumentationTest, EveryCbgenMessageQuotedIsOneOfItsTexts) {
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

// Text with every run of blanks and line breaks as one space.
std::string Flat(const std::string& text) {
  std::string out;
  for (const char c : text) {
    const bool blank = c == ' ' || c == '\n';
    if (!blank || (!out.empty() && out.back() != ' ')) out += blank ? ' ' : c;
  }
  return out;
}

// A bound as the README writes it: thousands apart ("65,536").
std::string Thousands(double v) {
  const std::string digits = std::to_string(static_cast<long long>(v));
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// A range as the README writes it ("2 … 65,536") and as the manual page
// does ("2..65536").
std::string ReadmeRange(Limit limit) {
  const LimitBounds b = LimitRange(limit);
  return Thousands(b.min) + " \u2026 " + Thousands(b.max);
}
std::string PageRange(double min, double max) {
  return std::to_string(static_cast<long long>(min)) + ".." +
         std::to_string(static_cast<long long>(max));
}
std::string PageRange(Limit limit) {
  return PageRange(LimitRange(limit).min, LimitRange(limit).max);
}

TEST(DocumentationTest, TheRangesGivenAreTheTables) {
  const std::string readme = Flat(ReadFileBytes(kSource + "/README.md"));
  const std::string page = Flat(ReadFileBytes(kSource + "/man/cbtool.1.in"));
  const LimitBounds table = LimitRange(Limit::kTable);
  for (const std::string& text :
       {std::string("COUNT values (") + ReadmeRange(Limit::kListCount) + ")",
        std::string("alfa (") + ReadmeRange(Limit::kAlfa) + ") and R0 (" + ReadmeRange(Limit::kR0) +
            ")",
        std::string("alfa in ") + ReadmeRange(Limit::kAlfa) + " and R0 in " +
            ReadmeRange(Limit::kR0),
        std::string("JPEG's qualities ") + ReadmeRange(Limit::kQuality),
        std::string("`--table N` (") + ReadmeRange(Limit::kTable) + ", default " +
            Thousands(table.fallback) + ")"}) {
    EXPECT_NE(readme.find(text), std::string::npos) << "README: " << text;
  }
  std::vector<std::string> in_page = {
      std::string("COUNT (") + PageRange(Limit::kListCount) + ")",
      std::string("alfa ") + PageRange(Limit::kAlfa) + " and R0 " + PageRange(Limit::kR0),
      std::string("whole numbers ") + PageRange(Limit::kQuality),
      std::string("(") + PageRange(Limit::kTable) + ", default " +
          std::to_string(static_cast<long long>(table.fallback)) + ")"};
  for (const AnchorCodecInfo& codec : AnchorCodecs())
    in_page.push_back(PageRange(codec.lowest, codec.highest));
  for (const std::string& text : in_page)
    EXPECT_NE(page.find(text), std::string::npos) << "manual page: " << text;
}

}  // namespace
