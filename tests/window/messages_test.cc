// Each of cbgen's messages, written out here byte for byte as a run must
// print it, against a real run of the program that ends that way. The
// texts are spelt out, not taken from the program, so that a typo or two
// swapped messages fail. (Here among the window tests because one way to
// end is closing the window, on an X server of the tests' own.)
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/scratch_dir.h"
#include "support/test_gif.h"
#include "window/x_display.h"

namespace {

const std::string kBothPrompts = " => Alfa...\n =>Raio...";

struct Outcome {
  int status = -1;
  std::string out, err;
  bool ran = true;  // false: the run could not be made here (why says why)
  std::string why;
};

Outcome FromProcess(const ProcessResult& r) { return {r.exit_status, r.out, r.err, true, ""}; }

// Closes the window of a run waiting for its picture (a named pipe nobody
// writes to).
Outcome CloseTheWindow(const ScratchDir& dir) {
  XvfbServer server(800, 600);
  if (!server.ok()) return {-1, "", "", false, server.why()};
  mkfifo(dir.File("pipe.gif").c_str(), 0600);
  Background cbgen({CbgenPath(), "pipe.gif"}, dir.path(), {{"DISPLAY", server.display()}},
                   {"WAYLAND_DISPLAY"}, "0.05\n0.1\n");
  const XWindowInfo w = WaitForWindow(server.display(), "cbgen - pipe.gif - opening", 20000);
  if (w.id == 0) return {-1, "", "", true, "no window"};
  SendCloseRequest(server.display(), w);
  const int status = cbgen.Wait(10000);
  return {status, cbgen.Out(), cbgen.Err(), true, ""};
}

TEST(MessagesTest, EachWayARunEndsPrintsItsMessage) {
  const std::string gif = SmallGif();
  const std::size_t map_end = 13 + 3 * 4;
  const struct {
    const char* name;
    std::function<Outcome(const ScratchDir&)> run;
    std::string out;  // everything on standard output
  } cases[] = {
      {"usage",
       [](const ScratchDir& d) {
         return FromProcess(RunHeadless({CbgenPath(), "a.gif", "b.gif"}, d.path(), "0.05\n0.1\n"));
       },
       "\n   SINTAXE :  CBGEN  <NOME DO ARQUIVO>  \n"},
      {"end of input",
       [](const ScratchDir& d) {
         return FromProcess(RunHeadless({CbgenPath(), "a.gif"}, d.path(), "0.05\n"));
       },
       " => Alfa...\n =>Raio...\nErro na leitura dos parametros ! \n"},
      {"graphics start-up",
       [](const ScratchDir& d) {
         d.Write("SVGA256.DRV", "driver OTHER\nmode 2 640 480\n");
         return FromProcess(RunHeadless({CbgenPath(), "a.gif"}, d.path(), "0.05\n0.1\n"));
       },
       kBothPrompts + "Erro na inicializacao grafica !\n"},
      {"file not found",
       [](const ScratchDir& d) {
         return FromProcess(RunHeadless({CbgenPath(), "Nada Aqui.gif"}, d.path(), "0.05\n0.1\n"));
       },
       kBothPrompts + "Nao encontro o arquivo -> Nada Aqui.gif ! \n"},
      {"image file",
       [&](const ScratchDir& d) {
         d.Write("empty.gif", gif.substr(0, map_end) + ";");
         return FromProcess(RunHeadless({CbgenPath(), "empty.gif"}, d.path(), "0.05\n0.1\n"));
       },
       kBothPrompts + "Erro no arquivo de imagem ! \n"},
      {"out of neurons",
       [](const ScratchDir& d) {
         return FromProcess(RunHeadless({CbgenPath(), CBGEN_SOURCE_DIR "/samples/logo.gif"},
                                        d.path(), "0.05\n0\n"));
       },
       kBothPrompts + "Acabou Neuronios"},
      {"codebook write",
       [&](const ScratchDir& d) {
         d.Write("small.gif", gif);
         std::filesystem::create_directory(d.File("teste.cod"));
         return FromProcess(RunHeadless({CbgenPath(), "small.gif"}, d.path(), "0.05\n0.1\n"));
       },
       kBothPrompts + "Erro na gravacao do arquivo teste.cod ! \n"},
      {"window closed", CloseTheWindow, kBothPrompts + "Janela fechada pelo operador ! \n"},
  };
  std::string not_run;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const Outcome r = c.run(dir);
    if (!r.ran) {
      not_run += std::string(c.name) + ": " + r.why + "; ";
      continue;
    }
    EXPECT_EQ(r.why, "");
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(std::filesystem::is_regular_file(dir.File("teste.cod")));
  }
  if (!not_run.empty()) GTEST_SKIP() << "not run here: " << not_run;
}

}  // namespace
