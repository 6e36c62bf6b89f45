// The ways a run ends in failure, each with its message, and the one place
// that ends a run that way.
#ifndef CBGEN_PLATFORM_RUN_FAILURE_H_
#define CBGEN_PLATFORM_RUN_FAILURE_H_

#include <string>
#include <string_view>

enum class RunFailure {
  kUsage,          // not exactly one argument
  kEndOfInput,     // the input ended before a parameter was read
  kGraphicsStart,  // graphics did not start
  kFileNotFound,   // the picture cannot be opened as a GIF file (names it)
  kImageFile,      // the picture is damaged
  kOutOfNeurons,   // the table of neurons filled up
  kCodebookWrite,  // teste.cod could not be written
  kWindowClosed,   // the operator closed the window
};

// The text a failure prints on standard output, byte for byte; `name` is
// the picture's file name as typed, used by kFileNotFound only.
std::string RunFailureText(RunFailure failure, std::string_view name = {});

// What the run still holds open when it fails: called after the message,
// just before the exit (the picture's file, closed last).
struct OpenFile {
  void (*close)(void* file) = nullptr;
  void* file = nullptr;
};

// While alive, EndRun calls cleanup(context) first, before anything else:
// for work on other threads that must stop before the run ends (the
// innermost one alive only).
class RunCleanup {
 public:
  RunCleanup(void (*cleanup)(void*), void* context);
  ~RunCleanup();
  RunCleanup(const RunCleanup&) = delete;
  RunCleanup& operator=(const RunCleanup&) = delete;
};

// Ends the run with status 255 in the order each failure fixes:
//  - before graphics (kUsage, kEndOfInput) and at the failed start
//    (kGraphicsStart): the message, then exit;
//  - kOutOfNeurons: the message (no line end) while graphics are still
//    up, then one character read from standard input, then exit;
//  - every other failure: closegraph(), the message, `open_file` closed,
//    then exit.
// Standard output is flushed before the exit. Never returns.
[[noreturn]] void EndRun(RunFailure failure, std::string_view name = {}, OpenFile open_file = {});

// Ends the run from a thread other than the run's own (the window's, when
// a close goes unanswered because the run is blocked): the message, then
// status 255 at once, without closing graphics from here. Does nothing,
// and returns, while a CommitSection is alive or after one has ended: the
// run is writing or has written its result, and ends by itself.
void EndRunFromAnotherThread(RunFailure failure);

// Alive while the run commits its result (teste.cod): from the section's
// start on, only the run's own thread ends the run.
class CommitSection {
 public:
  CommitSection();
  ~CommitSection();
  CommitSection(const CommitSection&) = delete;
  CommitSection& operator=(const CommitSection&) = delete;
};

#endif  // CBGEN_PLATFORM_RUN_FAILURE_H_
