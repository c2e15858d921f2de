// Scratch files beside the file that a run replaces: made exclusively under the first free name,
// without permission bits until they are complete, so that one a killed run left is known.
#include "zub/scratch.h"

#include <functional>
#include <utility>

#include "common/base/base_names.h"
#include "common/os/codes.h"
#include "common/os/files.h"
#include "common/os/names.h"
#include "common/os/places.h"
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

// Whether `name` is one of the scratch names exactly as they are written.
bool IsScratchName(const std::string& name) {
  const std::string prefix = kScratchPrefix, digits = kScratchDigits;
  return name.size() == prefix.size() + 2 && name.compare(0, prefix.size(), prefix) == 0 &&
         digits.find(name[prefix.size()]) != std::string::npos &&
         digits.find(name[prefix.size() + 1]) != std::string::npos;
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

ReturnCode CreateScratchFile(const HPlace& beside, bool takeLeft, Replacement::NewFile* made) {
  std::function<bool(const HPlace&, const FileStatus&)> leftOver;
  if (takeLeft)
    leftOver = [](const HPlace& named, const FileStatus&) { return IsScratchName(named.name()); };
  return Replacement::CreateFirstFree(
      beside, kScratchBase * kScratchBase, ScratchName, leftOver,
      [](const FileIdentity& identity) {
        return IsMissingBaseFile(identity) ? kErrorAccessDenied : kNoError;
      },
      made);
}

ReturnCode CreateScratchAt(const HPlace& beside, bool takeLeft, HFile* file, HPlace* scratch) {
  Replacement::NewFile made;
  const ReturnCode rc = CreateScratchFile(beside, takeLeft, &made);
  if (rc == kNoError) {
    *file = std::move(made.file);
    *scratch = made.at;
  }
  return rc;
}

ReturnCode CreateScratch(Replacement::NewFile* made) {
  HPlace here;
  if (ReturnCode rc = DosResolve(kScratchPrefix, &here)) return rc;
  return CreateScratchFile(here, true, made);
}
