#include "platform/run_failure.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/console.h"
#include "platform/graphics.h"

namespace {

enum class Order { kMessageOnly, kReadOneCharacter, kCloseGraphicsFirst };

struct FailureEntry {
  const char* text;  // "%s" stands for the file name
  Order order;
};

constexpr FailureEntry kFailures[] = {
    /* kUsage         */ {"\n   SINTAXE :  CBGEN  <NOME DO ARQUIVO>  \n", Order::kMessageOnly},
    /* kEndOfInput    */ {"\nErro na leitura dos parametros ! \n", Order::kMessageOnly},
    /* kGraphicsStart */ {"Erro na inicializacao grafica !\n", Order::kMessageOnly},
    /* kFileNotFound  */ {"Nao encontro o arquivo -> %s ! \n", Order::kCloseGraphicsFirst},
    /* kImageFile     */ {"Erro no arquivo de imagem ! \n", Order::kCloseGraphicsFirst},
    /* kOutOfNeurons  */ {"Acabou Neuronios", Order::kReadOneCharacter},
    /* kCodebookWrite */ {"Erro na gravacao do arquivo teste.cod ! \n", Order::kCloseGraphicsFirst},
    /* kWindowClosed  */ {"Janela fechada pelo operador ! \n", Order::kCloseGraphicsFirst},
};

const FailureEntry& Entry(RunFailure failure) { return kFailures[static_cast<int>(failure)]; }

// Held by a CommitSection while it is alive; committed once one began.
std::mutex commit_mutex;
bool committed = false;  // guarded by commit_mutex

}  // namespace

std::string RunFailureText(RunFailure failure, std::string_view name) {
  std::string text = Entry(failure).text;
  if (const auto at = text.find("%s"); at != std::string::npos) text.replace(at, 2, name);
  return text;
}

namespace {

void (*run_cleanup)(void*) = nullptr;
void* run_cleanup_context = nullptr;

}  // namespace

RunCleanup::RunCleanup(void (*cleanup)(void*), void* context) {
  run_cleanup = cleanup;
  run_cleanup_context = context;
}

RunCleanup::~RunCleanup() { run_cleanup = nullptr; }

void EndRun(RunFailure failure, std::string_view name, OpenFile open_file) {
  if (run_cleanup != nullptr) {
    void (*cleanup)(void*) = run_cleanup;
    run_cleanup = nullptr;  // once, even if it ends the run itself
    cleanup(run_cleanup_context);
  }
  const Order order = Entry(failure).order;
  if (order == Order::kCloseGraphicsFirst) closegraph();
  // Printed in pieces, so that a run out of memory still says why it ends.
  const std::string_view text = Entry(failure).text;
  const std::size_t at = text.find("%s");
  std::fwrite(text.data(), 1, std::min(at, text.size()), stdout);
  if (at != std::string_view::npos) {
    std::fwrite(name.data(), 1, name.size(), stdout);
    std::fwrite(text.data() + at + 2, 1, text.size() - at - 2, stdout);
  }
  std::fflush(stdout);
  if (order == Order::kReadOneCharacter) ConsoleGetch();
  if (open_file.close != nullptr) open_file.close(open_file.file);
  std::fflush(stdout);
  std::exit(255);
}

void EndRunFromAnotherThread(RunFailure failure) {
  std::unique_lock lock(commit_mutex, std::try_to_lock);
  if (!lock.owns_lock() || committed) return;
  // Only write(2) from here: the run's thread may hold the stream's lock.
  const std::string_view text = Entry(failure).text;
  const std::size_t shown = std::min(text.find("%s"), text.size());
  for (std::size_t done = 0; done < shown;) {
    const ssize_t n = write(STDOUT_FILENO, text.data() + done, shown - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  _exit(255);
}

CommitSection::CommitSection() {
  commit_mutex.lock();
  committed = true;
}

CommitSection::~CommitSection() { commit_mutex.unlock(); }
