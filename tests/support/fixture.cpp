// Fixture builder and file helpers for tests.
#include "tests/support/fixture.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

// Builds the bytes of area, index and file-record files from tables of specs, and gives tests a
// directory to put them in and ways to compare what a run leaves there. The builders only return
// strings; PutFiles writes such strings to disk through MakeDir and WriteFile. Both Snapshot
// overloads return a map keyed by path, so two states compare with ==. A failed open for writing
// throws, while a missing file reads as empty.
std::string AreaDatBytes(const std::vector<AreaSpec>& areas, uint16_t recordLength) {
  std::string out;
  for (const AreaSpec& area : areas) {
    // Store gets at least AreaRecord::kSize zeroed bytes even for a shorter recordLength; only the
    // first recordLength of them go out, so record n starts at n * recordLength.
    std::vector<uint8_t> record(std::max<size_t>(recordLength, AreaRecord::kSize), 0);
    AreaRecord::Store(record.data(), recordLength, area.areaName, area.downloadPath,
                      area.filesBbsPath);
    out.append(reinterpret_cast<const char*>(record.data()), recordLength);
  }
  return out;
}

std::string IndexBytes(const std::vector<EntrySpec>& entries) {
  std::string out;
  for (const EntrySpec& row : entries) {
    IndexEntry entry = IndexEntry::Make("", row.area, row.record);
    // Copied raw over the start of the entry, past any zero byte, so that leftovers behind a
    // terminator reach the file as the spec gives them.
    std::copy_n(row.name.data(), std::min<size_t>(row.name.size(), IndexEntry::kNameSize),
                entry.bytes);
    out.append(reinterpret_cast<const char*>(entry.bytes), IndexEntry::kSize);
  }
  return out;
}

std::string FilesDatBytes(const std::vector<RecordSpec>& records, uint8_t recordLength) {
  std::string out;
  for (const RecordSpec& row : records) {
    FileRecord record;
    record.setFileName(row.fileName);
    record.setRecordLength(recordLength);
    record.setFlags(row.flags);
    record.setFileDate(row.date);
    record.setDownloadCount(row.downloadCount);
    record.setFileSize(row.fileSize);
    std::string bytes(reinterpret_cast<const char*>(record.bytes), FileRecord::kSize);
    // Cuts the tail off for a short recordLength and pads with zeros for a long one.
    bytes.resize(recordLength, '\0');
    out += bytes;
  }
  return out;
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/fbtest.XXXXXX";
  // mkdtemp replaces the X's inside the string itself, so `pattern` holds the real name
  // afterwards.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Restore write permission on what tests locked down, so that everything can be removed.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // The iterator enters a directory only at the next increment, so a locked one is opened up in
    // time. Links are passed over because chmod would follow them out of the tree.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) chmod(it->path().c_str(), 0700);
  }
  chmod(path_.c_str(), 0700);
  std::filesystem::remove_all(path_, ignored);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ReadViaOs(const std::string& path, ReturnCode* rc) {
  HFile file;
  const ReturnCode opened = DosOpen(path.c_str(), OpenMode::kReadExisting, &file);
  if (rc) *rc = opened;
  if (opened != kNoError) return "";
  std::string bytes(4096, '\0');
  size_t got = 0;
  DosRead(&file, bytes.data(), bytes.size(), &got);
  DosClose(&file);
  bytes.resize(got);
  return bytes;
}

// Takes the earliest match for each entry, which leaves the most of `whole` for the rest. With
// whole = A B A C and part = A C, A matches at 0, the search goes on at 16 and finds C at 48; part
// = C A fails, as nothing follows C.
bool IsSubsequenceOfEntries(const std::string& part, const std::string& whole) {
  if (part.size() % IndexEntry::kSize != 0) return false;
  size_t w = 0;
  for (size_t p = 0; p < part.size(); p += IndexEntry::kSize) {
    while (w + IndexEntry::kSize <= whole.size() &&
           whole.compare(w, IndexEntry::kSize, part, p, IndexEntry::kSize) != 0)
      w += IndexEntry::kSize;
    if (w + IndexEntry::kSize > whole.size()) return false;
    // An entry of `whole` serves once: a duplicate in `part` needs a second copy.
    w += IndexEntry::kSize;
  }
  return true;
}

bool FileExists(const std::string& path) {
  struct stat st;
  // lstat, so a dangling link counts as existing.
  return lstat(path.c_str(), &st) == 0;
}

void MakeDir(const std::string& path) {
  std::filesystem::create_directories(path);
}

std::vector<std::string> ListDir(const std::string& path) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(path, ignored))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

void PutFiles(const std::string& dir, const Files& files) {
  for (const auto& [name, bytes] : files) {
    MakeDir(std::filesystem::path(dir + "/" + name).parent_path());
    WriteFile(dir + "/" + name, bytes);
  }
}

namespace {

// What can be seen of an entry: its mode, size, modification and change times, and a regular
// file's bytes. Empty when it is not there.
std::string EntrySeen(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return "";
  char line[128];
  std::snprintf(line, sizeof line, "%o %lld %lld.%09ld %lld.%09ld",
                static_cast<unsigned>(st.st_mode), static_cast<long long>(st.st_size),
                static_cast<long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec,
                static_cast<long long>(st.st_ctim.tv_sec), st.st_ctim.tv_nsec);
  std::string seen = line;
  // Opening a FIFO could block, so other kinds of entry are not read.
  if (S_ISREG(st.st_mode)) seen.append(" ").append(ReadFile(path));
  return seen;
}

}  // namespace

Files Snapshot(const std::string& dir, Seen seen) {
  Files files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    const std::string relative = std::filesystem::relative(entry.path(), dir).string();
    if (seen == Seen::kEntries) {
      const std::string entrySeen = EntrySeen(entry.path());
      // An entry removed since the listing is left out.
      if (!entrySeen.empty()) files[relative] = entrySeen;
    } else if (entry.is_regular_file() && relative[0] != '.') {
      files[relative] = ReadFile(entry.path());
    }
  }
  return files;
}

Files Snapshot(const std::string& dir, const std::vector<std::string>& names) {
  Files files;
  for (const std::string& name : names) files[name] = ReadFile(dir + "/" + name);
  return files;
}
