// Readers stop nothing: a process that holds a read lock on one of zub's files (the index, its
// copy, request.idx, the log, the report, the board's lock file), as any user who may read the
// board can, leaves zub -D to do everything it does without one. A write lock, as the board's
// writers take it, still turns the run away from that file as before. The holders are real
// processes; as root they also run as another user, who may only read the board.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/os/os.h"
#include "tests/support/board.h"
#include "tests/support/child_process.h"
#include "tests/support/fixture.h"
#include "tests/support/runner.h"
#include "tests/support/zub_fixture.h"

namespace {

constexpr uid_t kReader = 54323;  // a user of the machine who may only read the board

// Two areas; the index holds a duplicate pair and a faulty entry, so that every file of zub -D
// gets something to say.
const std::string kIndexBytes = IndexBytes({{"A.ZIP", 0, 0}, {"A.ZIP", 1, 0}, {"GONE", 0, 1}});
const Files kBase = {
    {"area.dat", AreaDatBytes({{"AREA0", "a0/", ""}, {"AREA1", "a1/", ""}})},
    {"maxfiles.idx", kIndexBytes},
    {"a0/files.dat", FilesDatBytes({{"A.ZIP", 0x0041}, {"GONE", kFlagNoFile}})},
    {"a1/files.dat", FilesDatBytes({{"A.ZIP", 0x0041}})},
};

// The files of a run and the log's lines without their times (and without the run's duration),
// after two runs of zub -D.
struct Outcome {
  int exitCode = -1;
  std::vector<std::string> files;
  std::vector<std::string> log;
};

const char* const kRunFiles[] = {"maxfiles.idx", "maxfiles.old", "request.idx", "Dupe.txt"};

// A board after a first run of zub -D, its index as it was again, so that every file zub writes
// exists to be locked; the directory open to every user, who may read its files (0644).
void Prepare(const Board& board) {
  board.Put(kBase);
  ASSERT_EQ(board.Run(ZUB_BIN, {"-D"}).exitCode, 0);
  board.Put("maxfiles.idx", kIndexBytes);
  ASSERT_EQ(chmod(board.path().c_str(), 0755), 0);
}

Outcome SecondRun(const Board& board) {
  Outcome outcome;
  const RunResult run = board.Run(ZUB_BIN, {"-D"});
  outcome.exitCode = run.exitCode;
  for (const char* name : kRunFiles) outcome.files.push_back(board.Get(name));
  outcome.log = LogTexts(board.Get("zub.log"));
  std::erase_if(outcome.log, [](const std::string& line) {
    return line.find("Benoetigte Zeit") != std::string::npos;
  });
  return outcome;
}

// In a forked child: becomes `user` (none: stays who the test is), opens `path` for reading
// (a read lock) or for reading and writing (a write lock), and locks all of it.
ReturnCode LockAs(long user, const std::string& path, short type) {
  if (user >= 0 && (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(user)) != 0 ||
                    setuid(static_cast<uid_t>(user)) != 0))
    return kErrorAccessDenied;
  const int fd = open(path.c_str(), type == F_RDLCK ? O_RDONLY : O_RDWR);
  if (fd < 0) return kErrorFileNotFound;
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  return fcntl(fd, F_OFD_SETLK, &lock) == 0 ? kNoError : kErrorSharingViolation;
}

TEST(ZubSharing, ReadersStopNothingWritersStopAsBefore) {
  Outcome clean;
  {
    const Board board;
    Prepare(board);
    clean = SecondRun(board);
    ASSERT_EQ(clean.exitCode, 0);
    ASSERT_NE(clean.files[0], clean.files[1]) << "the base needs a faulty entry";
  }
  struct Case {
    const char* file;
    short lock;
    bool asReader;        // held by the reader (only as root), else by the test's user
    int exitCode;         // of the run
    const char* refusal;  // a "!" line of the log; nullptr: the log is that of a clean run
  } cases[] = {
      {"maxfiles.idx", F_RDLCK, false, 0, nullptr},
      {"maxfiles.old", F_RDLCK, false, 0, nullptr},
      {"request.idx", F_RDLCK, false, 0, nullptr},
      {"zub.log", F_RDLCK, false, 0, nullptr},
      {"Dupe.txt", F_RDLCK, false, 0, nullptr},
      {kLockFileName, F_RDLCK, false, 0, nullptr},
      {"maxfiles.idx", F_RDLCK, true, 0, nullptr},
      {"maxfiles.old", F_RDLCK, true, 0, nullptr},
      {"request.idx", F_RDLCK, true, 0, nullptr},
      {"zub.log", F_RDLCK, true, 0, nullptr},
      {"Dupe.txt", F_RDLCK, true, 0, nullptr},
      {"maxfiles.idx", F_WRLCK, false, 2, "! Error File   : maxfiles.idx RC =  32"},
      // maxfiles.old is replaced, never written into: a writer there stops nothing.
      {"maxfiles.old", F_WRLCK, false, 0, nullptr},
      {"request.idx", F_WRLCK, false, 2, "! Error File   : request.idx RC =  32"},
      {"Dupe.txt", F_WRLCK, false, 2, "! Error File   : Dupe.txt RC =  32"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + (c.lock == F_RDLCK ? " read" : " write") +
                 (c.asReader ? " by the reader" : ""));
    if (c.asReader && geteuid() != 0) continue;
    const Board board;
    Prepare(board);
    Holder holder([&] { return LockAs(c.asReader ? long{kReader} : -1, board / c.file, c.lock); });
    ASSERT_EQ(holder.result(), kNoError);
    const Outcome run = SecondRun(board);
    EXPECT_EQ(run.exitCode, c.exitCode);
    if (!c.refusal) {
      EXPECT_EQ(run.files, clean.files);
      EXPECT_EQ(run.log, clean.log);
    } else {
      EXPECT_NE(std::find(run.log.begin(), run.log.end(), c.refusal), run.log.end());
    }
  }
}

}  // namespace
