// The one way the programs open a file they read: a path, or "-" for
// standard input.
//
// An ordinary file is opened by its path, every time; a folder is refused
// (kFolder, platform/file_kind.h). Anything else (standard input, a pipe,
// /dev/stdin on one, a terminal, a device) can be read only once: the
// first opening starts reading it, every byte read is kept for the rest of
// the run, and every opening of the same path reads those kept bytes from
// the start, reading on where they end. So a picture whose header is read
// before its rows, or whose kind is told from its first bytes, reads the
// same bytes as from a file; a reader takes no more of it than it asks for
// (a seek to the end reads it whole). Openings on several threads may read
// at once.
#ifndef CBGEN_PLATFORM_INPUT_FILE_H_
#define CBGEN_PLATFORM_INPUT_FILE_H_

#include <cstdio>
#include <string>

#include "platform/status.h"

// The name that stands for standard input (and, for an output, standard
// output).
inline constexpr char kStandardStream[] = "-";

// An open input, closed when it goes.
class InputFile {
 public:
  InputFile() = default;
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  std::FILE* get() const { return file_; }
  // Whether it is read from kept bytes (it has no descriptor of its own).
  bool kept() const { return kept_; }

 private:
  friend Status OpenInput(const std::string& path, InputFile* input);
  std::FILE* file_ = nullptr;
  bool kept_ = false;
};

// Opens `path` ("-": standard input) for reading, as above. kIo, saying
// why (the system's reason, or kFolder), when it cannot be opened.
Status OpenInput(const std::string& path, InputFile* input);

#endif  // CBGEN_PLATFORM_INPUT_FILE_H_
