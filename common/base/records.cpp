// Field access and path rules of the file base's records.
#include "common/base/records.h"

#include <algorithm>
#include <cstring>

#include "common/base/base_names.h"

// The view points into `bytes` and copies nothing, so it holds only as long as those bytes do.
// `end` must not lie below `begin`, since the length is an unsigned difference.
std::string_view BoundedText(const uint8_t* bytes, size_t begin, size_t end) {
  const uint8_t* first = bytes + begin;
  const uint8_t* zero = static_cast<const uint8_t*>(std::memchr(first, 0, end - begin));
  size_t length = zero ? static_cast<size_t>(zero - first) : end - begin;
  return {reinterpret_cast<const char*>(first), length};
}

void StoreText(uint8_t* bytes, size_t begin, size_t end, std::string_view text) {
  size_t length = std::min(text.size(), end - begin);
  std::memcpy(bytes + begin, text.data(), length);
  std::memset(bytes + begin + length, 0, end - begin - length);
}

void AreaRecord::Store(uint8_t* bytes, uint16_t recordLength, std::string_view areaName,
                       std::string_view downloadPath, std::string_view filesBbsPath) {
  std::memset(bytes, 0, kSize);
  WriteU16(bytes, kRecordLengthOffset, recordLength);
  // Each bound stops one byte short of the field's end, so the zero from the memset above stays
  // there and ends even a cut text: an area name keeps at most 389 bytes (8 to 396), and byte 397
  // remains 0.
  StoreText(bytes, kAreaNameOffset, kDownloadPathOffset - 1, areaName);
  StoreText(bytes, kDownloadPathOffset, kFilesBbsPathOffset - 1, downloadPath);
  StoreText(bytes, kFilesBbsPathOffset, kSize - 1, filesBbsPath);
}

IndexEntry IndexEntry::Make(std::string_view name, uint16_t areaNumber, uint16_t recordNumber) {
  IndexEntry entry;
  StoreText(entry.bytes, 0, kNameSize, name);
  WriteU16(entry.bytes, kAreaNumberOffset, areaNumber);
  WriteU16(entry.bytes, kRecordNumberOffset, recordNumber);
  return entry;
}

namespace {

RecordLength Stated(unsigned value, unsigned minimum) {
  // The stated value is passed on even when it is too short, so a caller can still report it.
  return {value >= minimum ? RecordLength::kUsable : RecordLength::kTooShort, value};
}

}  // namespace

RecordLength AreaDatRecordLength(const uint8_t* head, size_t size) {
  if (size < AreaRecord::kRecordLengthEnd) return {};
  return Stated(ReadU16(head, AreaRecord::kRecordLengthOffset), kAreaDatMinRecordLength);
}

RecordLength FilesDatRecordLength(const uint8_t* head, size_t size, unsigned minimum) {
  if (size < FileRecord::kRecordLengthEnd) return {};
  // The floor of 1 keeps a stated 0 from ever being usable, even for a `minimum` of 0;
  // FilesDatLayout divides by this length.
  return Stated(head[FileRecord::kRecordLengthOffset], std::max(minimum, 1u));
}

void HoldRecordBytes(std::string_view file, uint64_t offset, size_t count, uint8_t* held) {
  // The offset is compared first because the unsigned subtraction would wrap past the file's end.
  // With a 100-byte file, offset 64 and count 64, 36 bytes are copied and 28 zeroed.
  const size_t take = offset < file.size()
                          ? static_cast<size_t>(std::min<uint64_t>(count, file.size() - offset))
                          : 0;
  if (take > 0) std::memcpy(held, file.data() + offset, take);
  std::memset(held + take, 0, count - take);
}

std::optional<std::string> ReplaceExtension(std::string_view path, std::string_view extension) {
  size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  // The dot itself is kept, so `extension` comes without one; "x.y/list" with "dat" gives "x.dat".
  std::string result(path.substr(0, dot + 1));
  result += extension;
  return result;
}

std::optional<std::string> FilesDatPath(const AreaRecord& area) {
  std::string_view filesBbs = area.filesBbsPath();
  // A list path without a dot yields no path here; the download path is not tried instead.
  if (!filesBbs.empty()) return ReplaceExtension(filesBbs, kFilesDatExtension);
  std::string path(area.downloadPath());
  path += kFilesDat;
  return path;
}
