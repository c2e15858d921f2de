// Other users of the machine against a run in a board: a member of the board's group who swaps a
// link while root runs zub, a user who takes the place of the semaphore registry first, a user
// who can only read the board and holds a lock on its directory. Each attacker is a real process
// under its own user id (through setpriv), bounded in time; the runs are the real zub. Only as
// root, which alone can run processes as other users.
//
// This program is also the attacker that swaps links: with --swap-links it runs that loop
// instead of the tests (see main below).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/board.h"
#include "tests/support/fixture.h"
#include "tests/support/runner.h"
#include "tests/support/zub_fixture.h"

namespace {

constexpr uid_t kBoardUser = 54321;
constexpr gid_t kSysopsGroup = 54320;  // the board's group: its members may change the board
constexpr uid_t kGroupMember = 54322;  // another sysop, in the board's group
constexpr uid_t kStranger = 54323;     // a user of the machine outside the group

bool HasLine(const std::vector<std::string>& log, const std::string& line) {
  return std::find(log.begin(), log.end(), line) != log.end();
}

// What every attack starts from, only as root: the board, in which zub -D finds one duplicate
// pair, and the programs where the other users reach them, beside it.
class Attack : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run processes as other users";
  }
  // Hands the board to the board's user and group, its directory of mode `mode`.
  void GiveBoardAway(mode_t mode) { board.GiveTo(kBoardUser, kSysopsGroup, mode); }

  const Board board{{
      {"area.dat", AreaDatBytes({{"AREA0", "a0/", ""}, {"AREA1", "a1/", ""}})},
      {"maxfiles.idx", IndexBytes({{"A.ZIP", 0, 0}, {"A.ZIP", 1, 0}})},
      {"a0/files.dat", FilesDatBytes({{"A.ZIP", 0x0041}})},
      {"a1/files.dat", FilesDatBytes({{"A.ZIP", 0x0041}})},
  }};
  const std::string zub = board.Reachable(ZUB_BIN);
  const std::string self = board.Reachable(std::filesystem::read_symlink("/proc/self/exe"));
};

// A process started as `user` (primary group the same id) with the supplementary `groups`,
// through setpriv, under timeout(1), which puts it in a process group of its own and ends that
// group after a minute or when it is told to, when the attacker goes out of scope: so that no
// attacker outlives its test, not even a child it started (flock's command) or a failed
// assertion.
class Attacker {
 public:
  Attacker(uid_t user, const std::string& groups, const std::vector<std::string>& command,
           const std::string& dir) {
    std::vector<std::string> args = {"--reuid=" + std::to_string(user),
                                     "--regid=" + std::to_string(user),
                                     groups.empty() ? "--clear-groups" : "--groups=" + groups,
                                     "--",
                                     "/usr/bin/timeout",
                                     "60"};
    args.insert(args.end(), command.begin(), command.end());
    RunOptions options{dir, dir + "/.setpriv"};
    options.standardOutput = "-";
    child_ = StartProgram("/usr/bin/setpriv", args, options);
  }
  ~Attacker() {
    if (ended_) return;
    kill(child_.pid, SIGTERM);
    Reap(child_.pid);
  }
  Attacker(const Attacker&) = delete;
  Attacker& operator=(const Attacker&) = delete;

  // Whether it still runs after `milliseconds`.
  bool StillRunsAfter(int milliseconds) {
    usleep(static_cast<useconds_t>(milliseconds) * 1000);
    if (waitpid(child_.pid, nullptr, WNOHANG) == 0) return true;
    ended_ = true;
    return false;
  }
  // Waits for its end; its exit code.
  int Finish() {
    ended_ = true;
    return Reap(child_.pid);
  }

 private:
  Child child_;
  bool ended_ = false;
};

// ---------------------------------------------------------------------------------------------
// The report is a link that the board's user made; another member of the group swaps it, over
// and over, with a link of his own to a file that root owns. root's runs write the report when
// they meet the board user's link and refuse the other one (exit 2, "RC = 5" in the log); the
// file that root owns never changes.

TEST_F(Attack, SwappedLinkNeverLeadsRootsRunElsewhere) {
  GiveBoardAway(02775);
  const std::string rootsFile = board.Beside("roots-file"), report = board.Beside("report.txt");
  WriteFile(rootsFile, "ROOT'S OWN\n");
  WriteFile(report, "");
  ASSERT_EQ(chown(report.c_str(), kBoardUser, kSysopsGroup), 0);
  ASSERT_EQ(symlink(report.c_str(), (board / "Dupe.txt").c_str()), 0);
  ASSERT_EQ(lchown((board / "Dupe.txt").c_str(), kBoardUser, kSysopsGroup), 0);

  Attacker swapper(kGroupMember, std::to_string(kSysopsGroup),
                   {self, "--swap-links", board.path(), "Dupe.txt", rootsFile, "120"},
                   board.aside());
  ASSERT_TRUE(swapper.StillRunsAfter(200)) << "the swapper did not start";
  int refused = 0;
  for (int run = 0; run < 60; ++run) {
    const RunResult result = RunProgramWithin(ZUB_BIN, {"-D"}, board.Options(), 30);
    ASSERT_TRUE(result.exitCode == 0 || result.exitCode == 2) << result.exitCode << result.out;
    refused += result.exitCode == 2;
    ASSERT_EQ(ReadFile(rootsFile), "ROOT'S OWN\n") << "run " << run << " wrote through the link";
  }
  // What the sysop sees of a refused run: the report's line in the log.
  const std::vector<std::string> log = LogTexts(board.Get("zub.log"));
  EXPECT_EQ(std::count(log.begin(), log.end(), "! Error File   : Dupe.txt RC =   5"), refused);
}

// ---------------------------------------------------------------------------------------------
// Without XDG_RUNTIME_DIR (cron, su) the guard lives in the first place of the user's own: the
// home, else sem32-<uid> in the temporary directory. A user who makes that directory first, of
// whatever mode, does not keep the board's user from running, nor makes anything there.

TEST_F(Attack, RegistryTakenByAnotherUserStopsNoRun) {
  GiveBoardAway(02770);
  const std::string tmp = board.Beside("tmp"), home = board.Beside("home");
  MakeDir(tmp);
  ASSERT_EQ(chmod(tmp.c_str(), 01777), 0);
  MakeDir(home);
  ASSERT_EQ(chown(home.c_str(), kBoardUser, kBoardUser), 0);
  const std::string taken = tmp + "/sem32-" + std::to_string(kBoardUser);
  for (const char* mode : {"0777", "0700"}) {
    SCOPED_TRACE(mode);
    Attacker taker(kStranger, "", {"/bin/mkdir", "-m", mode, taken}, board.aside());
    ASSERT_EQ(taker.Finish(), 0);
    RunOptions options = board.OptionsAs(kBoardUser);
    options.environment = {"XDG_RUNTIME_DIR=", "TMPDIR=" + tmp, "HOME=" + home};
    const RunResult run = RunProgram(zub, {"-D"}, options);
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(ListDir(taken), std::vector<std::string>{});
    EXPECT_TRUE(std::filesystem::is_directory(home + "/.sem32") ||
                std::filesystem::is_directory("/run/user/" + std::to_string(kBoardUser)));
    ASSERT_EQ(rmdir(taken.c_str()), 0);
  }
}

// ---------------------------------------------------------------------------------------------
// A user who may read the board's directory but not write it holds locks on the directory and
// on the lock file: the board's user runs all the same. Only a second run of one who may write
// the board is turned away.

TEST_F(Attack, ReaderOfTheBoardCannotHoldItsLock) {
  GiveBoardAway(02775);
  const RunOptions options = board.OptionsAs(kBoardUser);
  ASSERT_EQ(RunProgram(zub, {}, options).exitCode, 0);  // the lock file is there now

  Attacker onDirectory(kStranger, "", {"/usr/bin/flock", "-n", board.path(), "sleep", "100000"},
                       board.aside());
  ASSERT_TRUE(onDirectory.StillRunsAfter(200)) << "flock did not take the directory";
  Attacker onLockFile(kStranger, "",
                      {"/usr/bin/flock", "-n", board / "dirlock.lck", "sleep", "100000"},
                      board.aside());
  EXPECT_FALSE(onLockFile.StillRunsAfter(200)) << "a reader holds the lock file";
  const RunResult run = RunProgramWithin(zub, {"-D"}, options, 30);
  EXPECT_EQ(run.exitCode, 0) << run.out;
  const std::vector<std::string> log = LogTexts(board.Get("zub.log"));
  EXPECT_EQ(std::count(log.begin(), log.end(), "# Ende"), 2);
}

// ---------------------------------------------------------------------------------------------
// Read locks stop no run, whoever made the lock files: a stranger's on the lock files that a
// member of the group made (mode 0644, readable by all), which are not the board user's and are
// passed over; a member's on every lock file of the board's user, which tell of no other run
// (the run fails for want of a lock, exit 2, but is never turned away as a second one).

TEST_F(Attack, ReadLocksNeverTurnARunAway) {
  GiveBoardAway(02775);
  const RunOptions options = board.OptionsAs(kBoardUser);
  std::vector<std::string> membersFiles;
  for (int n = 0; n < 3; ++n) {
    membersFiles.push_back(
        board / (n == 0 ? std::string("dirlock.lck") : "dirlock.lck." + std::to_string(n)));
    WriteFile(membersFiles.back(), "");
    ASSERT_EQ(chown(membersFiles.back().c_str(), kGroupMember, kSysopsGroup), 0);
    ASSERT_EQ(chmod(membersFiles.back().c_str(), 0644), 0);
  }
  std::vector<std::string> command = {self, "--read-locks"};
  command.insert(command.end(), membersFiles.begin(), membersFiles.end());
  {
    Attacker reader(kStranger, "", command, board.aside());
    ASSERT_TRUE(reader.StillRunsAfter(200)) << "the stranger took no read locks";
    for (const RunOptions& run : {board.Options(), options}) {
      const RunResult result = RunProgramWithin(zub, {"-D"}, run, 30);
      EXPECT_EQ(result.exitCode, 0) << result.out;
    }
  }
  // The board user's own lock files, made by the runs, each read-locked by a member.
  for (const std::string& file : membersFiles) ASSERT_EQ(unlink(file.c_str()), 0);
  for (int n = 0; n < 4; ++n) {
    const std::string file =
        board / (n == 0 ? std::string("dirlock.lck") : "dirlock.lck." + std::to_string(n));
    WriteFile(file, "");
    ASSERT_EQ(chown(file.c_str(), kBoardUser, kSysopsGroup), 0);
    ASSERT_EQ(chmod(file.c_str(), 0660), 0);
    command.push_back(file);
  }
  command.erase(command.begin() + 2, command.begin() + 5);
  Attacker member(kGroupMember, std::to_string(kSysopsGroup), command, board.aside());
  ASSERT_TRUE(member.StillRunsAfter(200)) << "the member took no read locks";
  // They hold every lock file the run may use: it goes on under its guard and says so.
  const RunResult result = RunProgramWithin(zub, {"-D"}, options, 30);
  EXPECT_EQ(result.out.find("can not running twice"), std::string::npos) << result.out;
  EXPECT_EQ(result.exitCode, 0) << result.out;
  EXPECT_NE(
      board.Get("zub.log").find("Error Verzeichnis . sperren RC = 36, nur Lesesperren, weiter"),
      std::string::npos)
      << board.Get("zub.log");
  EXPECT_NE(board.Get("zub.log").find("Ende\n"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// A member of the board's group plants his links: at a file the runs read, at a directory on the
// way to one, at a directory on the way to an output, or in a directory of his own that he puts
// in the board's shared one, where he owns the directory that holds them. Every path is walked
// one directory at a time and a link is followed only when it is root's or the board's user's,
// so root's runs read nothing and write nothing where he chose: what they cannot reach counts
// as missing or unreadable, and the file he aimed at keeps its bytes and never shows in the
// run's files.

TEST_F(Attack, MembersLinksLeadRootsRunsNowhere) {
  const std::string secret = "SECRET.ZIP\0\0\x05\0\0\0";  // shaped as an index entry
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> links;  // name in the board, target
    // The member's own directories in the board, each with his links at files.dat, DUPE.TXT and
    // RUN.LOG in it, to root's file.
    std::vector<std::string> memberDirs;
    const char* program;  // "zub" or "garno"
    std::vector<std::string> args;
    int exitCode;
    const char* logLine;  // a line the run's log must hold; nullptr: none asked
  } cases[] = {
      {"at maxfiles.idx", {{"maxfiles.idx", "@secret"}}, {}, "zub", {"-D"}, 2, nullptr},
      {"at an area's files.dat",
       {{"a1/files.dat", "@secret"}},
       {},
       "zub",
       {"-D"},
       0,
       "! Error open : a1/files.dat RC =   5"},
      {"at an area's directory, for garno",
       {{"a1", "@other"}},
       {},
       "garno",
       {"a1/files.dat"},
       5,
       nullptr},
      {"at a directory on the way to the report",
       {{"REP", "@mine"}},
       {},
       "zub",
       {"-DREP/DUPE.TXT"},
       0,
       nullptr},
      {"at a directory on the way to the log",
       {{"REP", "@mine"}},
       {},
       "zub",
       {"-LREP/RUN.LOG"},
       0,
       nullptr},
      {"in his own directory in the place of an area's",
       {},
       {"a1"},
       "zub",
       {"-D"},
       0,
       "! Error open : a1/files.dat RC =   5"},
      {"in his own directory in the place of an area's, for garno",
       {},
       {"a1"},
       "garno",
       {"a1/files.dat"},
       5,
       nullptr},
      {"in his own directory on the way to the report and the log",
       {},
       {"REP"},
       "zub",
       {"-DREP/DUPE.TXT", "-LREP/RUN.LOG"},
       0,
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Board target{{{"area.dat", AreaDatBytes({{"AREA0", "a0/", ""}, {"AREA1", "a1/", ""}})},
                        {"maxfiles.idx", IndexBytes({{"A.ZIP", 0, 0}, {"A.ZIP", 1, 0}})},
                        {"a0/files.dat", FilesDatBytes({{"A.ZIP", 0x0041}})},
                        {"a1/files.dat", FilesDatBytes({{"A.ZIP", 0x0041}})}}};
    target.GiveTo(kBoardUser, kSysopsGroup, 02775);
    // root's own files, and the member's directory with his link to one of them in it.
    const std::string secretFile = target.Beside("secret"), other = target.Beside("other");
    WriteFile(secretFile, secret);
    ASSERT_EQ(chmod(secretFile.c_str(), 0600), 0);
    MakeDir(other);
    WriteFile(other + "/files.dat", FilesDatBytes({{"OTHER.ZIP", 0x0041}}));
    const std::string otherBefore = ReadFile(other + "/files.dat");
    const std::string mine = target.Beside("mine");
    MakeDir(mine);
    ASSERT_EQ(symlink(secretFile.c_str(), (mine + "/DUPE.TXT").c_str()), 0);
    ASSERT_EQ(symlink(secretFile.c_str(), (mine + "/RUN.LOG").c_str()), 0);
    ASSERT_EQ(lchown((mine + "/DUPE.TXT").c_str(), kGroupMember, kGroupMember), 0);
    ASSERT_EQ(lchown((mine + "/RUN.LOG").c_str(), kGroupMember, kGroupMember), 0);
    ASSERT_EQ(chown(mine.c_str(), kGroupMember, kGroupMember), 0);
    for (const auto& [name, to] : c.links) {
      const std::string at = target / name;
      std::filesystem::remove_all(at);
      const std::string where = to == "@secret" ? secretFile : to == "@other" ? other : mine;
      ASSERT_EQ(symlink(where.c_str(), at.c_str()), 0);
      ASSERT_EQ(lchown(at.c_str(), kGroupMember, kSysopsGroup), 0);
    }
    for (const std::string& name : c.memberDirs) {
      const std::string dir = target / name;
      std::filesystem::remove_all(dir);
      MakeDir(dir);
      for (const char* link : {"files.dat", "DUPE.TXT", "RUN.LOG"}) {
        const std::string at = dir + "/" + link;
        ASSERT_EQ(symlink(secretFile.c_str(), at.c_str()), 0);
        ASSERT_EQ(lchown(at.c_str(), kGroupMember, kGroupMember), 0);
      }
      ASSERT_EQ(chown(dir.c_str(), kGroupMember, kSysopsGroup), 0);
    }
    const RunResult run = target.Run(std::string(c.program) == "zub" ? ZUB_BIN : GARNO_BIN, c.args);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.out;
    EXPECT_EQ(ReadFile(secretFile), secret) << "written through the member's link";
    EXPECT_EQ(ReadFile(other + "/files.dat"), otherBefore) << "another board's area changed";
    for (const char* name :
         {"request.idx", "maxfiles.old", "Dupe.txt", "zub.log", "zub-fallback.log"}) {
      if (target.Has(name)) {
        EXPECT_EQ(target.Get(name).find("SECRET"), std::string::npos) << name << " shows it";
      }
    }
    if (c.logLine) {
      const std::vector<std::string> log = LogTexts(target.Get("zub.log"));
      EXPECT_NE(std::find(log.begin(), log.end(), c.logLine), log.end()) << target.Get("zub.log");
    }
  }
}

// ---------------------------------------------------------------------------------------------
// A member of the board's group replaces area.dat (his now, mode 0664) with one whose area leads
// to the board user's private base (a 0700 directory beside the board, its files.dat 0600), and
// adds index entries for it: a pair of duplicates and one without a '.'. Neither root's run nor
// the board user's own shows anything of those records in the log or the report: the member
// could not read them himself, so the entries are untestable, as if the files.dat did not open.

TEST_F(Attack, MembersAreaDatReadsNothingOfTheOwnersPrivateBase) {
  for (const bool asRoot : {true, false}) {
    SCOPED_TRACE(asRoot ? "root's run" : "the board user's run");
    const Board target{
        {{"maxfiles.idx", IndexBytes({{"A.ZIP", 0, 0}, {"A.ZIP", 1, 0}, {"NODOT", 1, 1}})},
         {"a0/files.dat", FilesDatBytes({{"A.ZIP", 0x0041}})}}};
    const std::string privateBase = target.Beside("private");
    MakeDir(privateBase);
    WriteFile(privateBase + "/files.dat",
              FilesDatBytes({{"A.ZIP", 0x0041, DosDate::From(7, 7, 2007), 4242, 987654},
                             {"PRIVATE.ZIP", 0x0041, DosDate::From(7, 7, 2007), 4242, 987654}}));
    ASSERT_EQ(chmod((privateBase + "/files.dat").c_str(), 0600), 0);
    ASSERT_EQ(chown((privateBase + "/files.dat").c_str(), kBoardUser, kBoardUser), 0);
    ASSERT_EQ(chmod(privateBase.c_str(), 0700), 0);
    ASSERT_EQ(chown(privateBase.c_str(), kBoardUser, kBoardUser), 0);
    target.GiveTo(kBoardUser, kSysopsGroup, 02775);
    target.Put("area.dat",
               AreaDatBytes({{"AREA0", "a0/", ""}, {"PRIVATE", privateBase + "/", ""}}));
    ASSERT_EQ(chown((target / "area.dat").c_str(), kGroupMember, kSysopsGroup), 0);
    ASSERT_EQ(chmod((target / "area.dat").c_str(), 0664), 0);

    const RunResult run = asRoot ? target.Run(ZUB_BIN, {"-D"})
                                 : RunProgram(zub, {"-D"}, target.OptionsAs(kBoardUser));
    EXPECT_EQ(run.exitCode, 0) << run.out;
    for (const char* name : {"zub.log", "Dupe.txt"}) {
      const std::string bytes = target.Get(name);
      for (const char* secret : {"PRIVATE.ZIP", "4242", "987654", "07.07.2007", "07.07.07"})
        EXPECT_EQ(bytes.find(secret), std::string::npos) << name << " shows " << secret << ":\n"
                                                         << bytes;
    }
    const std::vector<std::string> log = LogTexts(target.Get("zub.log"));
    EXPECT_TRUE(HasLine(log, "! Filesdat     : " + privateBase + "/files.dat RC =   5"))
        << target.Get("zub.log");
    EXPECT_NE(target.Get("Dupe.txt").find("AREA0"), std::string::npos) << "the board's own area";
  }
}

// ---------------------------------------------------------------------------------------------
// In the shared board (2775, no sticky bit) the board user keeps a link to a file of his own
// beside the board; a member renames it to a name the run writes. Neither root's run nor the
// board user's writes through it: a link in such a directory is nobody's to keep where it is.

TEST_F(Attack, TrustedLinkMovedToAnOutputIsNotWrittenThrough) {
  struct Case {
    const char* output;
    std::vector<std::string> args;
  } cases[] = {{"Dupe.txt", {"-D"}}, {"request.idx", {}}};
  for (const Case& c : cases) {
    for (const bool asRoot : {true, false}) {
      SCOPED_TRACE(std::string(c.output) + (asRoot ? ", root's run" : ", the board user's run"));
      GiveBoardAway(02775);
      std::remove((board / "zub.log").c_str());
      const std::string notes = board.Beside("notes.txt");
      WriteFile(notes, "THE BOARD USER'S NOTES\n");
      ASSERT_EQ(chown(notes.c_str(), kBoardUser, kBoardUser), 0);
      std::remove((board / c.output).c_str());
      ASSERT_EQ(symlink(notes.c_str(), (board / c.output).c_str()), 0);
      ASSERT_EQ(lchown((board / c.output).c_str(), kBoardUser, kBoardUser), 0);
      const RunResult run = asRoot ? board.Run(ZUB_BIN, c.args)
                                   : RunProgram(zub, c.args, board.OptionsAs(kBoardUser));
      EXPECT_EQ(run.exitCode, 2) << run.out;
      EXPECT_EQ(ReadFile(notes), "THE BOARD USER'S NOTES\n");
      EXPECT_TRUE(HasLine(LogTexts(board.Get("zub.log")),
                          std::string("! Error File   : ") + c.output + " RC =   5"))
          << board.Get("zub.log");
    }
  }
}

// ---------------------------------------------------------------------------------------------
// A member makes maxfiles.old (0666) in the shared board and keeps it open. The run replaces the
// name with a copy of its own, with the index's bits: through his descriptor he reads nothing of
// the index, and the board user's own run no longer fails on the file that stood there.

TEST_F(Attack, MembersMaxfilesOldGetsNothingOfTheIndex) {
  for (const bool asRoot : {true, false}) {
    SCOPED_TRACE(asRoot ? "root's run" : "the board user's run");
    const Board target{{{"area.dat", AreaDatBytes({{"AREA0", "a0/", ""}})},
                        {"maxfiles.idx", IndexBytes({{"A.ZIP", 0, 0}})},
                        {"a0/files.dat", FilesDatBytes({{"A.ZIP", 0x0041}})}}};
    ASSERT_EQ(chmod((target / "maxfiles.idx").c_str(), 0600), 0);
    const std::string index = target.Get("maxfiles.idx");
    target.GiveTo(kBoardUser, kSysopsGroup, 02775);
    target.Put("maxfiles.old", "");
    ASSERT_EQ(chown((target / "maxfiles.old").c_str(), kGroupMember, kGroupMember), 0);
    ASSERT_EQ(chmod((target / "maxfiles.old").c_str(), 0666), 0);
    const int held = open((target / "maxfiles.old").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);

    const RunResult run =
        asRoot ? target.Run(ZUB_BIN, {}) : RunProgram(zub, {}, target.OptionsAs(kBoardUser));
    EXPECT_EQ(run.exitCode, 0) << run.out << target.Get("zub.log");
    struct stat seen;
    ASSERT_EQ(fstat(held, &seen), 0);
    EXPECT_EQ(seen.st_size, 0) << "the member's file got the index";
    close(held);
    EXPECT_EQ(target.Get("maxfiles.old"), index);
    struct stat copy;
    ASSERT_EQ(stat((target / "maxfiles.old").c_str(), &copy), 0);
    EXPECT_EQ(copy.st_uid, kBoardUser);
    EXPECT_EQ(copy.st_mode & 07777, 0600u);
  }
}

// ---------------------------------------------------------------------------------------------
// root's run in a board that the board user owns is his run: what it makes is his without a
// chown, its guard lives in his own place, and a file that only root may read, which the board
// user's link at maxfiles.idx leads to, is read by nobody.

// maxfiles.idx of a group that the board's owner is not in (a stranger's): root's run, which is
// the owner's, cannot give its outputs that group. They keep the owner's group, which gets no
// bits, and the run has its log and its files all the same.
TEST_F(Attack, OutputsOfAnIndexInAForeignGroupKeepTheirOwnGroupClosed) {
  GiveBoardAway(02770);
  ASSERT_EQ(chown((board / "maxfiles.idx").c_str(), kBoardUser, kStranger), 0);
  ASSERT_EQ(chmod((board / "maxfiles.idx").c_str(), 0664), 0);
  const RunResult run = board.Run(ZUB_BIN, {"-D"});
  EXPECT_EQ(run.exitCode, 0) << run.out;
  for (const char* name : {"maxfiles.old", "request.idx", "zub.log", "Dupe.txt"}) {
    struct stat st;
    ASSERT_EQ(lstat((board / name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_gid, kSysopsGroup) << name;
    EXPECT_EQ(st.st_mode & 0777, 0604u) << name;
  }
}

TEST_F(Attack, RootsRunInAnotherUsersBoardIsThatUsersRun) {
  const std::string rootsIndex = board.Beside("roots-index");
  WriteFile(rootsIndex, IndexBytes({{"ROOTONLY.ZIP", 0, 0}, {"ROOTONLY.ZIP", 1, 0}}));
  ASSERT_EQ(chmod(rootsIndex.c_str(), 0600), 0);
  GiveBoardAway(02770);
  const std::string reports = board.Beside("reports");
  MakeDir(reports);
  ASSERT_EQ(chmod(reports.c_str(), 0777), 0);
  const std::string report = reports + "/faults.txt";

  RunOptions options = board.Options();
  options.environment = {"FB_FAULT_REPORT=" + report};
  RunResult run = RunProgram(ZUB_FAULTS_BIN, {"-D"}, options);
  EXPECT_EQ(run.exitCode, 0) << run.out;
  for (const char* name : {"maxfiles.old", "request.idx", "zub.log", "Dupe.txt", kLockFileName}) {
    struct stat st;
    ASSERT_EQ(lstat((board / name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_uid, kBoardUser) << name;
  }
  const std::string counts = ReadFile(report);
  EXPECT_NE(counts.find("count setresuid 1\n"), std::string::npos) << counts;
  EXPECT_NE(counts.find("count fchown 0\n"), std::string::npos) << counts;
  struct stat guard;
  const std::string guardPlace = board.runtime() + "-tmp/sem32-" + std::to_string(kBoardUser);
  const bool guarded = stat(guardPlace.c_str(), &guard) == 0;
  EXPECT_TRUE(guarded) << "no guard in the board user's place";
  if (guarded) {
    EXPECT_EQ(guard.st_uid, kBoardUser);
  }

  // The board user's link at maxfiles.idx, to root's own index: as root it would be read.
  std::remove((board / "maxfiles.idx").c_str());
  ASSERT_EQ(symlink(rootsIndex.c_str(), (board / "maxfiles.idx").c_str()), 0);
  ASSERT_EQ(lchown((board / "maxfiles.idx").c_str(), kBoardUser, kSysopsGroup), 0);
  run = board.Run(ZUB_BIN, {"-D"});
  EXPECT_EQ(run.exitCode, 2) << run.out;
  for (const char* name : {"request.idx", "maxfiles.old", "Dupe.txt", "zub.log"}) {
    if (board.Has(name)) {
      EXPECT_EQ(board.Get(name).find("ROOTONLY"), std::string::npos) << name;
    }
  }
}

// root's garno takes the identity of the owner of the file's directory before it opens the file.
// A first look at the directory that fails (its name moved away and back for a moment by the
// owner of the directory above) must not leave the run as root: it does nothing, and the file
// stays the owner's.
TEST_F(Attack, RootsGarnoThatMissesTheOwnersDirectoryOnceDoesNothing) {
  GiveBoardAway(02770);
  const std::string before = board.Get("a0/files.dat");
  RunOptions options = board.Options();
  options.environment = {"FB_FAULT=openat 1 2"};  // ENOENT
  const RunResult run = RunProgram(GARNO_FAULTS_BIN, {"a0/files.dat"}, options);
  EXPECT_EQ(run.exitCode, 3) << run.out;
  struct stat st;
  ASSERT_EQ(lstat((board / "a0/files.dat").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kBoardUser);
  EXPECT_EQ(board.Get("a0/files.dat"), before);
}

// A reader of the board: takes a read lock (an open file description's, as any reader may) on
// each of `files` and keeps them until it is ended. 3 when one cannot be taken.
int HoldReadLocks(const std::vector<std::string>& files) {
  for (const std::string& file : files) {
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    struct flock lock = {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    if (fd < 0 || fcntl(fd, F_OFD_SETLK, &lock) != 0) return 3;
  }
  for (;;) pause();
}

// The attacker of the first test: exchanges the link `name` in `dir` with a link of its own to
// `target`, as fast as it can, for `seconds`.
int SwapLinks(const std::string& dir, const std::string& name, const std::string& target,
              int seconds) {
  const std::string own = dir + "/." + name + ".swap", theirs = dir + "/" + name;
  if (symlink(target.c_str(), own.c_str()) != 0) return 3;
  const time_t end = time(nullptr) + seconds;
  while (time(nullptr) < end) {
    for (int i = 0; i < 1000; ++i)
      renameat2(AT_FDCWD, own.c_str(), AT_FDCWD, theirs.c_str(), RENAME_EXCHANGE);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::string(argv[1]) == "--swap-links")
    return SwapLinks(argv[2], argv[3], argv[4], std::atoi(argv[5]));
  if (argc > 2 && std::string(argv[1]) == "--read-locks")
    return HoldReadLocks(std::vector<std::string>(argv + 2, argv + argc));
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
