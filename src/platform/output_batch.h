// Files a command writes together: all of them, or none. Each file is
// written the one safe way (platform/atomic_file.h); a batch that is not
// committed puts back, when it ends, every file it wrote: a file that was
// there before gets its old bytes again, a new one is removed.
#ifndef CBGEN_PLATFORM_OUTPUT_BATCH_H_
#define CBGEN_PLATFORM_OUTPUT_BATCH_H_

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/status.h"

// Where the batch will write `path`, it can: kIo, saying why, when a
// folder or anything else but an ordinary file stands there, or a file
// there may not be written, or may not be read (then the batch could not
// put it back). An output written as it is (WrittenInPlace,
// platform/atomic_file.h: "-", a pipe, /dev/null) is no file to put back:
// the batch may always write it, and a later failure cannot take it back.
Status CanReplace(const std::string& path);

// Why a file the batch would replace is refused when it cannot be read.
inline constexpr char kCannotPutBack[] = "cannot be read, so it could not be put back";

class OutputBatch {
 public:
  OutputBatch() = default;
  ~OutputBatch();  // undoes every write unless Commit() was called
  OutputBatch(const OutputBatch&) = delete;
  OutputBatch& operator=(const OutputBatch&) = delete;

  // Writes `path` with `write` (which writes it whole or not at all, as
  // the atomic writer does) and remembers what stood there before. Not
  // ok, and `path` untouched, when CanReplace refuses it, a file there
  // cannot be read whole (kCannotPutBack), or `write` fails. An output
  // written as it is is written, not remembered.
  Status Write(const std::string& path, const std::function<Status()>& write);

  // The batch is complete: its files stay.
  void Commit() { written_.clear(); }

 private:
  // Each file written, with its bytes before (none: it was not there).
  std::vector<std::pair<std::string, std::optional<std::string>>> written_;
};

#endif  // CBGEN_PLATFORM_OUTPUT_BATCH_H_
