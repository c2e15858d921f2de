// The floor of a zub run: the files.dat reads that no implementation can avoid, with nothing
// around them. Run in a file base's directory, it reads area.dat as zub does (its one loader,
// common/base/area_dat.h) and maxfiles.idx in blocks of whole entries (common/base/
// block_reader.h), then for every entry the rebuild tests (a name without '.') and for both
// sides of every adjacent pair of equal names among the kept entries it opens the entry's
// files.dat, reads 64 bytes at offset 0 and, unless they hold it, 64 bytes at the record, and
// closes it. It drops and keeps entries by zub's own rules (common/file_base_rules.h,
// common/files_dat.h), which are inline and cost nothing. Prints what it did: tested entries,
// pairs, opens. With --lock, each open also takes the read lock that keeps the board's writers
// off while a record is read (an open file description's lock on the whole file), as a run that
// honours them must. With --durable (which takes the locks too) it
// first does, in the same process, the file work of a run that leaves its files on the disk:
// the index copied to d.old, synced with its directory, written again as d.new, synced and
// renamed over d.idx, the directory synced again, and written once more as d.req: zub's
// one-process durable floor.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "common/base/area_dat.h"
#include "common/base/base_names.h"
#include "common/base/block_reader.h"
#include "common/base/file_base_rules.h"
#include "common/base/files_dat.h"
#include "common/base/records.h"
#include "common/os/codes.h"
#include "common/os/files.h"

namespace {

// Entries of maxfiles.idx read at a time, as zub reads them.
constexpr size_t kIndexBlock = 4096 * IndexEntry::kSize;

bool TakeLocks = false;  // --lock

// Opens, reads the one or two 64-byte pieces into `record` and closes. Returns the record's name
// and flags word (the name within `record`), when the record can be read.
std::optional<RecordSeen> ReadRecord(const std::string* path, uint16_t recordNumber,
                                     FileRecord& record) {
  if (!path) return std::nullopt;
  int fd = open(path->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct flock lock = {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  if (TakeLocks && fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    close(fd);
    return std::nullopt;
  }
  const ssize_t head = pread(fd, record.bytes, FileRecord::kSize, 0);
  const size_t headBytes = head > 0 ? static_cast<size_t>(head) : 0;
  const RecordLength stated = FilesDatRecordLength(record.bytes, headBytes, kZubMinRecordLength);
  const FilesDatLayout layout{stated.value};
  bool readable = stated.status == RecordLength::kUsable;
  if (readable && (recordNumber != 0 || !layout.Readable(headBytes))) {
    const ssize_t got =
        pread(fd, record.bytes, FileRecord::kSize, static_cast<off_t>(layout.Offset(recordNumber)));
    readable = got > 0 && layout.Readable(static_cast<size_t>(got));
  }
  close(fd);
  if (!readable) return std::nullopt;
  return RecordSeen{record.fileName(), record.flags()};
}

// The files.dat path of each area of area.dat, read as zub reads it; none for an area.dat that
// cannot be read.
std::vector<std::optional<std::string>> AreaPaths() {
  std::vector<std::optional<std::string>> paths;
  const ReturnCode rc = LoadAreaDat(
      kAreaDat, [](const AreaDatShape&) { return kNoError; },
      [&](uint32_t, const AreaRecord& area) { paths.push_back(FilesDatPath(area)); });
  if (rc != kNoError) paths.clear();
  return paths;
}

// Writes `bytes` to a new file `name`; with `sync`, makes it durable. Returns whether it worked.
bool WriteNew(const char* name, const std::string& bytes, bool sync) {
  const int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool done = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  if (sync) done = done && fsync(fd) == 0;
  return close(fd) == 0 && done;
}

bool SyncDirectory() {
  const int dir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const bool done = dir >= 0 && fsync(dir) == 0;
  if (dir >= 0) close(dir);
  return done;
}

// The synced file work of a run (see --durable above).
bool DurableFiles() {
  std::string index;
  ReadWholeFile(kIndex, &index);
  return WriteNew("d.old", index, true) && SyncDirectory() && WriteNew("d.new", index, true) &&
         rename("d.new", "d.idx") == 0 && SyncDirectory() && WriteNew("d.req", index, false);
}

}  // namespace

int main(int argc, char** argv) {
  const bool durable = argc > 1 && std::string(argv[1]) == "--durable";
  TakeLocks = durable || (argc > 1 && std::string(argv[1]) == "--lock");
  if (durable && !DurableFiles()) {
    std::perror("floor_reader --durable");
    return 1;
  }
  const std::vector<std::optional<std::string>> paths = AreaPaths();
  auto pathOf = [&](const IndexEntry& entry) -> const std::string* {
    const uint16_t area = entry.areaNumber();
    return area < paths.size() && paths[area] ? &*paths[area] : nullptr;
  };

  HFile index;
  FileStatus status;
  if (DosOpen(kIndex, OpenMode::kReadExisting, &index) != kNoError ||
      DosQueryFileInfo(&index, &status) != kNoError)
    status.cbFile = 0;
  std::vector<IndexEntry> kept;
  FileRecord record;
  kept.reserve(static_cast<size_t>(status.cbFile / IndexEntry::kSize));
  unsigned long entries = 0, tested = 0, pairs = 0, opens = 0;
  RecordBlockReader reader(&index, kIndexBlock);
  reader.SetRecordLength(IndexEntry::kSize);
  while (index.isOpen() && reader.Read() == kNoError) {
    for (size_t i = 0; i < reader.Records(); ++i, ++entries) {
      IndexEntry entry;
      std::copy_n(reader.Record(i), IndexEntry::kSize, entry.bytes);
      if (RebuildTests(entry)) {
        ++tested;
        ++opens;
        if (RebuildDrops(entry, ReadRecord(pathOf(entry), entry.recordNumber(), record))) continue;
      }
      kept.push_back(entry);
    }
    reader.Take(reader.Records());
    if (reader.ended()) break;
  }
  for (size_t j = 0; j + 1 < kept.size(); ++j) {
    if (!kept[j].sameName(kept[j + 1])) continue;
    ++pairs;
    opens += 2;
    ReadRecord(pathOf(kept[j]), kept[j].recordNumber(), record);
    ReadRecord(pathOf(kept[j + 1]), kept[j + 1].recordNumber(), record);
  }
  std::printf("tested=%lu pairs=%lu opens=%lu entries=%lu kept=%zu\n", tested, pairs, opens,
              entries, kept.size());
  return 0;
}
