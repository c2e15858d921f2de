// Record layouts and path rules.
#include "common/records.h"

#include <gtest/gtest.h>

#include "tests/support/fixture.h"

TEST(PathRules, ReplaceExtensionAndFilesDatPath) {
  struct Case {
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
  std::copy_n(idx.data(), 16, full.bytes);
  std::copy_n(idx.data() + 16, 16, shortName.bytes);
  EXPECT_EQ(full.name(), "ABCDEFGHIJKL");
  EXPECT_EQ(full.areaNumber(), 1);
  EXPECT_EQ(full.recordNumber(), 2);
  EXPECT_EQ(shortName.name(), "README");

  // Area fields without a zero byte stop at the next field's offset.
  std::vector<uint8_t> area(AreaRecord::kSize, 'x');
  AreaRecord record{area.data()};
  EXPECT_EQ(record.areaName().size(), 390u);
  EXPECT_EQ(record.downloadPath().size(), 240u);
  EXPECT_EQ(record.filesBbsPath().size(), 418u);

  FileRecord file;
  std::fill(std::begin(file.bytes), std::end(file.bytes), 'y');
  EXPECT_EQ(file.fileName().size(), 13u);
}

TEST(Records, FieldsAreLittleEndianAtTheirOffsets) {
  std::string bytes =
      FilesDatBytes({{"A.ZIP", 0x0141, DosDate{0xABCD}, 0x01020304, 0x0A0B0C0D}}, 64);
  const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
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

TEST(DosDates, DecodeAndOrder) {
  DosDate newYearsDay = DosDate::From(1, 1, 2001);
  EXPECT_EQ(newYearsDay.day(), 1u);
  EXPECT_EQ(newYearsDay.month(), 1u);
  EXPECT_EQ(newYearsDay.year(), 2001u);
  DosDate max{0xFFFF};
  EXPECT_EQ(max.day(), 31u);
  EXPECT_EQ(max.month(), 15u);
  EXPECT_EQ(max.year(), 2107u);
  EXPECT_LT(DosDate::From(31, 12, 2000), newYearsDay);
  EXPECT_LT(DosDate::From(31, 1, 2001), DosDate::From(1, 2, 2001));
  EXPECT_LT(DosDate{0}, DosDate::From(1, 1, 1980));
  EXPECT_LT(DosDate::From(31, 12, 2107), max);
}
