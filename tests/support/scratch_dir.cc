/*
 * Makes a uniquely named folder under the system's temporary one and reaches the files in it by
 * names joined to its path. Cleaning up uses the error_code calls, because an exception leaving
 * the destructor would end the test program.
 */
#include "support/scratch_dir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fs = std::filesystem;

ScratchDir::ScratchDir(bool with_driver) {
  // mkdtemp replaces the six X's in place, so the string must be writable and holds the real name
  // afterwards.
  std::string tmpl = (fs::temp_directory_path() / "cbgen-test-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
  if (with_driver) {
    fs::copy_file(std::string(CBGEN_SOURCE_DIR) + "/SVGA256.DRV", File("SVGA256.DRV"));
  }
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  // Undo any permission changes a test made, so the folder can go.
  for (auto it = fs::recursive_directory_iterator(path_, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  // The walk visits what is inside path_, not path_ itself.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

void ScratchDir::Write(const std::string& name, const std::string& bytes) const {
  std::ofstream out(File(name), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A stream that failed to open equals the end iterator at once, which gives "".
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ScratchDir::Read(const std::string& name) const { return ReadFileBytes(File(name)); }

bool ScratchDir::Exists(const std::string& name) const {
  std::error_code ec;
  return fs::exists(File(name), ec);
}
