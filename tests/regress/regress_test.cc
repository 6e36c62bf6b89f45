// Damaged and unusual pictures, run as a process: each one either gives a
// whole teste.cod and status 0, or one of the program's messages and
// status 255, never anything else.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "platform/little_endian.h"
#include "support/process.h"
#include "support/run_texts.h"
#include "support/scratch_dir.h"

namespace {

// How a run may end. kNotFound is also the outcome of a file that exists but breaks off before its
// colour map is complete, since the program reports it with the message for a missing file; damage
// found later gives kImageError or, where enough can be decoded, still a codebook.
enum class Outcome { kCodebook, kNotFound, kImageError };

// Every picture in this folder, with the outcome it must have.
const std::map<std::string, Outcome> kExpected = {
    {"bad_lzw_codes.gif", Outcome::kCodebook},
    {"both_65535.gif", Outcome::kCodebook},
    {"both_65535_interlaced.gif", Outcome::kCodebook},
    {"code_size_0.gif", Outcome::kCodebook},
    {"code_size_9.gif", Outcome::kImageError},
    {"cut_after_colour_map.gif", Outcome::kImageError},
    {"cut_before_image_data.gif", Outcome::kImageError},
    {"cut_in_colour_map.gif", Outcome::kNotFound},
    {"cut_in_descriptor.gif", Outcome::kImageError},
    {"cut_in_header.gif", Outcome::kNotFound},
    {"cut_in_image_data.gif", Outcome::kCodebook},
    {"cut_in_local_map.gif", Outcome::kImageError},
    {"cut_in_screen_descriptor.gif", Outcome::kNotFound},
    {"height_65535.gif", Outcome::kCodebook},
    {"indices_past_map.gif", Outcome::kCodebook},
    {"interlaced_1_row.gif", Outcome::kCodebook},
    {"interlaced_2_rows.gif", Outcome::kCodebook},
    {"many_extensions.gif", Outcome::kCodebook},
    {"map_1_bit.gif", Outcome::kCodebook},
    {"map_2_bit.gif", Outcome::kCodebook},
    {"map_3_bit.gif", Outcome::kCodebook},
    {"map_4_bit.gif", Outcome::kCodebook},
    {"map_5_bit.gif", Outcome::kCodebook},
    {"map_6_bit.gif", Outcome::kCodebook},
    {"map_7_bit.gif", Outcome::kCodebook},
    {"map_8_bit.gif", Outcome::kCodebook},
    {"missing_end_code.gif", Outcome::kCodebook},
    {"no_colour_map.gif", Outcome::kImageError},
    {"no_global_map_local_map.gif", Outcome::kCodebook},
    {"no_record_byte.gif", Outcome::kImageError},
    {"outside_logical_screen.gif", Outcome::kCodebook},
    {"trailer_before_image.gif", Outcome::kImageError},
    {"width_65535.gif", Outcome::kCodebook},
    {"zero_height.gif", Outcome::kImageError},
    {"zero_width.gif", Outcome::kImageError},
};

const std::string kFolder = std::string(CBGEN_SOURCE_DIR) + "/tests/regress";

// The next test walks the table and not the folder, so a picture added without an entry would
// otherwise go unrun and unnoticed.
TEST(RegressTest, EveryPictureInTheFolderIsListed) {
  for (const auto& entry : std::filesystem::directory_iterator(kFolder)) {
    if (entry.path().extension() != ".gif") continue;
    EXPECT_TRUE(kExpected.count(entry.path().filename().string()))
        << entry.path().filename() << " has no expected outcome";
  }
}

TEST(RegressTest, EachPictureEndsInACodebookOrAMessage) {
  for (const auto& [name, end] : kExpected) {
    SCOPED_TRACE(name);
    ScratchDir dir;
    // A previous codebook must survive every failure.
    dir.Write("teste.cod", "old");
    // The picture is passed by its full path and stays in the source tree; only the codebook goes
    // to the scratch folder. The not-found message below therefore has to repeat this whole path.
    const std::string path = kFolder + "/" + name;
    ProcessResult r = RunHeadless({CbgenPath(), path}, dir.path(), "0.05\n0.1\n");
    EXPECT_EQ(r.err, "");
    // Read once for all outcomes: after a failure it must still be "old", while after a success
    // those three bytes would fail the size check below.
    const std::string cod = dir.Read("teste.cod");
    switch (end) {
      case Outcome::kCodebook: {
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(r.out, kPrompts);
        // The smallest whole codebook is a 2-byte count and one 20-byte neuron, 22 bytes. This is
        // an ASSERT because the count is read from the buffer next; when it fails, the test ends
        // and the remaining pictures are not run.
        ASSERT_GE(cod.size(), 22u);
        const size_t n = DecodeFixed16(reinterpret_cast<const std::uint8_t*>(cod.data()));
        EXPECT_GE(n, 1u);
        EXPECT_LT(n, 2400u);
        // The size must agree exactly with the stored count, which catches a file cut short or
        // with bytes left over: 24 neurons, for example, need 2 + 20 * 24 = 482 bytes.
        EXPECT_EQ(cod.size(), 2 + 20 * n);
        break;
      }
      case Outcome::kNotFound:
        EXPECT_EQ(r.exit_status, 255);
        EXPECT_EQ(r.out, kPrompts + "Nao encontro o arquivo -> " + path + " ! \n");
        EXPECT_EQ(cod, "old");
        break;
      case Outcome::kImageError:
        EXPECT_EQ(r.exit_status, 255);
        EXPECT_EQ(r.out, kPrompts + std::string("Erro no arquivo de imagem ! \n"));
        EXPECT_EQ(cod, "old");
        break;
    }
  }
}

}  // namespace
