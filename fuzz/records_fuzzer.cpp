// The record layouts and path rules on arbitrary bytes: text fields stay within their bounds
// and end before any zero byte, dates decode within their bit fields, and ReplaceExtension cuts
// at the last '.' of the whole path.
#include <algorithm>
#include <vector>

#include "common/base/records.h"
#include "fuzz/fuzz_support.h"

namespace {

// The result is exactly `length` bytes: longer input is cut, shorter input is filled up with
// zeros, so a view over a whole record stays inside the buffer.
std::vector<uint8_t> Padded(const uint8_t* data, size_t size, size_t length) {
  std::vector<uint8_t> out(length, 0);
  std::copy_n(data, std::min(size, length), out.begin());
  return out;
}

bool Bounded(std::string_view text, size_t bound) {
  return text.size() <= bound && text.find('\0') == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  IndexEntry entry;
  std::copy_n(data, std::min(size, IndexEntry::kSize), entry.bytes);
  FUZZ_CHECK(Bounded(entry.name(), IndexEntry::kNameSize));

  FileRecord record;
  std::copy_n(data, std::min(size, FileRecord::kSize), record.bytes);
  FUZZ_CHECK(Bounded(record.fileName(), FileRecord::kFileNameSize));
  const DosDate date = record.fileDate();
  // Five bits of day and four of month reach 31 and 15, and seven bits of year counted from 1980
  // reach 2107. Day 0 and month 0 pass, as an all-zero date holds them.
  FUZZ_CHECK(date.day() <= 31 && date.month() <= 15 && date.year() >= 1980 && date.year() <= 2107);

  // The area record is built on a pointer into this vector, which therefore has to outlive it.
  std::vector<uint8_t> areaBytes = Padded(data, size, AreaRecord::kSize);
  AreaRecord area{areaBytes.data()};
  // Each bound is the distance to the next field's offset, or to the record's end for the last
  // field.
  FUZZ_CHECK(
      Bounded(area.areaName(), AreaRecord::kDownloadPathOffset - AreaRecord::kAreaNameOffset));
  FUZZ_CHECK(Bounded(area.downloadPath(),
                     AreaRecord::kFilesBbsPathOffset - AreaRecord::kDownloadPathOffset));
  FUZZ_CHECK(Bounded(area.filesBbsPath(), AreaRecord::kSize - AreaRecord::kFilesBbsPathOffset));
  std::optional<std::string> filesDat = FilesDatPath(area);
  if (filesDat) FUZZ_CHECK(filesDat->ends_with(area.filesBbsPath().empty() ? "files.dat" : ".dat"));

  const std::string_view path(reinterpret_cast<const char*>(data), size);
  std::optional<std::string> replaced = ReplaceExtension(path, "new");
  // A '.' in a directory name counts too: "a.b/c" must become "a.new".
  const size_t dot = path.rfind('.');
  FUZZ_CHECK(replaced.has_value() == (dot != std::string_view::npos));
  if (replaced) FUZZ_CHECK(*replaced == std::string(path.substr(0, dot + 1)) + "new");
  return 0;
}
