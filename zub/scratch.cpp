// Scratch files beside the file that a run replaces: made exclusively under the first free name,
// without permission bits until they are complete, so that one a killed run left is known.
#include "zub/scratch.h"

#include "common/base/base_names.h"
#include "zub/outputs.h"

namespace {

constexpr unsigned kScratchBase = sizeof kScratchDigits - 1;

// The name of scratch file `n`, in the order in which they are taken.
std::string ScratchName(unsigned n) {
  std::string name = kScratchPrefix;
  name += kScratchDigits[n / kScratchBase];
  name += kScratchDigits[n % kScratchBase];
  return name;
}

}  // namespace

void RemoveLeftScratch() {
  // A run holds at most three scratch files at once (the new index or the copy of the old one,
  // request.idx, the report), each made under the first free name: those it leaves stand among
  // the first names, with fewer than kGap free ones between them.
  constexpr unsigned kGap = 4;
  unsigned free = 0;
  for (unsigned n = 0; n < kScratchBase * kScratchBase && free < kGap; ++n)
    free = DosDeleteOwnFile(ScratchName(n).c_str()) == kErrorFileNotFound ? free + 1 : 0;
}

ReturnCode CreateScratchAt(const HPlace& beside, bool takeLeft, HFile* file, HPlace* scratch) {
  ReturnCode rc = kErrorFileExists;
  for (unsigned n = 0;
       n < kScratchBase * kScratchBase && (rc == kErrorFileExists || rc == kErrorAccessDenied);
       ++n) {
    *scratch = beside.Sibling(ScratchName(n));
    auto create = [&] {
      return DosOpenAt(scratch, OpenMode::kCreateNew, file, nullptr, OpenLinks::kRefuse);
    };
    rc = create();
    if (rc == kErrorFileExists && takeLeft && DosDeleteOwnAt(*scratch) == kNoError) rc = create();
    FileIdentity identity;
    ReturnCode asked = rc == kNoError ? DosQueryFileIdentity(file, &identity) : kNoError;
    if (rc == kNoError && (asked != kNoError || IsMissingBaseFile(identity))) {
      *file = HFile{};  // given up: closed before its name is removed
      DosDeleteOwnAt(*scratch);
      rc = asked != kNoError ? asked : kErrorAccessDenied;
    }
  }
  return rc;
}

ReturnCode CreateScratch(HFile* file, std::string* name) {
  HPlace here, scratch;
  ReturnCode rc = DosResolve(kScratchPrefix, &here);
  if (rc == kNoError) rc = CreateScratchAt(here, true, file, &scratch);
  if (rc == kNoError) *name = scratch.name();
  return rc;
}
