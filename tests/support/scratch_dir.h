// A fresh folder for one test, removed with everything in it afterwards.
#ifndef CBGEN_TESTS_SUPPORT_SCRATCH_DIR_H_
#define CBGEN_TESTS_SUPPORT_SCRATCH_DIR_H_

#include <string>

class ScratchDir {
 public:
  // With `with_driver` the driver file is copied in, as a run needs it.
  explicit ScratchDir(bool with_driver = true);
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

  void Write(const std::string& name, const std::string& bytes) const;
  // The file's bytes; "" when it does not exist.
  std::string Read(const std::string& name) const;
  bool Exists(const std::string& name) const;

 private:
  std::string path_;
};

// The bytes of a file given by its full path ("" when missing).
std::string ReadFileBytes(const std::string& path);

#endif  // CBGEN_TESTS_SUPPORT_SCRATCH_DIR_H_
