// LoadAreaTable on a fuzzed area.dat: the area count follows the record length of record 0,
// every held record's fields stay within its 1056 bytes, and each area's files.dat path is the
// one the path rule gives.
#include <algorithm>

#include "common/base/base_names.h"
#include "common/base/records.h"
#include "fuzz/fuzz_support.h"
#include "zub/area_table.h"
#include "zub/run_state.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::SilenceConsole();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string areaDat(reinterpret_cast<const char*>(data), size);
  fuzz::WorkDir dir;
  fuzz::Write(kAreaDat, areaDat);
  ResetRunState();
  LoadAreaTable();

  const RecordLength stride = AreaDatRecordLength(data, size);
  const size_t expected =
      stride.status == RecordLength::kUsable ? std::min<size_t>(size / stride.value, 65536) : 0;
  FUZZ_CHECK(State.Tables.AreaCount == expected);
  for (uint32_t k = 0; k < State.Tables.AreaCount; ++k) {
    std::optional<AreaRecord> area = AreaAt(static_cast<uint16_t>(k));
    FUZZ_CHECK(area.has_value());
    std::optional<std::string> path = FilesDatPath(*area);
    const std::string* held = FilesDatPathOf(static_cast<uint16_t>(k));
    FUZZ_CHECK(path.has_value() == (held != nullptr));
    if (held) FUZZ_CHECK(*held == *path);
  }
  FUZZ_CHECK(!AreaAt(static_cast<uint16_t>(State.Tables.AreaCount)) ||
             State.Tables.AreaCount == 65536);
  ResetRunState();
  return 0;
}
