// A power cut at every call: zub (without and with -D, and on an index with nothing to drop) and
// garno run once to count their calls, then once with the power cut at each call (at evenly
// spaced ones where a run makes too many) by the test builds (tests/hooks/power_cut.h). From
// what each cut leaves, the test writes out the states a file system may show after it: each
// directory as of its last sync or with all its changes since applied, each file changed since
// its last fsync with its durable or its newer bytes (all of them one way, and each one alone the
// other way). On every state: no index entry is lost, maxfiles.idx is the old index or the whole
// new one, garno's files.dat the old file or the whole new one, the run log keeps its history;
// after a run that ended and reported success its result stands; and the next run works and
// leaves nothing of the cut behind.
#include "tests/hooks/power_cut.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/support/format.h"
#include "common/os/os.h"
#include "tests/support/board.h"
#include "tests/support/fixture.h"
#include "tests/support/runner.h"

namespace {

// At most this many cuts per run; a run of more calls is cut at evenly spaced ones.
constexpr unsigned long kMaxCuts = 400;

// What a cut left, as the power-cut build wrote it.
struct Journal {
  unsigned long calls = 0;
  bool cut = false;
  std::string cutCall;  // the call that was not made
  struct Dir {
    std::string path;
    std::map<std::string, std::string> synced, current;  // name: file
    std::vector<std::string> subdirs;
  };
  std::vector<Dir> dirs;
  std::map<std::string, std::string> durable, now;  // file: bytes
};

Journal ReadJournal(const std::string& dir) {
  Journal journal;
  std::istringstream lines(ReadFile(dir + "/journal"));
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string what, file, name;
    words >> what;
    if (what == "calls") {
      words >> journal.calls;
    } else if (what == "end") {
      words >> name;
      journal.cut = name == "cut";
      words >> journal.cutCall;
    } else if (what == "dir") {
      journal.dirs.emplace_back();
      words >> journal.dirs.back().path;
    } else if (what == "subdir") {
      words >> name;
      journal.dirs.back().subdirs.push_back(name);
    } else if (what == "durable" || what == "current") {
      words >> file >> std::ws;
      std::getline(words, name);
      (what == "durable" ? journal.dirs.back().synced : journal.dirs.back().current)[name] = file;
      journal.durable[file] = ReadFile(dir + "/" + file + ".durable");
      journal.now[file] = ReadFile(dir + "/" + file + ".now");
    }
  }
  return journal;
}

// A state that a power cut may leave: the files of the tree by path, and its directories.
struct CrashState {
  std::vector<std::string> dirs;
  std::map<std::string, std::string> files;
  std::string told;  // how it came about

  std::string Key() const {
    std::string key;
    for (const auto& [path, bytes] : files) key += path + '\0' + bytes + '\0';
    return key;
  }
  void Write(const Board& board) const {
    for (const std::string& dir : dirs)
      if (dir != ".") MakeDir(board / dir);
    board.Put(files);
  }
};

// The states that the cut of `journal` may leave.
std::vector<CrashState> StatesAfter(const Journal& journal) {
  std::vector<size_t> changed;  // the directories whose entries changed since their last sync
  for (size_t d = 0; d < journal.dirs.size(); ++d)
    if (journal.dirs[d].synced != journal.dirs[d].current) changed.push_back(d);
  std::vector<CrashState> states;
  for (unsigned mask = 0; mask < (1u << changed.size()); ++mask) {
    // Each changed directory as of its last sync or with all its changes.
    std::vector<const std::map<std::string, std::string>*> listings;
    std::string told;
    for (size_t d = 0; d < journal.dirs.size(); ++d) {
      const Journal::Dir& dir = journal.dirs[d];
      size_t k = std::find(changed.begin(), changed.end(), d) - changed.begin();
      const bool all = k == changed.size() || (mask >> k & 1);
      listings.push_back(all ? &dir.current : &dir.synced);
      if (k < changed.size())
        told += "directory " + dir.path + (all ? " with" : " without") +
                " its changes since its last sync; ";
    }
    // The files changed since their last fsync: all with their newer or all with their durable
    // bytes, and each one alone the other way.
    std::vector<std::pair<std::string, std::string>> dirty;  // file, a name of it
    for (size_t d = 0; d < journal.dirs.size(); ++d)
      for (const auto& [name, file] : *listings[d])
        if (journal.durable.at(file) != journal.now.at(file))
          dirty.emplace_back(file, journal.dirs[d].path + "/" + name);
    std::vector<std::pair<bool, size_t>> choices = {{true, dirty.size()}, {false, dirty.size()}};
    for (size_t f = 0; f < dirty.size(); ++f) {
      choices.emplace_back(true, f);
      choices.emplace_back(false, f);
    }
    for (const auto& [newer, odd] : choices) {
      CrashState state;
      state.told = told + "files changed since their fsync with their " +
                   (newer ? "newer" : "durable") + " bytes";
      if (odd < dirty.size())
        state.told += ", but " + dirty[odd].second + (newer ? " durable" : " newer");
      for (size_t d = 0; d < journal.dirs.size(); ++d) {
        const Journal::Dir& dir = journal.dirs[d];
        state.dirs.push_back(dir.path);
        for (const auto& [name, file] : *listings[d]) {
          bool useNewer = newer;
          if (odd < dirty.size() && dirty[odd].first == file) useNewer = !newer;
          state.files[dir.path + "/" + name] =
              useNewer ? journal.now.at(file) : journal.durable.at(file);
        }
      }
      states.push_back(state);
    }
  }
  return states;
}

struct CutRun {
  RunResult result;
  Journal journal;
};

// Runs the power-cut build `binary` on a board of `base`, cut at call `at` (0: none), with
// `environment` added to the run's.
CutRun RunCut(const std::string& binary, const std::vector<std::string>& args, const Files& base,
              unsigned long at, const std::vector<std::string>& environment) {
  const Board board(base);
  const std::string journal = board.Beside("journal");
  MakeDir(journal);
  RunOptions options = board.Options();
  options.environment = {"FB_POWERCUT_JOURNAL=" + journal, "FB_POWERCUT_ROOT=" + board.path(),
                         "FB_POWERCUT_AT=" + std::to_string(at)};
  options.environment.insert(options.environment.end(), environment.begin(), environment.end());
  CutRun run;
  run.result = RunProgram(binary, args, options);
  run.journal = ReadJournal(journal);
  return run;
}

// Cuts the power at every call of a run of `binary` on a board of `base` (at evenly spaced
// calls, at most kMaxCuts, in a longer run), and after its end; calls `check` on every state
// that these cuts may leave, written into a board of its own. `ended` tells a state after the
// run ended, with `exitCode`. `environment` is added to every run's.
void CutEverywhere(const std::string& binary, const std::vector<std::string>& args,
                   const Files& base,
                   const std::function<void(const Board& board, bool ended)>& check,
                   const std::vector<std::string>& environment = {}, int exitCode = 0) {
  const CutRun whole = RunCut(binary, args, base, 0, environment);
  ASSERT_EQ(whole.result.exitCode, exitCode) << whole.result.out;
  ASSERT_FALSE(whole.journal.cut);
  ASSERT_GT(whole.journal.calls, 0u) << "the power-cut build saw no call";
  const unsigned long calls = whole.journal.calls;
  const unsigned long step = (calls + kMaxCuts - 1) / kMaxCuts;
  std::set<std::string> seen;
  auto checkStates = [&](const CutRun& run, const std::string& when) {
    const bool ended = !run.journal.cut;
    if (ended) {
      EXPECT_EQ(run.result.exitCode, exitCode) << when;
    } else {
      EXPECT_EQ(run.result.exitCode, kPowerCutExit) << when;
    }
    for (const CrashState& state : StatesAfter(run.journal)) {
      if (!seen.insert((ended ? "ended\n" : "cut\n") + state.Key()).second) continue;
      SCOPED_TRACE(when + ": " + state.told);
      const Board board;
      state.Write(board);
      check(board, ended);
    }
  };
  checkStates(whole, "after the end");
  for (unsigned long at = 1; at <= calls; at += step) {
    const CutRun run = RunCut(binary, args, base, at, environment);
    checkStates(run, Format("cut at call %lu of %lu (%s)", at, calls,
                            run.journal.cut ? run.journal.cutCall.c_str() : "after the end"));
  }
}

// ---------------------------------------------------------------------------------------------
// zub

// The base of a zub case, and what the board writes into it during the run.
struct ZubBase {
  std::string index = IndexBytes(
      {{"GONE", 0, 0}, {"README", 1, 0}, {"A.ZIP", 0, 1}, {"A.ZIP", 1, 1}, {"B.ZIP", 0, 2}});
  std::string earlierOld;  // the maxfiles.old of an earlier run, when there is one
  // The request.idx of an earlier run, which the board answers file requests from.
  std::string earlierRequest = IndexBytes({{"EARLIER.ZIP", 0, 1}});
  std::string history = "# 01.01.1999 00:00:00 Ende\n";
  // What the board, holding maxfiles.idx open from the start, writes into it right after the
  // run has renamed its new index over it, into the old file: `boardBytes` behind its end
  // (entries with a '.', which the run carries over), or at `boardAt` (a rewrite in place, which
  // the run keeps in maxfiles.idx.late).
  std::string boardBytes;
  long boardAt = -1;

  std::string Added() const { return boardAt < 0 ? boardBytes : ""; }
  // The old index once the board has written into it.
  std::string BoardsOld() const {
    return boardAt < 0 ? index + boardBytes
                       : std::string(index).replace(boardAt, boardBytes.size(), boardBytes);
  }
  // The hooks of the power-cut build that play that board, with the bytes it writes beside
  // `board`.
  std::vector<std::string> BoardHooks(const Board& board) const {
    if (boardBytes.empty()) return {};
    WriteFile(board.Beside("bytes"), boardBytes);
    return {"FB_HOOK_AT=maxfiles.idx", "FB_HOOK_CALL=rename", "FB_HOOK_AFTER=1",
            "FB_HOOK_WRITE=maxfiles.idx " + (boardAt < 0 ? "end" : std::to_string(boardAt)) + " " +
                board.Beside("bytes")};
  }

  // The base's files. Area 0 keeps its files.dat in the base's directory, area 1 in a1/. README
  // and GONE are dropped.
  Files AsFiles() const {
    Files files = {
        {"area.dat", AreaDatBytes({{"AREA0", "", ""}, {"AREA1", "a1/", ""}})},
        {"files.dat", FilesDatBytes({{"GONE", kFlagNoFile},
                                     {"A.ZIP", 0x0041, DosDate::From(1, 2, 2001)},
                                     {"B.ZIP", 0x0041, DosDate::From(1, 2, 2001)}})},
        {"a1/files.dat",
         FilesDatBytes({{"README", kFlagNoFile}, {"A.ZIP", 0x0041, DosDate::From(3, 4, 2002)}})},
        {"maxfiles.idx", index},
        {"request.idx", earlierRequest},
        {"zub.log", history},
    };
    if (!earlierOld.empty()) files["maxfiles.old"] = earlierOld;
    return files;
  }
};

void CutZubEverywhere(const ZubBase& base, const std::vector<std::string>& args) {
  const Files files = base.AsFiles();
  const Board first(files);
  const std::vector<std::string> hooks = base.BoardHooks(first);
  const bool late = !hooks.empty() && base.boardAt >= 0;
  ASSERT_EQ(first.Run(ZUB_FAULTS_BIN, args, hooks).exitCode, late ? 2 : 0);
  // The new index with what was carried over, and without.
  const std::string rebuilt = first.Get("maxfiles.idx");
  const std::string added = base.Added();
  ASSERT_TRUE(rebuilt.ends_with(added));
  const std::string fresh = rebuilt.substr(0, rebuilt.size() - added.size());
  const std::string request = first.Get("request.idx");
  ASSERT_NE(request, base.earlierRequest);
  const std::string boardsOld = base.BoardsOld();
  // What a run without the board makes of an index.
  std::map<std::string, std::string> rebuiltFrom;
  auto rebuild = [&](const std::string& index) {
    if (!rebuiltFrom.count(index)) {
      const Board board(files);
      board.Put("maxfiles.idx", index);
      EXPECT_EQ(board.Run(ZUB_BIN, args).exitCode, 0);
      rebuiltFrom[index] = board.Get("maxfiles.idx");
    }
    return rebuiltFrom[index];
  };
  const std::set<std::string> allowed = {
      "a1",           "area.dat",    "files.dat", "maxfiles.idx", "maxfiles.idx.late",
      "maxfiles.old", "request.idx", "zub.log",   "Dupe.txt",     kLockFileName};
  CutEverywhere(
      ZUB_FAULTS_BIN, args, files,
      [&](const Board& board, bool ended) {
        const std::string index = board.Get("maxfiles.idx");
        const std::string old = board.Get("maxfiles.old");
        const std::string log = board.Get("zub.log");
        // The old index (into which the board may have written before the cut), or the whole
        // new one, with or without what was carried over.
        const bool isOld = index == base.index || index == boardsOld;
        EXPECT_TRUE(isOld || index == fresh || index == rebuilt)
            << "maxfiles.idx is neither the old nor the whole new index";
        if (!isOld) {
          EXPECT_EQ(old, base.index)
              << "entries are lost: the index is new, maxfiles.old not whole";
        }
        if (log.find("Nachgetragen") != std::string::npos) {
          EXPECT_EQ(index, rebuilt) << "the log tells of entries carried over that are lost";
        }
        if (log.find("alter Stand in maxfiles.idx.late") != std::string::npos) {
          EXPECT_EQ(board.Get("maxfiles.idx.late"), boardsOld)
              << "the log tells of the old index kept in maxfiles.idx.late, which lost it";
        }
        EXPECT_TRUE(log.starts_with(base.history)) << "the log lost history";
        // request.idx is the earlier one or the whole new one, never a piece of it.
        const std::string requests = board.Get("request.idx");
        EXPECT_TRUE(requests == base.earlierRequest || requests == request)
            << "request.idx is neither the earlier nor the whole new one";
        if (ended) {
          EXPECT_EQ(requests, request) << "the run reported success, but its request.idx is gone";
          EXPECT_EQ(index, rebuilt) << "the run reported success, but its new index is gone";
          EXPECT_EQ(old, base.index) << "the run reported success, but its maxfiles.old is gone";
        }
        // The next run works, and leaves nothing of the cut behind.
        const std::string next = rebuild(index);
        const RunResult run = board.Run(ZUB_BIN, args);
        EXPECT_EQ(run.exitCode, 0) << run.out;
        EXPECT_EQ(board.Get("maxfiles.idx"), next);
        EXPECT_EQ(board.Get("maxfiles.old"), index);
        EXPECT_TRUE(board.Get("zub.log").starts_with(base.history));
        for (const std::string& name : ListDir(board.path()))
          EXPECT_TRUE(allowed.count(name)) << name << " left behind";
      },
      hooks, late ? 2 : 0);
}

TEST(PowerCut, Zub) {
  CutZubEverywhere(ZubBase{}, {});
}

// With the report, on a base that keeps the maxfiles.old of an earlier run.
TEST(PowerCut, ZubWithReport) {
  ZubBase base;
  base.earlierOld = IndexBytes({{"OLDER.ZIP", 0, 1}});
  CutZubEverywhere(base, {"-D"});
}

// The board appends two entries into the old index right after the rename: the run carries
// them over into the new one.
TEST(PowerCut, ZubCarryingOverWhatTheBoardAppendsAfterTheRename) {
  ZubBase base;
  base.boardBytes = IndexBytes({{"NEW1.ZIP", 0, 1}, {"NEW2.ZIP", 1, 1}});
  CutZubEverywhere(base, {});
}

// The board rewrites an entry of the old index in place right after the rename: the run keeps
// the old index in maxfiles.idx.late and exits with 2.
TEST(PowerCut, ZubKeepingWhatTheBoardRewroteAfterTheRename) {
  ZubBase base;
  base.boardBytes = IndexBytes({{"OTHER.ZIP", 0, 1}});
  base.boardAt = 16;
  CutZubEverywhere(base, {});
}

// Nothing to drop: maxfiles.idx stays, and only maxfiles.old is made.
TEST(PowerCut, ZubOnAnIndexWithNothingToDrop) {
  ZubBase base;
  base.index = IndexBytes({{"A.ZIP", 0, 1}, {"A.ZIP", 1, 1}, {"B.ZIP", 0, 2}});
  CutZubEverywhere(base, {});
}

// ---------------------------------------------------------------------------------------------
// garno

TEST(PowerCut, Garno) {
  // Two blocks of the pass, so that its write-back in between is met.
  std::vector<RecordSpec> records;
  for (uint16_t i = 0; i < 1100; ++i)
    records.push_back(
        {Format("F%u.ZIP", unsigned{i}), i % 3 ? uint16_t{0x0041} : uint16_t{0x0043}});
  const std::string input = FilesDatBytes(records, 255) + "TAIL";
  const Board first({{"files.dat", input}});
  ASSERT_EQ(first.Run(GARNO_BIN, {"files.dat"}).exitCode, 0);
  const std::string converted = first.Get("files.dat");
  ASSERT_NE(converted, input);
  CutEverywhere(
      GARNO_FAULTS_BIN, {"files.dat"}, {{"files.dat", input}}, [&](const Board& board, bool ended) {
        const std::string now = board.Get("files.dat");
        EXPECT_TRUE(now == input || now == converted)
            << "files.dat is neither the old file nor the whole new one";
        if (ended) {
          EXPECT_EQ(now, converted) << "garno reported success, but its converted file is gone";
        }
        // A new file that the cut left stays as it is: a file at the new path is never emptied
        // (a killed run's unfinished one, without permission bits, is removed; the states here
        // are written without their modes), and the next run takes the next free name.
        const bool leftNew = board.Has("files.new");
        const std::string left = leftNew ? board.Get("files.new") : "";
        const RunResult next = board.Run(GARNO_BIN, {"files.dat"});
        EXPECT_EQ(next.exitCode, 0);
        EXPECT_EQ(board.Get("files.dat"), converted);
        std::vector<std::string> expected{"files.dat"};
        if (leftNew) expected.push_back("files.new");
        EXPECT_EQ(ListDir(board.path()), expected);
        if (leftNew) {
          EXPECT_EQ(board.Get("files.new"), left);
        }
      });
}

// The board writes into the old file between garno's check and its rename (played by the hook
// of the test build): appended records are carried over into the new file, a rewrite in place is
// kept in files.late. Whatever call the power is cut at, files.dat is the old file (as the
// board left it, or as it was) or the new one, without or with the records carried over; after
// a run that ended, the records carried over, or the old file's bytes in files.late, stand.
TEST(PowerCut, GarnoCarriesOverOrKeepsWhatTheBoardWritesLate) {
  const std::string input = FilesDatBytes({{"A.ZIP", kFlagsLimited}, {"B.ZIP", 0x0043}});
  const std::string converted = FilesDatBytes({{"A.ZIP", kFlagsLimitFree}, {"B.ZIP", 0x0043}});
  const std::string record = FilesDatBytes({{"C.ZIP", kFlagsLimited}});
  const std::string recordConverted = FilesDatBytes({{"C.ZIP", kFlagsLimitFree}});
  std::string rewritten = input, rewrittenConverted = converted;
  rewritten[22] = rewrittenConverted[22] = 0x2A;
  // What a next run makes of each files.dat a cut may leave.
  const std::map<std::string, std::string> next = {
      {input, converted},
      {input + record, converted + recordConverted},
      {rewritten, rewrittenConverted},
      {converted, converted},
      {converted + recordConverted, converted + recordConverted},
  };
  struct Case {
    const char* what;
    std::string hook;
    std::string bytes;     // what the board writes
    std::string replaced;  // files.dat after the run
    std::string late;      // files.late after the run; empty: none
    int exitCode;
  } cases[] = {
      {"a record appended", "FB_HOOK_APPEND=files.dat ", record, converted + recordConverted, "",
       0},
      {"a counter rewritten", "FB_HOOK_WRITE=files.dat 22 ", "\x2A", converted, rewritten, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir source;
    WriteFile(source / "bytes", c.bytes);
    CutEverywhere(
        GARNO_FAULTS_BIN, {"files.dat"}, {{"files.dat", input}},
        [&](const Board& board, bool ended) {
          const std::string now = board.Get("files.dat");
          ASSERT_TRUE(next.count(now)) << "files.dat is neither the old file nor the new one";
          if (ended) {
            EXPECT_EQ(now, c.replaced) << "the records carried over are gone";
            EXPECT_EQ(board.Get("files.late"), c.late) << "the old file's bytes are gone";
          }
          // A new file or a copy under the late name that the cut left stays (see PowerCut.Garno).
          const std::vector<std::string> before = ListDir(board.path());
          auto wasThere = [&](const std::string& name) {
            return std::find(before.begin(), before.end(), name) != before.end();
          };
          const RunResult run = board.Run(GARNO_BIN, {"files.dat"});
          EXPECT_EQ(run.exitCode, 0);
          EXPECT_EQ(board.Get("files.dat"), next.at(now));
          for (const std::string& name : ListDir(board.path()))
            EXPECT_TRUE(name == "files.dat" || name == "files.late" || wasThere(name))
                << name << " left behind";
        },
        {"FB_HOOK_AT=files.dat", "FB_HOOK_CALL=rename", c.hook + (source / "bytes")}, c.exitCode);
  }
}

}  // namespace
