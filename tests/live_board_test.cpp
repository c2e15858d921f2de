// zub and garno on a board that lives: closed standard streams, special files and links where
// the base's files or the outputs belong, the board writing a file while a run works on it, a
// run as root in a board that another user owns. Every case runs the real binaries and compares
// the base's files before and after.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "common/base/records.h"
#include "common/support/format.h"
#include "tests/support/board.h"
#include "tests/support/child_process.h"
#include "tests/support/fixture.h"
#include "tests/support/runner.h"
#include "tests/support/zub_fixture.h"

namespace {

// Area 0 keeps its files.dat in a0/, area 1 in a1/. With `faulty`, the index holds an entry that
// the rebuild drops (README, NoFile flag), so that maxfiles.idx is replaced; without, the index
// stays as it is and every base file must come out of a run unchanged.
Files BaseFiles(bool faulty) {
  std::vector<EntrySpec> entries = {{"A.ZIP", 0, 0}, {"A.ZIP", 1, 0}, {"B.ZIP", 0, 1}};
  if (faulty) entries.insert(entries.begin() + 2, {"README", 1, 1});
  return {
      {"area.dat", AreaDatBytes({{"AREA0", "a0/", ""}, {"AREA1", "a1/", ""}})},
      {"maxfiles.idx", IndexBytes(entries)},
      {"a0/files.dat", FilesDatBytes({{"A.ZIP", 0x0041, DosDate::From(1, 2, 2001)},
                                      {"B.ZIP", 0x0041, DosDate::From(1, 2, 2001)}})},
      {"a1/files.dat",
       FilesDatBytes({{"A.ZIP", 0x0041, DosDate::From(3, 4, 2002)}, {"README", kFlagNoFile}})},
  };
}

const std::vector<std::string> kBaseFiles = {"area.dat", "maxfiles.idx", "a0/files.dat",
                                             "a1/files.dat"};

bool IsFifo(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

bool HasLine(const std::vector<std::string>& log, const std::string& line) {
  return std::find(log.begin(), log.end(), line) != log.end();
}

// A files.dat of 13,448 records of 64 bytes, each limited (0x0041), and what garno makes of it.
struct LimitedFile {
  std::string input, converted;
  LimitedFile() {
    std::vector<RecordSpec> records, limitFree;
    for (unsigned i = 0; i < 13448; ++i) {
      records.push_back({Format("F%u.ZIP", i), kFlagsLimited});
      limitFree.push_back({Format("F%u.ZIP", i), kFlagsLimitFree});
    }
    input = FilesDatBytes(records);
    converted = FilesDatBytes(limitFree);
  }
};

// ---------------------------------------------------------------------------------------------
// Closed standard streams: no file of the run gets descriptor 0, 1 or 2. A closed standard
// output is a console that cannot be written: zub says so with exit 2, garno changes nothing.

TEST(LiveBoard, ClosedStandardStreamsNeverReachAFile) {
  const LimitedFile limited;
  const std::vector<std::string> outputs = {"maxfiles.idx", "maxfiles.old", "request.idx",
                                            "Dupe.txt"};
  const Board reference(BaseFiles(true));
  ASSERT_EQ(reference.Run(ZUB_BIN, {"-D"}).exitCode, 0);
  const Files zubResult = Snapshot(reference.path(), outputs);
  for (unsigned closed : {1u, 2u, 4u, 7u}) {
    SCOPED_TRACE("closed descriptors " + std::to_string(closed));
    const bool noConsole = closed & 2;
    const Board board(BaseFiles(true));
    RunOptions zubOptions = board.Options();
    zubOptions.closedStreams = closed;
    EXPECT_EQ(RunProgram(ZUB_BIN, {"-D"}, zubOptions).exitCode, noConsole ? 2 : 0);
    EXPECT_EQ(Snapshot(board.path(), outputs), zubResult);
    const std::vector<std::string> log = LogTexts(board.Get("zub.log"));
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "# Ende");
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [](auto& l) { return l[0] == '?'; }), 0);

    const Board work({{"files.dat", limited.input}});
    RunOptions garnoOptions = work.Options();
    garnoOptions.closedStreams = closed;
    const RunResult garno = RunProgram(GARNO_BIN, {"files.dat"}, garnoOptions);
    EXPECT_EQ(garno.exitCode, noConsole ? 6 : 0);
    EXPECT_EQ(work.Get("files.dat"), noConsole ? limited.input : limited.converted);
    EXPECT_FALSE(work.Has("FILES.new"));
  }
}

// ---------------------------------------------------------------------------------------------
// A FIFO in the place of any file a run opens: the open neither waits nor takes it, and the run
// goes the way of an open that failed; one at maxfiles.old, which is never opened but replaced,
// is replaced. A watchdog ends a run that hangs.

TEST(LiveBoard, FifosNeverHangARun) {
  struct Case {
    const char* fifo;
    int exitCode;
    const char* line;  // a line the log must hold
  } cases[] = {
      {"area.dat", 2, "! Error File   : area.dat RC =   5"},
      {"maxfiles.idx", 2, "! Error File   : maxfiles.idx RC =   5"},
      {"maxfiles.old", 0, nullptr},
      {"request.idx", 2, "! Error File   : request.idx RC =   5"},
      {"Dupe.txt", 2, "! Error File   : Dupe.txt RC =   5"},
      {"a1/files.dat", 0, "! Filesdat     : a1/files.dat RC =   5"},
      // The log goes to its fall-back, a name of its own.
      {"zub.log", 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fifo);
    const Board board(BaseFiles(true));
    const Files before = Snapshot(board.path(), kBaseFiles);
    std::remove((board / c.fifo).c_str());
    ASSERT_EQ(mkfifo((board / c.fifo).c_str(), 0600), 0);
    const RunResult run = RunProgramWithin(ZUB_BIN, {"-D"}, board.Options(), 20);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(IsFifo(board / c.fifo), std::string(c.fifo) != "maxfiles.old");
    // The index is the old one or the rebuilt one; the other base files are as they were.
    for (const auto& [name, bytes] : before) {
      if (name == c.fifo || name == "maxfiles.idx") continue;
      EXPECT_EQ(board.Get(name), bytes) << name;
    }
    // (The test must not open a FIFO itself: it would wait.)
    const bool indexIsFifo = std::string(c.fifo) == "maxfiles.idx";
    if (!indexIsFifo && board.Get("maxfiles.idx") != before.at("maxfiles.idx")) {
      EXPECT_EQ(board.Get("maxfiles.old"), before.at("maxfiles.idx"));
    }
    const char* logName = std::string(c.fifo) == "zub.log" ? "zub-fallback.log" : "zub.log";
    const std::vector<std::string> log = LogTexts(board.Get(logName));
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "# Ende");
    if (c.line) {
      EXPECT_TRUE(HasLine(log, c.line)) << board.Get(logName);
    }
  }

  for (const char* fifo : {"files.dat", "files.new"}) {
    SCOPED_TRACE(fifo);
    const std::string input = FilesDatBytes({{"A.ZIP", kFlagsLimited}});
    const Board work({{"files.dat", input}});
    std::remove((work / fifo).c_str());
    ASSERT_EQ(mkfifo((work / fifo).c_str(), 0600), 0);
    const RunResult run = RunProgramWithin(GARNO_BIN, {"files.dat"}, work.Options(), 20);
    // A FIFO at the new path is left alone: the new file takes the next free name.
    const bool inputIsFifo = std::string(fifo) == "files.dat";
    EXPECT_EQ(run.exitCode, inputIsFifo ? 5 : 0);
    EXPECT_EQ(run.out, inputIsFifo ? "Error File files.dat open to read RC = 5\r\n"
                                     "Error File files.new open to write RC = 0\r\n"
                                   : "Limit free for        A.ZIP complete \r\n");
    EXPECT_TRUE(IsFifo(work / fifo));
    if (!inputIsFifo) {
      EXPECT_EQ(work.Get("files.dat"), FilesDatBytes({{"A.ZIP", kFlagsLimitFree}}));
    }
  }
}

// ---------------------------------------------------------------------------------------------
// No output lands on a file of the base, through a symbolic or a hard link at a fixed name or a
// -D or -L value that leads to an area's files.dat.

TEST(LiveBoard, OutputsNeverLandOnTheBaseThroughLinks) {
  struct Case {
    std::vector<std::string> args;
    const char* output;  // a fixed output name linked onto the target
    int exitCode;
    const char* line;  // a line the log must hold
  } cases[] = {
      {{"-D"}, "maxfiles.old", 2, "! Error File   : maxfiles.old RC =   5"},
      {{"-D"}, "request.idx", 2, "! Error File   : request.idx RC =   5"},
      {{"-D"}, "Dupe.txt", 2, "! Error File   : Dupe.txt RC =   5"},
      // The log goes to its fall-back, a name of its own.
      {{"-D"}, "zub.log", 0, nullptr},
      {{"-Da0/files.dat"}, nullptr, 0, nullptr},
      {{"-Da0\\FILES.DAT"}, nullptr, 0, nullptr},
      {{"-D", "-La1/files.dat"}, nullptr, 0, nullptr},
  };
  for (const Case& c : cases) {
    for (const char* target : {"area.dat", "maxfiles.idx", "a0/files.dat"}) {
      for (bool symbolic : {true, false}) {
        if (!c.output && (!symbolic || std::string(target) != "a0/files.dat")) continue;
        SCOPED_TRACE(::testing::PrintToString(c.args) + " " + (c.output ? c.output : "") +
                     (symbolic ? " -> " : " = ") + target);
        const Board board(BaseFiles(false));
        const Files before = Snapshot(board.path(), kBaseFiles);
        if (c.output && symbolic) {
          ASSERT_EQ(symlink(target, (board / c.output).c_str()), 0);
        } else if (c.output) {
          ASSERT_EQ(link((board / target).c_str(), (board / c.output).c_str()), 0);
        }
        const RunResult run = board.Run(ZUB_BIN, c.args);
        // A second name of maxfiles.idx keeps it from being replaced, and from being copied.
        const bool indexNamed = c.output && !symbolic && std::string(target) == "maxfiles.idx";
        EXPECT_EQ(run.exitCode, indexNamed ? 2 : c.exitCode);
        EXPECT_EQ(Snapshot(board.path(), kBaseFiles), before);
        const bool logMoved =
            (c.output && std::string(c.output) == "zub.log") || c.args.back().rfind("-L", 0) == 0;
        const std::vector<std::string> log =
            LogTexts(board.Get(logMoved ? "zub-fallback.log" : "zub.log"));
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back(), "# Ende");
        if (indexNamed) {
          EXPECT_TRUE(HasLine(log, "! Error File   : maxfiles.idx RC =   5"));
        }
        if (c.line && !(indexNamed && std::string(c.output) == "maxfiles.old")) {
          EXPECT_TRUE(HasLine(log, c.line));
        }
        if (!c.output) {
          EXPECT_NE(board.Get("Dupe.txt"), "");
        }
      }
    }
  }
}

// An output that has other names is not written, whatever file it shares them with: a write
// would reach every name. maxfiles.old is never written into but replaced: the name is the
// copy's then, and the file it named keeps its bytes. A fixed output gets its "!" line, the report
// and the log their fall-backs, the log's a name of its own, which no case of zub.log's letters
// leads back to it.
TEST(LiveBoard, OutputsWithOtherNamesAreNotWritten) {
  struct Case {
    std::vector<std::string> args;
    const char* output;  // linked to sysop.txt before the run
    int exitCode;
    bool replaced;     // the name is replaced (the sysop's file keeps its bytes, not the name)
    const char* line;  // a line the log must hold
    const char* log;   // where the log went; nullptr: nowhere
  } cases[] = {
      {{}, "maxfiles.old", 0, true, nullptr, "zub.log"},
      {{}, "request.idx", 2, false, "! Error File   : request.idx RC =   5", "zub.log"},
      {{"-D"}, "Dupe.txt", 2, false, "! Error File   : Dupe.txt RC =   5", "zub.log"},
      {{"-Dreport.txt"}, "REPORT.TXT", 0, false, nullptr, "zub.log"},
      {{"-Lrun.log"}, "RUN.LOG", 0, false, nullptr, "zub-fallback.log"},
      {{}, "zub.log", 0, false, nullptr, "zub-fallback.log"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    const std::string sysop = "the sysop's own file\n";
    const Board board(BaseFiles(true));
    board.Put("sysop.txt", sysop);
    ASSERT_EQ(link((board / "sysop.txt").c_str(), (board / c.output).c_str()), 0);
    const RunResult run = board.Run(ZUB_BIN, c.args);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(board.Get("sysop.txt"), sysop);
    struct stat st;
    ASSERT_EQ(stat((board / "sysop.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, c.replaced ? 1u : 2u);
    if (!c.log) continue;
    const std::vector<std::string> log = LogTexts(board.Get(c.log));
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "# Ende");
    if (c.line) {
      EXPECT_TRUE(HasLine(log, c.line));
    }
    if (c.args.size() == 1 && c.args[0].rfind("-D", 0) == 0 && c.args[0].size() > 2) {
      EXPECT_NE(board.Get("Dupe.txt"), "");
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The board writes the file a run is about to replace (the hook fires at the sync of the new
// file, right before the check and the rename). Under the lease the writer is let in, and the
// pass is made again on what it left: nothing is lost and the run ends well. Where no lease can
// be had (another user's file: EACCES; a file system without leases: EINVAL), the check sees
// the change and the file stays as the board left it.

TEST(LiveBoard, WhatTheBoardWritesDuringAPassIsKept) {
  const struct Lease {
    const char* what;
    std::vector<std::string> environment;
    bool held;
  } leases[] = {
      {"lease", {}, true},
      {"refused (EACCES)", {"FB_FAULT=lease 1 13"}, false},
      {"none on this file system (EINVAL)", {"FB_FAULT=lease 1 22"}, false},
  };
  for (const Lease& lease : leases) {
    SCOPED_TRACE(lease.what);
    const Board board(BaseFiles(true));
    const std::string index = board.Get("maxfiles.idx");
    const std::string added = IndexBytes({{"NEW.ZIP", 0, 1}});
    WriteFile(board.Beside("entry"), added);
    std::vector<std::string> environment = lease.environment;
    environment.push_back("FB_HOOK_AT=maxfiles.t");
    environment.push_back("FB_HOOK_APPEND=maxfiles.idx " + board.Beside("entry"));
    const RunResult run = board.Run(ZUB_FAULTS_BIN, {}, environment);
    const std::vector<std::string> log = LogTexts(board.Get("zub.log"));
    EXPECT_EQ(board.Get("maxfiles.old"), lease.held ? index + added : index);
    if (lease.held) {
      EXPECT_EQ(run.exitCode, 0);
      EXPECT_EQ(board.Get("maxfiles.idx"),
                IndexBytes({{"A.ZIP", 0, 0}, {"A.ZIP", 1, 0}, {"B.ZIP", 0, 1}, {"NEW.ZIP", 0, 1}}));
      EXPECT_TRUE(
          HasLine(log, "# Wiederholt   : maxfiles.idx waehrend des Laufs zum Schreiben geoeffnet"));
      EXPECT_NE(run.out.find("Gesamtzahl der Files in der maxfiles.idx : 4\r\n"),
                std::string::npos);
    } else {
      EXPECT_EQ(run.exitCode, 2);
      EXPECT_EQ(board.Get("maxfiles.idx"), index + added);
      // The run goes on with the index as it stands, nothing dropped.
      EXPECT_NE(run.out.find("Gesamtzahl der Files in der maxfiles.idx : 5\r\n"),
                std::string::npos);
      EXPECT_EQ(
          board.Get("request.idx"),
          IndexBytes({{"A.ZIP", 1, 0}, {"README", 1, 1}, {"B.ZIP", 0, 1}, {"NEW.ZIP", 0, 1}}));
      EXPECT_TRUE(HasLine(log, "! Error File   : maxfiles.idx geaendert, nicht ersetzt"));
    }
    for (const std::string& name : ListDir(board.path()))
      EXPECT_NE(name.rfind("maxfiles.t", 0), 0u) << name << " left behind";

    // The board rewrites the download counter of record 1 in place.
    const std::string input = FilesDatBytes({{"A.ZIP", kFlagsLimited}, {"B.ZIP", kFlagsLimited}});
    const std::string counter = "\x2A";
    std::string rewritten = input,
                converted = FilesDatBytes({{"A.ZIP", kFlagsLimitFree}, {"B.ZIP", kFlagsLimitFree}});
    rewritten[64 + FileRecord::kDownloadCountOffset] = counter[0];
    converted[64 + FileRecord::kDownloadCountOffset] = counter[0];
    const Board work({{"files.dat", input}});
    WriteFile(work.Beside("counter"), counter);
    environment = lease.environment;
    environment.push_back("FB_HOOK_AT=files.new");
    environment.push_back(Format("FB_HOOK_WRITE=files.dat %zu %s",
                                 64 + FileRecord::kDownloadCountOffset,
                                 work.Beside("counter").c_str()));
    const RunResult garno = work.Run(GARNO_FAULTS_BIN, {"files.dat"}, environment);
    const std::string lines =
        "Limit free for        A.ZIP complete \r\nLimit free for        B.ZIP complete \r\n";
    if (lease.held) {
      EXPECT_EQ(garno.exitCode, 0);
      EXPECT_EQ(
          garno.out,
          lines + "Wiederholt: files.dat waehrend des Laufs zum Schreiben geoeffnet\r\n" + lines);
      EXPECT_EQ(work.Get("files.dat"), converted);
    } else {
      EXPECT_EQ(garno.exitCode, 32);
      EXPECT_EQ(garno.out, lines + "Error File files.dat geaendert, nicht ersetzt RC = 32\r\n");
      EXPECT_EQ(work.Get("files.dat"), rewritten);
    }
    EXPECT_EQ(ListDir(work.path()), std::vector<std::string>{"files.dat"});
  }
}

// ---------------------------------------------------------------------------------------------
// The board as a process of its own, in bursts: every 50 ms or so it opens the file for
// appending, writes one record, holds the file 30 ms and closes it, while zub and garno run
// again and again. No record is lost, and every run ends well: under the lease the board's opens
// wait while a run holds the file, a run that finds the board holding it waits until it closes
// it, and a pass that the board broke into is made again.

struct BurstsShared {
  std::atomic<unsigned> written{0};
  std::atomic<bool> stop{false};
};

// Appends record(n) for n = 0, 1, ... to `path` in bursts until told to stop (20 s at most).
template <class Record>
[[noreturn]] void PlayBursts(const std::string& path, BurstsShared* shared, Record record) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!shared->stop.load() && std::chrono::steady_clock::now() < end) {
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) _exit(1);
    const unsigned n = shared->written.load();
    const std::string bytes = record(n);
    if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) _exit(2);
    shared->written.store(n + 1);
    usleep(30000);
    close(fd);
    usleep(20000);
  }
  _exit(0);
}

// Runs `run` `times` times while the board writes record(n) into `path` in bursts; returns the
// number of records written.
template <class Record>
unsigned RunDuringBursts(const std::string& path, Record record, unsigned times,
                         const std::function<void(unsigned)>& run) {
  auto* shared = static_cast<BurstsShared*>(mmap(
      nullptr, sizeof(BurstsShared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  if (shared == MAP_FAILED) return 0;
  new (shared) BurstsShared;
  const pid_t board = child_process::Fork();
  if (board == 0) PlayBursts(path, shared, record);
  for (unsigned i = 0; i < times; ++i) {
    usleep(static_cast<useconds_t>(i * 7919 % 50000));  // each run meets another moment
    run(i);
  }
  shared->stop.store(true);
  EXPECT_EQ(Reap(board), 0);
  const unsigned written = shared->written.load();
  munmap(shared, sizeof(BurstsShared));
  return written;
}

TEST(LiveBoard, TheBoardsBurstsLoseNothing) {
  // zub: the board adds a good entry and a faulty one in turn, so that every run replaces the
  // index.
  const Board board(BaseFiles(true));
  auto entry = [](unsigned n) {
    return n % 2 ? IndexBytes({{"README", 1, 1}}) : IndexBytes({{Format("N%05u.ZIP", n), 0, 0}});
  };
  const unsigned entries = RunDuringBursts(board / "maxfiles.idx", entry, 6, [&](unsigned i) {
    SCOPED_TRACE(Format("zub run %u", i));
    const RunResult run = RunProgramWithin(ZUB_BIN, {}, board.Options(), 60);
    EXPECT_EQ(run.exitCode, 0) << board.Get("zub.log");
  });
  ASSERT_EQ(board.Run(ZUB_BIN, {}).exitCode, 0);
  std::vector<EntrySpec> kept = {{"A.ZIP", 0, 0}, {"A.ZIP", 1, 0}, {"B.ZIP", 0, 1}};
  for (unsigned n = 0; n < entries; n += 2) kept.push_back({Format("N%05u.ZIP", n), 0, 0});
  EXPECT_GT(entries, 4u);
  EXPECT_EQ(board.Get("maxfiles.idx"), IndexBytes(kept)) << "entries lost";

  // garno: the board adds limited records.
  const LimitedFile limited;
  const Board work({{"files.dat", limited.input}});
  auto record = [](unsigned n) { return FilesDatBytes({{Format("B%05u.ZIP", n), kFlagsLimited}}); };
  const unsigned records = RunDuringBursts(work / "files.dat", record, 6, [&](unsigned i) {
    SCOPED_TRACE(Format("garno run %u", i));
    RunOptions options = work.Options();
    options.standardOutput = work.Beside("out");
    WriteFile(options.standardOutput, "");
    const RunResult run = RunProgramWithin(GARNO_BIN, {"files.dat"}, options, 60);
    EXPECT_EQ(run.exitCode, 0) << ReadFile(options.standardOutput).substr(0, 400);
  });
  ASSERT_EQ(work.Run(GARNO_BIN, {"files.dat"}).exitCode, 0);
  std::string converted = limited.converted;
  for (unsigned n = 0; n < records; ++n)
    converted += FilesDatBytes({{Format("B%05u.ZIP", n), kFlagsLimitFree}});
  EXPECT_GT(records, 4u);
  const std::string now = work.Get("files.dat");
  EXPECT_TRUE(now == converted) << "records lost: files.dat holds " << now.size() / 64 << " of "
                                << converted.size() / 64;
  EXPECT_EQ(ListDir(work.path()), std::vector<std::string>{"files.dat"});
}

// A writer that holds the file open when the run wants it: the run says so, waits until it has
// closed it (a SIGIO meanwhile changes nothing), and then works on what it left.
TEST(LiveBoard, ARunWaitsForAWriterThatHoldsTheFile) {
  auto holdAndAppend = [](const std::string& path, const std::string& bytes,
                          const std::function<bool()>& waited) {
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    return [=] {
      for (int i = 0; i < 20000 && !waited(); ++i) usleep(1000);
      EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
      close(fd);
    };
  };

  const Board work({{"files.dat", FilesDatBytes({{"A.ZIP", kFlagsLimited}})}});
  RunOptions options = work.Options();
  options.standardOutput = work.Beside("out");
  WriteFile(options.standardOutput, "");
  const std::string waitLine =
      "Warte auf files.dat, zum Schreiben offen, hoechstens 5 Sekunden\r\n";
  auto garnoWaits = [&] { return ReadFile(options.standardOutput).rfind(waitLine, 0) == 0; };
  auto closeGarnos =
      holdAndAppend(work / "files.dat", FilesDatBytes({{"B.ZIP", kFlagsLimited}}), garnoWaits);
  const Child garno = StartProgram(GARNO_BIN, {"files.dat"}, options);
  for (int i = 0; i < 20000 && !garnoWaits(); ++i) usleep(1000);
  EXPECT_EQ(kill(garno.pid, SIGIO), 0);
  usleep(20000);
  closeGarnos();
  EXPECT_EQ(FinishProgram(garno).exitCode, 0);
  EXPECT_EQ(ReadFile(options.standardOutput), waitLine +
                                                  "Limit free for        A.ZIP complete \r\n"
                                                  "Limit free for        B.ZIP complete \r\n");
  EXPECT_EQ(work.Get("files.dat"),
            FilesDatBytes({{"A.ZIP", kFlagsLimitFree}, {"B.ZIP", kFlagsLimitFree}}));

  const Board board(BaseFiles(true));
  const std::string waitText =
      "# Warte        : maxfiles.idx zum Schreiben offen, hoechstens 5 Sekunden";
  auto zubWaits = [&] { return HasLine(LogTexts(board.Get("zub.log")), waitText); };
  auto closeZubs = holdAndAppend(board / "maxfiles.idx", IndexBytes({{"NEW.ZIP", 0, 1}}), zubWaits);
  const Child zub = StartProgram(ZUB_BIN, {}, board.Options());
  closeZubs();
  EXPECT_EQ(FinishProgram(zub).exitCode, 0);
  EXPECT_TRUE(zubWaits()) << board.Get("zub.log");
  EXPECT_EQ(board.Get("maxfiles.idx"),
            IndexBytes({{"A.ZIP", 0, 0}, {"A.ZIP", 1, 0}, {"B.ZIP", 0, 1}, {"NEW.ZIP", 0, 1}}));
}

// ---------------------------------------------------------------------------------------------
// A symbolic link at a file that a run replaces is refused with a message, and nothing it leads
// to changes; one at garno's new file is left alone and never written through.

TEST(LiveBoard, LinksAtReplacedFilesAreRefused) {
  const Board board(BaseFiles(true));
  const std::string index = board.Get("maxfiles.idx");
  const std::string elsewhere = board.Beside("maxfiles.idx");
  WriteFile(elsewhere, index);
  std::remove((board / "maxfiles.idx").c_str());
  ASSERT_EQ(symlink(elsewhere.c_str(), (board / "maxfiles.idx").c_str()), 0);
  const RunResult run = board.Run(ZUB_BIN, {});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(ReadFile(elsewhere), index);
  EXPECT_EQ(std::filesystem::read_symlink(board / "maxfiles.idx"), elsewhere);
  EXPECT_TRUE(HasLine(LogTexts(board.Get("zub.log")),
                      "! Error File   : maxfiles.idx ist ein Link, nicht ersetzt"));
  EXPECT_NE(run.out.find("Gesamtzahl der Files in der maxfiles.idx : 4\r\n"), std::string::npos);

  struct Case {
    const char* link;
    const char* out;
    int exitCode;
  } cases[] = {
      {"files.dat", "Error File files.dat ist ein Link, nicht ersetzt RC = 5\r\n", 5},
      // Left alone, and the new file takes the next free name.
      {"files.new", "Limit free for        A.ZIP complete \r\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    const std::string input = FilesDatBytes({{"A.ZIP", kFlagsLimited}});
    const Board work({{"files.dat", input}});
    const std::string target = work.Beside("target");
    WriteFile(target, "THE TARGET");
    if (std::string(c.link) == "files.dat") {
      WriteFile(target, input);
      std::remove((work / "files.dat").c_str());
    }
    ASSERT_EQ(symlink(target.c_str(), (work / c.link).c_str()), 0);
    const RunResult garno = work.Run(GARNO_BIN, {"files.dat"});
    EXPECT_EQ(garno.exitCode, c.exitCode);
    EXPECT_EQ(garno.out, c.out);
    EXPECT_EQ(ReadFile(target), std::string(c.link) == "files.dat" ? input : "THE TARGET");
    EXPECT_EQ(std::filesystem::read_symlink(work / c.link), target);
    EXPECT_EQ(work.Get("files.dat"),
              c.exitCode == 0 ? FilesDatBytes({{"A.ZIP", kFlagsLimitFree}}) : input);
  }
}

// ---------------------------------------------------------------------------------------------
// A run as root in a board that another user owns leaves the board to that user: replaced files
// keep their owner, new ones take the directory's, and a link that the other user planted is
// not written through. Only as root.

constexpr uid_t kBoardUser = 54321;

uid_t OwnerOf(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

TEST(LiveBoard, RunAsRootLeavesTheBoardToItsOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  Files files = BaseFiles(true);
  files.erase("a0/files.dat");
  files["a0/FILES.dat"] = FilesDatBytes({{"A.ZIP", kFlagsLimited}});
  const Board board(files);
  board.GiveTo(kBoardUser, kBoardUser);

  // A link that another user planted where request.idx goes: the run does not follow it.
  const std::string victim = board.Beside("victim");
  WriteFile(victim, "VICTIM");
  ASSERT_EQ(symlink(victim.c_str(), (board / "request.idx").c_str()), 0);
  ASSERT_EQ(lchown((board / "request.idx").c_str(), kBoardUser + 1, kBoardUser + 1), 0);
  EXPECT_EQ(board.Run(ZUB_BIN, {}).exitCode, 2);
  EXPECT_EQ(ReadFile(victim), "VICTIM");
  EXPECT_TRUE(HasLine(LogTexts(board.Get("zub.log")), "! Error File   : request.idx RC =   5"));
  std::remove((board / "request.idx").c_str());
  std::remove((board / "zub.log").c_str());

  ASSERT_EQ(board.Run(GARNO_BIN, {"a0/FILES.dat"}).exitCode, 0);
  ASSERT_EQ(board.Run(ZUB_BIN, {"-D"}).exitCode, 0);
  for (const char* name :
       {"a0/FILES.dat", "maxfiles.idx", "maxfiles.old", "request.idx", "zub.log", "Dupe.txt"})
    EXPECT_EQ(OwnerOf(board / name), kBoardUser) << name;

  // The board's own user runs zub next, and may write everything a run writes.
  const RunResult run = RunProgram(board.Reachable(ZUB_BIN), {"-D"}, board.OptionsAs(kBoardUser));
  EXPECT_EQ(run.exitCode, 0) << run.out;
  const std::vector<std::string> log = LogTexts(board.Get("zub.log"));
  EXPECT_EQ(std::count(log.begin(), log.end(), "# Ende"), 2);
}

}  // namespace
