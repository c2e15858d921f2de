// The file base's record layouts: area.dat, maxfiles.idx (and its copies maxfiles.old and
// request.idx) and the files.dat of each area. Every field is decoded and encoded byte by byte,
// little-endian, at its fixed offset; nothing here depends on struct packing or on the host's
// byte order. Text fields end at their first zero byte or at their bound, whichever comes first.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

inline uint16_t ReadU16(const uint8_t* bytes, size_t offset) {
  return static_cast<uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}
inline uint32_t ReadU32(const uint8_t* bytes, size_t offset) {
  return static_cast<uint32_t>(bytes[offset]) | (static_cast<uint32_t>(bytes[offset + 1]) << 8) |
         (static_cast<uint32_t>(bytes[offset + 2]) << 16) |
         (static_cast<uint32_t>(bytes[offset + 3]) << 24);
}
inline void WriteU16(uint8_t* bytes, size_t offset, uint16_t value) {
  bytes[offset] = static_cast<uint8_t>(value);
  bytes[offset + 1] = static_cast<uint8_t>(value >> 8);
}
inline void WriteU32(uint8_t* bytes, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// The text in bytes [begin, end): up to the first zero byte, or the whole range when it has none.
std::string_view BoundedText(const uint8_t* bytes, size_t begin, size_t end);

// Stores `text` into bytes [begin, end), cut at the bound, zero-filling the rest. A text that
// fills the whole range has no zero byte (as a full index name).
void StoreText(uint8_t* bytes, size_t begin, size_t end, std::string_view text);

// A packed date: bits 0-4 day, 5-8 month, 9-15 year minus 1980. Compared as unsigned 16-bit
// numbers, the later date is the greater; 0 lies below every real date.
struct DosDate {
  uint16_t value = 0;

  unsigned day() const { return value & 0x1Fu; }
  unsigned month() const { return (value >> 5) & 0x0Fu; }
  unsigned year() const { return (value >> 9) + 1980u; }
  static DosDate From(unsigned day, unsigned month, unsigned year) {
    return {static_cast<uint16_t>(((year - 1980u) << 9) | ((month & 0x0Fu) << 5) | (day & 0x1Fu))};
  }
  auto operator<=>(const DosDate&) const = default;
};

// The flags word of a FileRecord. NoFile is tested as a single bit; the two limit values are
// compared as whole words.
enum FileFlags : uint16_t {
  kFlagNoFile = 0x0002,
  kFlagsLimited = 0x0041,
  kFlagsLimitFree = 0x0071,
};

// One record of area.dat as held in memory: the 1056 bytes that begin at the record's offset,
// whatever its recordLength says.
struct AreaRecord {
  static constexpr size_t kSize = 1056;
  static constexpr size_t kRecordLengthOffset = 4;  // 2 bytes, read from record 0 only
  static constexpr size_t kRecordLengthEnd = kRecordLengthOffset + 2;
  static constexpr size_t kAreaNameOffset = 8;
  static constexpr size_t kDownloadPathOffset = 398;
  static constexpr size_t kFilesBbsPathOffset = 638;

  const uint8_t* bytes;  // kSize bytes

  uint16_t recordLength() const { return ReadU16(bytes, kRecordLengthOffset); }
  std::string_view areaName() const {
    return BoundedText(bytes, kAreaNameOffset, kDownloadPathOffset);
  }
  std::string_view downloadPath() const {
    return BoundedText(bytes, kDownloadPathOffset, kFilesBbsPathOffset);
  }
  std::string_view filesBbsPath() const { return BoundedText(bytes, kFilesBbsPathOffset, kSize); }

  // Fills `bytes` (kSize of them) with an area record: the record length and the three texts,
  // each cut to its field and ended by a zero byte, zeros elsewhere.
  static void Store(uint8_t* bytes, uint16_t recordLength, std::string_view areaName,
                    std::string_view downloadPath, std::string_view filesBbsPath);
};

// One 16-byte entry of maxfiles.idx, maxfiles.old and request.idx. Entries are copied and
// written as whole 16-byte units.
struct IndexEntry {
  static constexpr size_t kSize = 16;
  static constexpr size_t kNameSize = 12;  // the name field, bytes 0 to 11
  static constexpr size_t kAreaNumberOffset = 12;
  static constexpr size_t kRecordNumberOffset = 14;

  uint8_t bytes[kSize] = {};

  // The entry's name: fileName up to its first zero byte, at most 12 characters.
  std::string_view name() const { return BoundedText(bytes, 0, kNameSize); }
  // Whether the two names are equal byte for byte (case-sensitive). The same as comparing
  // name() with name(), in one pass over the bytes.
  bool sameName(const IndexEntry& other) const {
    for (size_t i = 0; i < kNameSize; ++i) {
      if (bytes[i] != other.bytes[i]) return false;
      if (bytes[i] == 0) return true;
    }
    return true;
  }
  // Whether the name holds a '.'.
  bool nameHasDot() const {
    for (size_t i = 0; i < kNameSize && bytes[i] != 0; ++i)
      if (bytes[i] == '.') return true;
    return false;
  }
  uint16_t areaNumber() const { return ReadU16(bytes, kAreaNumberOffset); }
  uint16_t recordNumber() const { return ReadU16(bytes, kRecordNumberOffset); }

  static IndexEntry Make(std::string_view name, uint16_t areaNumber, uint16_t recordNumber);
};
static_assert(sizeof(IndexEntry) == IndexEntry::kSize);

// The first 64 bytes of one record of an area's files.dat; bytes beyond 63 are never used.
struct FileRecord {
  static constexpr size_t kSize = 64;
  static constexpr size_t kFileNameSize = 13;        // the name field, bytes 0 to 12
  static constexpr size_t kRecordLengthOffset = 13;  // 1 byte, read from record 0
  static constexpr size_t kRecordLengthEnd = kRecordLengthOffset + 1;
  static constexpr size_t kFlagsOffset = 14;
  static constexpr size_t kDownloadCountOffset = 22;
  static constexpr size_t kFileDateOffset = 30;
  static constexpr size_t kFileSizeOffset = 34;
  static constexpr size_t kFileSizeEnd = kFileSizeOffset + 4;  // the last field that is used

  uint8_t bytes[kSize] = {};

  std::string_view fileName() const { return BoundedText(bytes, 0, kFileNameSize); }
  uint8_t recordLength() const { return bytes[kRecordLengthOffset]; }
  uint16_t flags() const { return ReadU16(bytes, kFlagsOffset); }
  uint32_t downloadCount() const { return ReadU32(bytes, kDownloadCountOffset); }
  DosDate fileDate() const { return {ReadU16(bytes, kFileDateOffset)}; }
  uint32_t fileSize() const { return ReadU32(bytes, kFileSizeOffset); }

  void setFileName(std::string_view name) { StoreText(bytes, 0, kFileNameSize, name); }
  void setRecordLength(uint8_t length) { bytes[kRecordLengthOffset] = length; }
  void setFlags(uint16_t flags) { WriteU16(bytes, kFlagsOffset, flags); }
  void setDownloadCount(uint32_t count) { WriteU32(bytes, kDownloadCountOffset, count); }
  void setFileDate(DosDate date) { WriteU16(bytes, kFileDateOffset, date.value); }
  void setFileSize(uint32_t size) { WriteU32(bytes, kFileSizeOffset, size); }
};
static_assert(sizeof(FileRecord) == FileRecord::kSize);

// The record length that a file of area.dat or files.dat states in a field of its record 0, read
// from the file's first bytes, and whether the reader can use it.
struct RecordLength {
  enum Status {
    kUsable,     // stated, and at least the reader's minimum
    kNotStated,  // the file ends before the field
    kTooShort,   // stated, but below the reader's minimum (0 always is)
  };
  Status status = kNotStated;
  unsigned value = 0;  // the stated length, 0 when the file does not state one
};

// The shortest area.dat record that holds an area: it reaches the first byte of filesBbsPath,
// which is 0 when the area names no files.bbs list. The fields are read from the 1056 bytes
// held per record; a shorter record would lend them from the records after it, and a stride
// that short (a flipped bit turns 1056 into 32) sends every entry to the wrong area.
inline constexpr unsigned kAreaDatMinRecordLength = AreaRecord::kFilesBbsPathOffset + 1;

// area.dat: bytes 4 and 5 of record 0, from the first `size` bytes of the file at `head`. A
// length below kAreaDatMinRecordLength (0 among them) is no usable length.
RecordLength AreaDatRecordLength(const uint8_t* head, size_t size);

// files.dat: byte 13 of record 0, from the first `size` bytes of the file at `head`, for a
// reader whose records must hold at least `minimum` bytes (at least 1).
RecordLength FilesDatRecordLength(const uint8_t* head, size_t size, unsigned minimum);

// The shortest files.dat record each program can use: zub reads every field up to fileSize,
// garno only name and flags. A file of shorter records holds no record that it can use: what it
// would read there belongs to the next record or lies past the end of the file.
inline constexpr unsigned kZubMinRecordLength = FileRecord::kFileSizeEnd;
inline constexpr unsigned kGarnoMinRecordLength = FileRecord::kFlagsOffset + 2;

// Copies the `count` bytes at `offset` of a file held whole in `file` to `held`, zeros where the
// file ends before them: a record is held whole (AreaRecord::kSize, FileRecord::kSize bytes) at
// its offset, record k of a file at k times its record length, also where the file cuts it short.
void HoldRecordBytes(std::string_view file, uint64_t offset, size_t count, uint8_t* held);

// `path` up to and including its last '.', followed by `extension`. The '.' may stand in a
// directory name; a path without any '.' gives no path at all.
std::optional<std::string> ReplaceExtension(std::string_view path, std::string_view extension);

// The path of an area's files.dat: beside its files.bbs list (extension "dat") when the area
// names one, else "files.dat" appended directly to its download path. No path when the
// files.bbs path holds no '.'.
std::optional<std::string> FilesDatPath(const AreaRecord& area);
