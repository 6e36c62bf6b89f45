// Damaged and unusual pictures, run as a process: each one either gives a
// whole teste.cod and status 0, or one of the program's messages and
// status 255, never anything else.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "support/process.h"
#include "support/scratch_dir.h"

namespace {

enum class Fim { kCodebook, kNaoEncontro, kErroImagem };

// Every picture in this folder, with the outcome it must have.
const std::map<std::string, Fim> kEsperado = {
    {"bad_lzw_codes.gif", Fim::kCodebook},
    {"both_65535.gif", Fim::kCodebook},
    {"both_65535_interlaced.gif", Fim::kCodebook},
    {"code_size_0.gif", Fim::kCodebook},
    {"code_size_9.gif", Fim::kErroImagem},
    {"cut_after_colour_map.gif", Fim::kErroImagem},
    {"cut_before_image_data.gif", Fim::kErroImagem},
    {"cut_in_colour_map.gif", Fim::kNaoEncontro},
    {"cut_in_descriptor.gif", Fim::kErroImagem},
    {"cut_in_header.gif", Fim::kNaoEncontro},
    {"cut_in_image_data.gif", Fim::kCodebook},
    {"cut_in_local_map.gif", Fim::kErroImagem},
    {"cut_in_screen_descriptor.gif", Fim::kNaoEncontro},
    {"height_65535.gif", Fim::kCodebook},
    {"indices_past_map.gif", Fim::kCodebook},
    {"interlaced_1_row.gif", Fim::kCodebook},
    {"interlaced_2_rows.gif", Fim::kCodebook},
    {"many_extensions.gif", Fim::kCodebook},
    {"map_1_bit.gif", Fim::kCodebook},
    {"map_2_bit.gif", Fim::kCodebook},
    {"map_3_bit.gif", Fim::kCodebook},
    {"map_4_bit.gif", Fim::kCodebook},
    {"map_5_bit.gif", Fim::kCodebook},
    {"map_6_bit.gif", Fim::kCodebook},
    {"map_7_bit.gif", Fim::kCodebook},
    {"map_8_bit.gif", Fim::kCodebook},
    {"missing_end_code.gif", Fim::kCodebook},
    {"no_colour_map.gif", Fim::kErroImagem},
    {"no_global_map_local_map.gif", Fim::kCodebook},
    {"no_record_byte.gif", Fim::kErroImagem},
    {"outside_logical_screen.gif", Fim::kCodebook},
    {"trailer_before_image.gif", Fim::kErroImagem},
    {"width_65535.gif", Fim::kCodebook},
    {"zero_height.gif", Fim::kErroImagem},
    {"zero_width.gif", Fim::kErroImagem},
};

const std::string kPasta = std::string(CBGEN_SOURCE_DIR) + "/tests/regress";
const std::string kPrompts = " => Alfa...\n =>Raio...";

TEST(RegressTest, EveryPictureInTheFolderIsListed) {
  for (const auto& entry : std::filesystem::directory_iterator(kPasta)) {
    if (entry.path().extension() != ".gif") continue;
    EXPECT_TRUE(kEsperado.count(entry.path().filename().string()))
        << entry.path().filename() << " has no expected outcome";
  }
}

TEST(RegressTest, EachPictureEndsInACodebookOrAMessage) {
  for (const auto& [nome, fim] : kEsperado) {
    SCOPED_TRACE(nome);
    ScratchDir dir;
    // A previous codebook must survive every failure.
    dir.Write("teste.cod", "old");
    const std::string path = kPasta + "/" + nome;
    ProcessResult r = RunHeadless({CbgenPath(), path}, dir.path(), "0.05\n0.1\n");
    EXPECT_EQ(r.err, "");
    const std::string cod = dir.Read("teste.cod");
    switch (fim) {
      case Fim::kCodebook: {
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(r.out, kPrompts);
        ASSERT_GE(cod.size(), 22u);
        const size_t n = static_cast<unsigned char>(cod[0]) | static_cast<unsigned char>(cod[1]) << 8;
        EXPECT_GE(n, 1u);
        EXPECT_LT(n, 2400u);
        EXPECT_EQ(cod.size(), 2 + 20 * n);
        break;
      }
      case Fim::kNaoEncontro:
        EXPECT_EQ(r.exit_status, 255);
        EXPECT_EQ(r.out, kPrompts + "Nao encontro o arquivo -> " + path + " ! \n");
        EXPECT_EQ(cod, "old");
        break;
      case Fim::kErroImagem:
        EXPECT_EQ(r.exit_status, 255);
        EXPECT_EQ(r.out, kPrompts + "Erro no arquivo de imagem ! \n");
        EXPECT_EQ(cod, "old");
        break;
    }
  }
}

}  // namespace
