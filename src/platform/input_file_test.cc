#include "platform/input_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

// `bytes` written into a new FIFO in the test's folder by a thread of its
// own; the FIFO's path.
class Fifo {
 public:
  Fifo(const std::string& name, std::string bytes)
      : path_((std::filesystem::temp_directory_path() / name).string()) {
    std::filesystem::remove(path_);
    EXPECT_EQ(mkfifo(path_.c_str(), 0600), 0);
    writer_ = std::thread([this, bytes = std::move(bytes)] {
      std::FILE* f = std::fopen(path_.c_str(), "wb");
      if (f == nullptr) return;
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    });
  }
  ~Fifo() {
    writer_.join();
    std::filesystem::remove(path_);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::thread writer_;
};

std::string ReadAll(std::FILE* f) {
  std::string out;
  char buffer[1000];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) out.append(buffer, n);
  return out;
}

std::string Pattern(std::size_t size) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>(i * 7 + i / 251);
  return s;
}

// A FIFO is read once and kept: every opening reads all of it from the
// start, whether the first read a little of it or all, across the kept
// chunks' edges (64 KiB).
TEST(InputFileTest, AFifoIsKeptAndEveryOpeningReadsItWhole) {
  int n = 0;
  for (const std::size_t size : {0, 1, 65535, 65536, 65537, 3 * 65536 + 5}) {
    for (const std::size_t first_read : {std::size_t{8}, size + 1}) {
      const std::string bytes = Pattern(size);
      const Fifo fifo("cbgen_input_test_" + std::to_string(getpid()) + "_" + std::to_string(n++),
                      bytes);
      InputFile a;
      ASSERT_TRUE(OpenInput(fifo.path(), &a).ok());
      EXPECT_TRUE(a.kept());
      std::string head(first_read, '\0');
      head.resize(std::fread(head.data(), 1, head.size(), a.get()));
      EXPECT_EQ(head, bytes.substr(0, first_read)) << size;
      InputFile b;
      ASSERT_TRUE(OpenInput(fifo.path(), &b).ok());
      EXPECT_EQ(ReadAll(b.get()), bytes) << size << " " << first_read;
      std::rewind(a.get());
      EXPECT_EQ(ReadAll(a.get()), bytes) << size << " " << first_read;
      // The end is where the bytes end, and a seek there reads them all.
      InputFile c;
      ASSERT_TRUE(OpenInput(fifo.path(), &c).ok());
      ASSERT_EQ(std::fseek(c.get(), 0, SEEK_END), 0);
      EXPECT_EQ(std::ftell(c.get()), static_cast<long>(size));
      ASSERT_EQ(std::fseek(c.get(), -1, SEEK_END), size > 0 ? 0 : -1);
      if (size > 0) {
        EXPECT_EQ(std::fgetc(c.get()), static_cast<unsigned char>(bytes.back()));
      }
    }
  }
}

TEST(InputFileTest, AnOrdinaryFileIsOpenedByItsPathAndAMissingOneSaysWhy) {
  const std::string path =
      (std::filesystem::temp_directory_path() / ("cbgen_input_file_" + std::to_string(getpid())))
          .string();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("abc", f);
  std::fclose(f);
  InputFile input;
  const Status opened = OpenInput(path, &input);
  ASSERT_TRUE(opened.ok()) << opened.message();
  EXPECT_FALSE(input.kept());
  EXPECT_EQ(ReadAll(input.get()), "abc");
  std::filesystem::remove(path);
  InputFile missing;
  const Status s = OpenInput(path, &missing);
  EXPECT_EQ(s.code(), StatusCode::kIo);
  EXPECT_EQ(s.message(), "No such file or directory");
}

}  // namespace
