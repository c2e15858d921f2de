// Shared by the fuzz targets: the input split into sections, and a fresh working directory per
// input that the programs under test treat as their current directory.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

namespace fuzz {

// Reads an input as a row of sections: a byte, or a 32-bit little-endian length followed by
// that many bytes (cut at the end of the input). The seed writer uses the same layout.
class Sections {
 public:
  Sections(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint16_t Word() { return static_cast<uint16_t>(Byte() | (Byte() << 8)); }
  std::string Bytes() {
    uint32_t length = 0;
    for (int i = 0; i < 4; ++i) length |= static_cast<uint32_t>(Byte()) << (8 * i);
    size_t take = std::min<size_t>(length, size_ - pos_);
    std::string out(reinterpret_cast<const char*>(data_ + pos_), take);
    pos_ += take;
    return out;
  }
  bool empty() const { return pos_ >= size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// Appends a length-prefixed section in the layout Sections reads.
inline void PutBytes(std::string* out, std::string_view bytes) {
  uint32_t length = static_cast<uint32_t>(bytes.size());
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>(length >> (8 * i)));
  out->append(bytes);
}

// A fresh directory under the temporary directory that is the current directory while the
// object lives, with XDG_RUNTIME_DIR inside it so that no semaphore name is shared with another
// process, and WINEPREFIX inside it. Removed with everything in it at the end.
class WorkDir {
 public:
  WorkDir() {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/fbfuzz.XXXXXX";
    if (!mkdtemp(pattern.data())) Fail("mkdtemp");
    path_ = pattern;
    home_ = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (home_ < 0 || chdir(path_.c_str()) != 0) Fail("chdir");
    std::filesystem::create_directory(".run");
    std::filesystem::permissions(".run", std::filesystem::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", (path_ + "/.run").c_str(), 1);
    // Drive letters in fuzzed paths meet an empty drive map, never the user's.
    setenv("WINEPREFIX", (path_ + "/.run/wine").c_str(), 1);
  }
  ~WorkDir() {
    if (fchdir(home_) != 0) Fail("fchdir");
    close(home_);
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  WorkDir(const WorkDir&) = delete;
  WorkDir& operator=(const WorkDir&) = delete;

  [[noreturn]] static void Fail(const char* what) {
    std::perror(what);
    abort();
  }

 private:
  std::string path_;
  int home_ = -1;
};

inline void Write(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The file's bytes, or nothing when it does not exist.
inline std::optional<std::string> Read(const std::string& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Sends the programs' console output to /dev/null; libFuzzer reports on standard error.
inline void SilenceConsole() {
  int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0 || dup2(null, STDOUT_FILENO) < 0) WorkDir::Fail("/dev/null");
  close(null);
}

// Stops the run with the message when an invariant does not hold; libFuzzer keeps the input.
#define FUZZ_CHECK(condition)                                                                \
  do {                                                                                       \
    if (!(condition)) {                                                                      \
      std::fprintf(stderr, "%s:%d: invariant failed: %s\n", __FILE__, __LINE__, #condition); \
      abort();                                                                               \
    }                                                                                        \
  } while (0)

}  // namespace fuzz
