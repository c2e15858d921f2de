// Record layouts and path rules.
#include "common/base/records.h"

#include <gtest/gtest.h>

#include "tests/support/fixture.h"

// The cases pin one rule: what follows the last dot of the whole string is replaced, with no
// regard for backslashes. "D:\BBS.V2\AREA1\FILESBBS" therefore loses its last directory and
// becomes "D:\BBS.dat".
TEST(PathRules, ReplaceExtensionAndFilesDatPath) {
  struct Case {
    // A non-empty filesBbs decides alone. download counts only when filesBbs is empty, so
    // "FILESBBS", which has no dot, yields no path although a download path is given.
    const char* filesBbs;
    const char* download;
    const char* expected;  // nullptr: no path
  } cases[] = {
      {"D:\\BBS\\AREA1\\FILES.BBS", "", "D:\\BBS\\AREA1\\FILES.dat"},
      {"D:\\BBS.V2\\AREA1\\FILES.BBS", "", "D:\\BBS.V2\\AREA1\\FILES.dat"},
      {"D:\\BBS.V2\\AREA1\\FILESBBS", "", "D:\\BBS.dat"},
      {"D:\\AREA1\\FILES.", "", "D:\\AREA1\\FILES.dat"},
      {"D:\\AREA1\\FILES.LIST", "", "D:\\AREA1\\FILES.dat"},
      {"", "E:\\DL\\AREA1\\", "E:\\DL\\AREA1\\files.dat"},
      {"", "", "files.dat"},
      {"FILESBBS", "E:\\DL\\", nullptr},
  };
  for (const Case& c : cases) {
    std::string bytes = AreaDatBytes({{"AREA", c.download, c.filesBbs}});
    AreaRecord area{reinterpret_cast<const uint8_t*>(bytes.data())};
    std::optional<std::string> path = FilesDatPath(area);
    if (c.expected) {
      // ASSERT, not EXPECT: dereferencing an empty optional on the next line would be undefined.
      ASSERT_TRUE(path.has_value()) << c.filesBbs;
      EXPECT_EQ(*path, c.expected) << c.filesBbs;
    } else {
      EXPECT_FALSE(path.has_value()) << c.filesBbs;
    }
  }
  EXPECT_EQ(ReplaceExtension("C:\\Uploads\\Files.dat", "new"), "C:\\Uploads\\Files.new");
  EXPECT_FALSE(ReplaceExtension("", "new").has_value());
}

TEST(Records, TextFieldsEndAtZeroByteOrBound) {
  // A full 12-character index name has no zero byte; leftovers behind a zero byte are no part.
  std::string idx = IndexBytes({{"ABCDEFGHIJKL", 1, 2}, {std::string("README\0XYZ", 10), 3, 4}});
  IndexEntry full, shortName;
  // Entries are 16 bytes with no header before them, so the second starts at offset 16. Twelve
  // bytes go to the name, and the other four hold the two numbers.
  std::copy_n(idx.data(), 16, full.bytes);
  std::copy_n(idx.data() + 16, 16, shortName.bytes);
  EXPECT_EQ(full.name(), "ABCDEFGHIJKL");
  EXPECT_EQ(full.areaNumber(), 1);
  EXPECT_EQ(full.recordNumber(), 2);
  // The explicit length 10 in the spec keeps the zero byte and XYZ in the input, so it is name()
  // that has to cut at the sixth character.
  EXPECT_EQ(shortName.name(), "README");

  // Area fields without a zero byte stop at the next field's offset.
  std::vector<uint8_t> area(AreaRecord::kSize, 'x');
  AreaRecord record{area.data()};
  EXPECT_EQ(record.areaName().size(), 390u);
  EXPECT_EQ(record.downloadPath().size(), 240u);
  // filesBbsPath starts at offset 638, so a bound of 418 ends it at 638 + 418 = 1056.
  EXPECT_EQ(record.filesBbsPath().size(), 418u);

  FileRecord file;
  std::fill(std::begin(file.bytes), std::end(file.bytes), 'y');
  // Bytes 0 to 12 belong to the name. Byte 13 already holds the record length, so reading further
  // would take it for text.
  EXPECT_EQ(file.fileName().size(), 13u);
}

TEST(Records, FieldsAreLittleEndianAtTheirOffsets) {
  std::string bytes =
      FilesDatBytes({{"A.ZIP", 0x0141, DosDate{0xABCD}, 0x01020304, 0x0A0B0C0D}}, 64);
  // Read as unsigned bytes: where plain char is signed, 0xCD would compare as a negative number.
  const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
  // The record length is a single byte, and the 16-bit field 0x0141 follows directly at 14, low
  // byte first.
  EXPECT_EQ(b[13], 64);
  EXPECT_EQ(b[14], 0x41);
  EXPECT_EQ(b[15], 0x01);
  EXPECT_EQ(b[22], 0x04);
  EXPECT_EQ(b[25], 0x01);
  EXPECT_EQ(b[30], 0xCD);
  EXPECT_EQ(b[31], 0xAB);
  EXPECT_EQ(b[34], 0x0D);
  EXPECT_EQ(b[37], 0x0A);
  std::string area = AreaDatBytes({{"N", "D", "F"}}, 0x1234);
  EXPECT_EQ(static_cast<uint8_t>(area[4]), 0x34);
  EXPECT_EQ(static_cast<uint8_t>(area[5]), 0x12);
}

// A length counts as stated once the file reaches its last byte: byte 13 in files.dat, hence 14
// bytes, and bytes 4 and 5 in area.dat, hence 6. A length that is too short is still returned in
// value, while one not stated gives 0.
TEST(Records, RecordLengthIsStatedByRecordZeroAndCheckedAgainstTheReadersMinimum) {
  const std::string files38 = FilesDatBytes({{"A"}}, 38);
  const std::string area = AreaDatBytes({{"N", "D", "F"}}, 700);
  struct Case {
    const char* what;
    std::string head;  // the file's first bytes
    bool areaDat;
    unsigned minimum;  // files.dat only
    RecordLength::Status status;
    unsigned value;
  } cases[] = {
      {"files.dat of 13 bytes", files38.substr(0, 13), false, 1, RecordLength::kNotStated, 0},
      {"files.dat of 14 bytes", files38.substr(0, 14), false, 1, RecordLength::kUsable, 38},
      {"zub on records of 38", files38, false, kZubMinRecordLength, RecordLength::kUsable, 38},
      {"zub on records of 37", FilesDatBytes({{"A"}}, 37), false, kZubMinRecordLength,
       RecordLength::kTooShort, 37},
      {"garno on records of 16", FilesDatBytes({{"A"}}, 16), false, kGarnoMinRecordLength,
       RecordLength::kUsable, 16},
      {"garno on records of 15", FilesDatBytes({{"A"}}, 15), false, kGarnoMinRecordLength,
       RecordLength::kTooShort, 15},
      {"files.dat stating 0", std::string(64, '\0'), false, 1, RecordLength::kTooShort, 0},
      {"area.dat of 5 bytes", area.substr(0, 5), true, 0, RecordLength::kNotStated, 0},
      {"area.dat of 6 bytes", area.substr(0, 6), true, 0, RecordLength::kUsable, 700},
      {"area.dat stating 0", std::string(6, '\0'), true, 0, RecordLength::kTooShort, 0},
      // A record must reach the first byte of filesBbsPath (offset 638).
      {"area.dat stating 638", AreaDatBytes({{"N"}}, 638), true, 0, RecordLength::kTooShort, 638},
      {"area.dat stating 639", AreaDatBytes({{"N"}}, 639), true, 0, RecordLength::kUsable, 639},
      {"area.dat stating 32 (1056 with a bit flipped)", AreaDatBytes({{"N"}}, 1056 ^ 1024), true, 0,
       RecordLength::kTooShort, 32},
  };
  for (const Case& c : cases) {
    const auto* head = reinterpret_cast<const uint8_t*>(c.head.data());
    RecordLength got = c.areaDat ? AreaDatRecordLength(head, c.head.size())
                                 : FilesDatRecordLength(head, c.head.size(), c.minimum);
    EXPECT_EQ(got.status, c.status) << c.what;
    EXPECT_EQ(got.value, c.value) << c.what;
  }
}

TEST(Records, RecordsAreHeldWholeWithZerosWhereTheFileEnds) {
  const std::string file = "0123456789";
  uint8_t held[6];
  // Six bytes from offset 6 of a ten-byte file: four exist, and the last two are filled with
  // zeros.
  HoldRecordBytes(file, 6, sizeof held, held);
  EXPECT_EQ(std::string(held, held + sizeof held), std::string("6789\0\0", 6));
  // Overwrites the earlier result, so the zeros expected next must come from the call itself.
  // Offset 12 lies wholly past the end.
  std::fill(std::begin(held), std::end(held), 'x');
  HoldRecordBytes(file, 12, sizeof held, held);
  EXPECT_EQ(std::string(held, held + sizeof held), std::string(6, '\0'));
  HoldRecordBytes(file, 2, sizeof held, held);
  EXPECT_EQ(std::string(held, held + sizeof held), "234567");
}

TEST(DosDates, DecodeAndOrder) {
  DosDate newYearsDay = DosDate::From(1, 1, 2001);
  EXPECT_EQ(newYearsDay.day(), 1u);
  EXPECT_EQ(newYearsDay.month(), 1u);
  EXPECT_EQ(newYearsDay.year(), 2001u);
  // The fields are decoded without a validity check: all bits set give month 15, and the seven
  // year bits give 1980 + 127 = 2107.
  DosDate max{0xFFFF};
  EXPECT_EQ(max.day(), 31u);
  EXPECT_EQ(max.month(), 15u);
  EXPECT_EQ(max.year(), 2107u);
  // Year, month and day lie from high bits to low, so comparing raw values orders dates:
  // 31.12.2000 is 10655, 1.1.2001 is 10785.
  EXPECT_LT(DosDate::From(31, 12, 2000), newYearsDay);
  EXPECT_LT(DosDate::From(31, 1, 2001), DosDate::From(1, 2, 2001));
  // The raw value 0 has day and month 0 and sorts before the earliest real date, whose value is
  // 33.
  EXPECT_LT(DosDate{0}, DosDate::From(1, 1, 1980));
  EXPECT_LT(DosDate::From(31, 12, 2107), max);
}
