// The dry run of a zub run (fbdump --plan): what the next run in the base's directory does, by
// zub's own rules (common/base/file_base_rules.h, files_dat.h), with nothing written. It reads
// area.dat and maxfiles.idx, tests the entries the rebuild tests, walks the kept entries as the
// scan does and reads both records of every duplicate pair, and gives the entries the run drops
// with the lines it logs for them, each pair with the side that wins and why, and the entries of
// the request.idx it writes. PlanText and PlanJson write it out.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/base/records.h"
#include "common/os/codes.h"
#include "tools/base_check.h"

class CodePage;

// An index entry and its place in maxfiles.idx as it stands.
struct PlannedEntry {
  uint32_t entry = 0;
  IndexEntry bytes;
};

// An entry the rebuild drops, and the texts of the lines the run logs for it (without the
// time and the mark).
struct PlannedDrop {
  PlannedEntry entry;
  std::vector<std::string> log;
};

// One side of a duplicate pair: the entry, and its record's date as the scan compares it, 0
// when the record cannot be read (rc, and the lines the run logs for it).
struct PlannedSide {
  PlannedEntry entry;
  ReturnCode rc = kNoError;
  DosDate date;
  std::vector<std::string> log;
};

// A pair of neighbours with equal names, at kept positions `position` and `position` + 1: the
// first side is the entry that stands there after the pairs before it were resolved.
struct PlannedPair {
  uint32_t position = 0;
  PlannedSide first, second;
  bool firstWins = false;  // the first is carried into the second slot
};

struct RunPlan {
  uint32_t areas = 0;
  uint64_t entries = 0;  // of maxfiles.idx
  std::vector<PlannedDrop> drops;
  std::vector<PlannedPair> pairs;
  std::vector<PlannedEntry> request;  // in the order of request.idx
};

// Plans the run in the current directory. Returns the plan, or the failure when area.dat or
// maxfiles.idx cannot be read.
std::optional<RunPlan> PlanRun(CheckFailure* failure);

// Where the written plan goes, a block at a time: each call hands on the text after the last.
using PlanSpill = std::function<void(const std::string& text)>;

// The plan as text: a summary, then one block per dropped entry, one line per pair and one per
// entry of request.idx. `base` is the directory as the user named it; names and paths decoded
// from `page`.
void PlanText(const std::string& base, const RunPlan& plan, const CodePage& page,
              const PlanSpill& spill);

// The plan as one JSON document: "drops" (the entry numbers the run drops), "dropped" (each with
// its log lines), "pairs" and "request" (each entry's "entry", "name", "area", "record"); every
// name both decoded ("name") and as the hex of its bytes ("nameHex").
void PlanJson(const std::string& base, const RunPlan& plan, const CodePage& page,
              const PlanSpill& spill);

// The version of the plan's JSON layout.
inline constexpr unsigned kPlanJsonFormat = 1;
