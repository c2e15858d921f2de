// Writes the seed corpus of every fuzz target, small well-formed inputs built with the test
// fixture's record builders, into DIR/<target>/. Usage: fuzz_seeds DIR
#include <cstdio>
#include <filesystem>
#include <map>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "tests/support/fixture.h"

namespace {

using Seeds = std::map<std::string, std::vector<std::string>>;

// Returns the section as a string so that inputs can be joined with +. The order of joining must
// be the order in which the target reads its sections.
std::string Bytes(std::string_view bytes) {
  std::string out;
  fuzz::PutBytes(&out, bytes);
  return out;
}

// The two dates differ only in their day bits, 0x24A2 and 0x24A5, so kMay5 compares as the later
// one.
const DosDate kMay2 = DosDate::From(2, 5, 1998);
const DosDate kMay5 = DosDate::From(5, 5, 1998);

// A base of three areas: files.dat beside the files.bbs list, files.dat in the download
// directory, and a files.bbs path without '.' (no files.dat). Entries with and without '.', the
// NoFile flag, runs of equal names, a record past the end and an area that does not exist.
std::string ZubBase(uint8_t commandLine, uint16_t areaLength, uint8_t recordLength) {
  // The first byte goes in raw, without a length prefix; the four sections after it are area.dat,
  // the index and two files.dat contents.
  std::string out(1, static_cast<char>(commandLine));
  out += Bytes(AreaDatBytes(
      {{"Utils", "", "AREA1.BBS"}, {"Games", "dl_", ""}, {"Text", "", "NODOT"}}, areaLength));
  out += Bytes(IndexBytes({{"A.ZIP", 0, 0},
                           {"BETA.ZIP", 0, 1},
                           {"BETA.ZIP", 1, 0},
                           {"BETA.ZIP", 1, 1},
                           {"README", 0, 2},
                           {"README", 1, 2},
                           {"TODO", 1, 9},
                           {"TODO", 2, 0},
                           {"ZETA.ARJ", 7, 0},
                           {"ZETA.ARJ", 0, 3}}));
  out += Bytes(FilesDatBytes({{"A.ZIP", 0x41, kMay2, 3, 1000},
                              {"BETA.ZIP", 0x41, kMay5, 0, 20},
                              {"README", 0x02, kMay2, 0, 0},
                              {"ZETA.ARJ", 0x71, DosDate{0}, 9, 9}},
                             recordLength));
  // 0x43 is 0x41 with the NoFile bit added, so it passes the single-bit test but is not equal to
  // kFlagsLimited as a whole word.
  out += Bytes(FilesDatBytes({{"BETA.ZIP", 0x43, kMay2, 1, 2},
                              {"BETA.ZIP", 0x41, kMay5, 1, 2},
                              {"README", 0x00, kMay5, 0, 0}},
                             recordLength));
  return out;
}

std::string GarnoInput(uint8_t form, const std::string& file) {
  // The target takes the form byte modulo its four argument forms, so 0 to 3 select them in table
  // order.
  return std::string(1, static_cast<char>(form)) + Bytes(file);
}

Seeds AllSeeds() {
  // Of these flags only 0x41 is to be converted by garno; 0x71 and 0x43 must come through
  // unchanged.
  const std::string records = FilesDatBytes(
      {{"README.TXT", 0x41, kMay2}, {"A.ZIP", 0x71, kMay5}, {"B.ZIP", 0x43, kMay5}}, 64);
  Seeds seeds;
  // Record lengths 37 and 38 sit on either side of kZubMinRecordLength, and area lengths 1000 and
  // 1100 on either side of the 1056 bytes held per area.
  seeds["zub_run_fuzzer"] = {ZubBase(0, 1056, 64),
                             ZubBase(1, 1056, 64),
                             ZubBase(4, 1000, 128),
                             ZubBase(2, 1100, 40),
                             std::string(1, '\0') + Bytes("") + Bytes(""),
                             ZubBase(0, 1056, 16),
                             ZubBase(1, 1056, 37),
                             ZubBase(0, 1056, 38),
                             ZubBase(6, 1056, 64),
                             ZubBase(8, 1056, 64),
                             ZubBase(9, 1056, 64)};
  // The 20 extra bytes are less than one 64-byte record and must stay as they are. Length 16 is
  // exactly garno's minimum, and 13 bytes end just before the length field at byte 13, so that
  // input must be refused.
  seeds["garno_run_fuzzer"] = {
      GarnoInput(0, records),
      GarnoInput(0, records + std::string(20, 'x')),
      GarnoInput(1, FilesDatBytes({{"A.ZIP", 0x41, kMay2}, {"B.ZIP", 0x41, kMay2}}, 128)),
      GarnoInput(0, FilesDatBytes({{"A", 0x41, kMay2}, {"B", 0x41, kMay2}}, 16)),
      GarnoInput(2, records),
      GarnoInput(3, records),
      GarnoInput(0, std::string(13, 'y')),
  };
  // Explicit lengths keep the embedded zeros, where a plain literal would end at the first. "a",
  // "b" and "c" make four arguments with the program name, a count at which the target expects no
  // option to take effect.
  seeds["options_fuzzer"] = {"-D", std::string("-dreport.txt\0-Lrun.log", 22), "-L",
                             std::string("a\0b\0c", 5), "-Lx"};
  // The first name fills all 12 bytes and has no zero; the second carries bytes behind its zero.
  // In the last path the only '.' is in a directory name, so the replacement gives "D:\BBS.new".
  seeds["records_fuzzer"] = {IndexBytes({{"ABCDEFGHIJKL", 1, 2}}),
                             IndexBytes({{std::string("README\0XYZ", 10), 3, 4}}) + records,
                             AreaDatBytes({{"Utils", "E:\\DL\\", "D:\\BBS.V2\\FILES.BBS"}}),
                             "D:\\BBS.V2\\AREA1\\FILESBBS"};
  // These inputs have no length prefix because the target uses its whole input as area.dat. The
  // "tail" is too short to count as another area.
  seeds["area_table_fuzzer"] = {
      AreaDatBytes({{"Utils", "", "AREA1.BBS"}, {"Games", "dl/", ""}, {"Text", "", "NODOT"}}),
      AreaDatBytes({{"A", "x", ""}, {"B", "y", ""}}, 1000),
      AreaDatBytes({{"A", "x", ""}, {"B", "y", ""}}, 1100) + "tail"};
  // Each input starts with a little-endian record number. Record 5 at length 64 would begin at
  // byte 320, past the 100 bytes kept, so the read must fail.
  seeds["files_dat_fuzzer"] = {
      std::string("\2\0", 2) + Bytes(records),
      std::string("\1\0", 2) + Bytes(FilesDatBytes({{"A", 0x41, kMay2}, {"B", 0x02, kMay5}}, 128)),
      std::string("\5\0", 2) + Bytes(records.substr(0, 100)),
      std::string("\1\0", 2) + Bytes(FilesDatBytes({{"A", 0x02, kMay2}, {"B", 0x02, kMay5}}, 37)),
      std::string("\1\0", 2) + Bytes(FilesDatBytes({{"A", 0x02, kMay2}, {"B", 0x02, kMay5}}, 38))};
  return seeds;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds DIR\n");
    return 2;
  }
  for (const auto& [target, inputs] : AllSeeds()) {
    std::filesystem::path dir = std::filesystem::path(argv[1]) / target;
    std::filesystem::create_directories(dir);
    // Files are named by position in the list and overwritten on a rerun; seeds left over from a
    // longer list are not removed.
    for (size_t i = 0; i < inputs.size(); ++i)
      fuzz::Write((dir / ("seed" + std::to_string(i))).string(), inputs[i]);
  }
  return 0;
}
