// An output file that appears whole or not at all: written under a
// temporary name beside it, renamed over it once complete.
#ifndef CBGEN_QUALITY_OUTPUT_FILE_H_
#define CBGEN_QUALITY_OUTPUT_FILE_H_

#include <string>

class OutputFile {
 public:
  // Reserves the temporary file .NAME.XXXXXX in `path`'s folder. On
  // failure temporary() is "" and error() says why.
  explicit OutputFile(const std::string& path);
  // Removes the temporary file unless Commit() succeeded.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Where to write the bytes ("" when the file could not be reserved).
  const std::string& temporary() const { return temporary_; }
  const std::string& error() const { return error_; }

  // Flushes the temporary file to the disk and renames it over the path.
  // False, with error(), when that fails; the path is then as it was.
  bool Commit();

 private:
  std::string path_, temporary_, error_;
  bool committed_ = false;
};

// Writes `bytes` to `path` through an OutputFile. False, with `error`
// saying why, when it fails; the path is then as it was.
bool WriteFileAtomically(const std::string& path, const std::string& bytes, std::string* error);

#endif  // CBGEN_QUALITY_OUTPUT_FILE_H_
