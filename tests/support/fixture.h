// Builds file-base files from readable tables, and small file helpers for tests.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/os/os.h"
#include "common/base/records.h"

struct AreaSpec {
  std::string areaName;
  std::string downloadPath;
  std::string filesBbsPath;
};

struct EntrySpec {
  std::string name;  // up to 12 bytes; may hold a zero byte followed by leftovers
  uint16_t area = 0;
  uint16_t record = 0;
};

struct RecordSpec {
  std::string fileName;
  uint16_t flags = 0;
  DosDate date;
  uint32_t downloadCount = 0;
  uint32_t fileSize = 0;
};

// area.dat: records of `recordLength` bytes (each area's fields written as far as they fit).
std::string AreaDatBytes(const std::vector<AreaSpec>& areas, uint16_t recordLength = 1056);

// maxfiles.idx / request.idx: 16 bytes per entry.
std::string IndexBytes(const std::vector<EntrySpec>& entries);

// files.dat: records of `recordLength` bytes, each carrying `recordLength` at byte 13.
std::string FilesDatBytes(const std::vector<RecordSpec>& records, uint8_t recordLength = 64);

// Whether `part` consists of whole 16-byte entries of `whole`, in their order.
bool IsSubsequenceOfEntries(const std::string& part, const std::string& whole);

// A fresh directory under the system's temporary directory, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path);  // empty when missing
// The file `path` as the service layer reads it: opened to read (kReadExisting) and read with
// one call of up to 4096 bytes. Empty when the open fails; `rc`, when given, takes its code.
std::string ReadViaOs(const std::string& path, ReturnCode* rc = nullptr);
void WriteFile(const std::string& path, const std::string& bytes);
bool FileExists(const std::string& path);
void MakeDir(const std::string& path);
std::vector<std::string> ListDir(const std::string& path);  // sorted names

// Files by their path below a directory, with their bytes.
using Files = std::map<std::string, std::string>;

// Writes each of `files` below `dir`, making its directories.
void PutFiles(const std::string& dir, const Files& files);

// A snapshot of the directory tree `dir`, to compare before and after a run: by each path below
// `dir`, what can be seen there.
enum class Seen {
  kFiles,    // each regular file, hidden ones aside: its bytes
  kEntries,  // every entry, hidden ones too: its mode, size, modification and change times, and
             // a regular file's bytes
};
Files Snapshot(const std::string& dir, Seen seen = Seen::kFiles);
// Only the files `names`, with their bytes (a missing one as empty).
Files Snapshot(const std::string& dir, const std::vector<std::string>& names);
