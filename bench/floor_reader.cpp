// The floor of a zub run: the files.dat reads that no implementation can avoid, with nothing
// around them. Run in a file base's directory, it reads area.dat and maxfiles.idx whole, then
// for every tested entry (a name without '.') and for both sides of every adjacent pair of
// equal names among the kept entries it opens the entry's files.dat, reads 64 bytes at offset 0
// and 64 bytes at the record, and closes it. Prints what it did: tested entries, pairs, opens.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "common/records.h"

namespace {

std::string ReadWhole(const char* path) {
  std::string bytes;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  char buffer[1 << 16];
  for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;)
    bytes.append(buffer, static_cast<size_t>(got));
  close(fd);
  return bytes;
}

// Opens, reads the two 64-byte pieces and closes. Returns the record, when there was one.
std::optional<FileRecord> ReadRecord(const std::string* path, uint16_t recordNumber) {
  if (!path) return std::nullopt;
  int fd = open(path->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  FileRecord record;
  const ssize_t head = pread(fd, record.bytes, FileRecord::kSize, 0);
  const RecordLength stated = FilesDatRecordLength(
      record.bytes, head > 0 ? static_cast<size_t>(head) : 0, kZubMinRecordLength);
  off_t at = static_cast<off_t>(recordNumber) * stated.value;
  bool whole =
      stated.status == RecordLength::kUsable && pread(fd, record.bytes, FileRecord::kSize, at) > 0;
  close(fd);
  if (!whole) return std::nullopt;
  return record;
}

}  // namespace

int main() {
  const std::string areaDat = ReadWhole("area.dat");
  const std::string index = ReadWhole("maxfiles.idx");
  const auto* areaBytes = reinterpret_cast<const uint8_t*>(areaDat.data());
  std::vector<std::optional<std::string>> paths;
  const RecordLength stride = AreaDatRecordLength(areaBytes, areaDat.size());
  const size_t count = stride.status == RecordLength::kUsable ? areaDat.size() / stride.value : 0;
  for (size_t k = 0; k < count; ++k) {
    uint8_t held[AreaRecord::kSize];
    HoldRecordBytes(areaDat, k * stride.value, AreaRecord::kSize, held);
    paths.push_back(FilesDatPath(AreaRecord{held}));
  }
  auto pathOf = [&](const IndexEntry& entry) -> const std::string* {
    const uint16_t area = entry.areaNumber();
    return area < paths.size() && paths[area] ? &*paths[area] : nullptr;
  };

  std::vector<IndexEntry> kept;
  kept.reserve(index.size() / IndexEntry::kSize);
  unsigned long tested = 0, pairs = 0, opens = 0;
  for (size_t at = 0; at + IndexEntry::kSize <= index.size(); at += IndexEntry::kSize) {
    IndexEntry entry;
    std::copy_n(index.data() + at, IndexEntry::kSize, entry.bytes);
    if (entry.name().find('.') == std::string_view::npos) {
      ++tested;
      ++opens;
      std::optional<FileRecord> record = ReadRecord(pathOf(entry), entry.recordNumber());
      if (record && (record->flags() & kFlagNoFile)) continue;
    }
    kept.push_back(entry);
  }
  for (size_t j = 0; j + 1 < kept.size(); ++j) {
    if (kept[j].name() != kept[j + 1].name()) continue;
    ++pairs;
    opens += 2;
    ReadRecord(pathOf(kept[j]), kept[j].recordNumber());
    ReadRecord(pathOf(kept[j + 1]), kept[j + 1].recordNumber());
  }
  std::printf("tested=%lu pairs=%lu opens=%lu entries=%zu kept=%zu\n", tested, pairs, opens,
              index.size() / IndexEntry::kSize, kept.size());
  return 0;
}
