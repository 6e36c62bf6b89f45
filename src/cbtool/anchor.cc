// cbtool anchor: other codecs' rows for the same pictures.
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>

#include "anchor/anchor_sums.h"
#include "cbtool/common.h"
#include "platform/atomic_file.h"
#include "platform/output_batch.h"

namespace {

// The command line as typed: AddAnchor binds each option to a field and AnchorCommand reads them
// after parsing. An empty csv or keep means that output was not asked for.
struct AnchorOptions {
  std::vector<std::string> pictures;
  std::string codecs, qualities, csv, keep;
  int jobs = 0;
  std::uint64_t max_pixels = kDefaultMaxPixels;
};

std::vector<AnchorSetting> Settings(const AnchorOptions& o) {
  return ParseAnchorSettings(ParseCodecs(o.codecs), o.qualities);
}

// Where --keep writes picture `path`'s file of `s`: DIR/STEM.CODEC.QUALITY.EXT.
std::string KeptName(const AnchorOptions& o, const std::string& path, const AnchorSetting& s) {
  // Only the stem of the path is used: a/cat.gif at quality 50 becomes DIR/cat.CODEC.50.EXT. The
  // folder and the old extension are lost, so two pictures can meet in one name.
  const AnchorCodecInfo& info = AnchorInfo(s.codec);
  return o.keep + "/" + std::filesystem::path(path).stem().string() + "." + std::string(info.name) +
         "." + std::to_string(s.quality) + "." + std::string(info.extension);
}

// What can be refused early is checked first, then the pictures are coded and added up, the totals
// are printed, and the files are written last. A picture that fails to code therefore leaves no
// output file.
void AnchorCommand(const AnchorOptions& o) {
  AnchorSums sums(Settings(o));
  const std::vector<SetPicture> pictures = LoadSet(o.pictures, o.max_pixels);
  CheckOutput(o.csv);
  if (!o.keep.empty()) {
    if (!std::filesystem::is_directory(o.keep)) throw Error{o.keep, "no such folder"};
    // CheckOutput tests the folder of the path it gets, so a made-up name inside keep makes it
    // test keep itself.
    CheckOutput(o.keep + "/x");
    std::map<std::string, std::string> stems;
    for (const SetPicture& p : pictures) {
      const std::string stem = std::filesystem::path(p.path).stem().string();
      // emplace keeps the first path when the stem is taken, so a/cat.gif and b/cat.png are
      // refused together, while the same path given twice passes.
      const auto [at, fresh] = stems.emplace(stem, p.path);
      if (!fresh && at->second != p.path)
        throw Error{"--keep", p.path + " and " + at->second + " would both be kept as " + stem};
      for (const AnchorSetting& s : sums.settings()) {
        const std::string name = KeptName(o, p.path, s);
        if (const Status replace = CanReplace(name); !replace.ok()) {
          throw Error{name, replace.message()};
        }
      }
    }
  }
  // The coded files wait in memory until the last picture has been coded.
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> kept;
  // The CSV: each picture's rows, then all of them together's, a first
  // column saying which.
  std::string table =
      CsvRow({"scope", "picture", "codec", "quality", "bytes", "bpp", "psnr8", "ssim", "ms_ssim"});
  // The seven cells of one point, in the header's order after scope and picture. Those two are put
  // in front only for the CSV.
  auto cells = [](const AnchorPoint& p) {
    return std::vector<std::string>{std::string(AnchorInfo(p.setting.codec).name),
                                    std::to_string(p.setting.quality),
                                    std::to_string(p.bytes),
                                    FormatNumber(p.bpp),
                                    FormatNumber(p.psnr8),
                                    FormatNumber(p.similarity.ssim),
                                    FormatNumber(p.similarity.ms_ssim)};
  };
  Progress progress(/*at_once=*/true);
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    const SetPicture& p = pictures[i];
    progress.Set(static_cast<double>(i) / static_cast<double>(pictures.size()), p.path);
    AnchorSums one(sums.settings());
    std::vector<std::vector<std::uint8_t>> files;
    // A null pointer asks for no coded files; files then stays empty and the loop that keeps them
    // does nothing.
    if (Status s = one.Add(LoadPicture(p.path, {o.max_pixels, /*grey8=*/true}), o.jobs,
                           o.keep.empty() ? nullptr : &files);
        !s.ok())
      throw Error{p.path, s.message()};
    sums.Merge(one);
    // Files and settings are matched by position: files[k] must be the coding under settings()[k].
    for (std::size_t k = 0; k < files.size(); ++k)
      kept.emplace_back(KeptName(o, p.path, sums.settings()[k]), std::move(files[k]));
    for (const AnchorPoint& point : one.Points()) {
      std::vector<std::string> row = cells(point);
      row.insert(row.begin(), {"picture", p.path});
      table += CsvRow(row);
    }
  }
  const char* const kRow = "%-9s %7s %11s %11s %11s %11s %11s\n";
  std::printf(kRow, "codec", "quality", "bytes", "bpp", "psnr8", "ssim", "ms_ssim");
  for (const AnchorPoint& point : sums.Points()) {
    std::vector<std::string> row = cells(point);
    std::printf(kRow, row[0].c_str(), row[1].c_str(), row[2].c_str(), row[3].c_str(),
                row[4].c_str(), row[5].c_str(), row[6].c_str());
    // The terminal row is already printed, so the two CSV columns can now go in; the totals belong
    // to no one picture, hence the empty cell.
    row.insert(row.begin(), {"all", ""});
    table += CsvRow(row);
  }
  OutputBatch batch;
  auto write = [&](const std::string& name, const std::function<Status()>& writer) {
    if (const Status s = batch.Write(name, writer); !s.ok()) throw Error{name, s.message()};
  };
  for (const auto& file : kept) {
    write(file.first, [&] { return WriteFileAtomically(file.first, file.second); });
  }
  if (!o.csv.empty()) write(o.csv, [&] { return WriteFileAtomically(o.csv, table); });
  // Reached only when each write has succeeded, since write throws at the first failure.
  batch.Commit();
}

}  // namespace

Subcommand AddAnchor(CLI::App* sub) {
  // Parsing fills these fields after AddAnchor has returned, so they live on the heap and the
  // returned function shares their ownership.
  auto o = std::make_shared<AnchorOptions>();
  sub->add_option("PICTURE", o->pictures, kPicturesHelp)->required();
  sub->add_option("--codec", o->codecs, "the codecs: " + AnchorCodecList())->required();
  sub->add_option("--quality", o->qualities,
                  "the qualities, each codec's own: " + AnchorQualityList() + ": 25,50,75,90")
      ->required();
  sub->add_option("--csv", o->csv, "also write the rows as CSV");
  sub->add_option("--keep", o->keep,
                  "also write each coded file, as DIR/STEM.CODEC.QUALITY.EXT, into this folder");
  AddJobs(sub, &o->jobs, "codings at once");
  AddMaxPixels(sub, &o->max_pixels);
  return {sub, [o] { AnchorCommand(*o); }};
}
