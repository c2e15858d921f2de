// Memory, the writes of the standard streams, named event semaphores and threads of the service
// layer. Every test points the semaphore registry at a directory of its own, so that tests
// running in parallel never meet.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "common/os/os.h"
#include "common/os/os_syscalls.h"
#include "tests/support/child_process.h"
#include "tests/support/fixture.h"

namespace {

// Sets an environment variable for the test's lifetime.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// ---------------------------------------------------------------------------------------------
// Memory

TEST(Memory, BlocksAreZeroFilledAndWritable) {
  for (size_t size : {size_t{1}, size_t{4096}, size_t{(1 << 20) + 3}}) {
    SCOPED_TRACE(size);
    MemBlock block;
    ASSERT_EQ(DosAllocMem(&block, size), kNoError);
    ASSERT_TRUE(block);
    unsigned char* bytes = block.as<unsigned char>();
    size_t nonZero = 0;
    for (size_t i = 0; i < size; ++i) nonZero += bytes[i] != 0;
    EXPECT_EQ(nonZero, 0u);
    std::memset(bytes, 0xA5, size);
    EXPECT_EQ(bytes[size - 1], 0xA5);
  }
  MemBlock none;
  EXPECT_EQ(DosAllocMem(&none, 0), kErrorInvalidParameter);
  EXPECT_FALSE(none);
}

// The unmaps of the test below, counted in front of the real call.
int Unmapped = 0;
int (*RealMunmap)(void*, size_t) = nullptr;

// An owned block is freed once: when its owner goes or is given another block (or none); a block
// moved away is freed by its new owner only.
TEST(Memory, OwnedBlocksAreFreedOnce) {
  RealMunmap = Sys.munmap;
  Sys.munmap = [](void* address, size_t length) {
    ++Unmapped;
    return RealMunmap(address, length);
  };
  struct Case {
    const char* what;
    std::function<void()> steps;
    int unmapped;
  } cases[] = {
      {"goes out of scope",
       [] {
         MemBlock block;
         ASSERT_EQ(DosAllocMem(&block, 100), kNoError);
         ASSERT_TRUE(block);
         block.as<char>()[99] = 1;
       },
       1},
      {"moved, then both go",
       [] {
         MemBlock first;
         ASSERT_EQ(DosAllocMem(&first, 100), kNoError);
         MemBlock second = std::move(first);
         EXPECT_FALSE(first);
         EXPECT_TRUE(second);
       },
       1},
      {"given another block",
       [] {
         MemBlock block, other;
         ASSERT_EQ(DosAllocMem(&block, 100), kNoError);
         ASSERT_EQ(DosAllocMem(&other, 100), kNoError);
         block = std::move(other);
         EXPECT_EQ(Unmapped, 1);
       },
       2},
      {"allocated into again",
       [] {
         MemBlock block;
         ASSERT_EQ(DosAllocMem(&block, 100), kNoError);
         EXPECT_EQ(DosAllocMem(&block, 0), kErrorInvalidParameter);
         EXPECT_FALSE(block);
       },
       1},
      {"given none",
       [] {
         MemBlock block;
         ASSERT_EQ(DosAllocMem(&block, 100), kNoError);
         block = MemBlock{};
         EXPECT_FALSE(block);
         EXPECT_EQ(Unmapped, 1);
       },
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Unmapped = 0;
    c.steps();
    EXPECT_EQ(Unmapped, c.unmapped);
  }
  Sys.munmap = RealMunmap;
}

// ---------------------------------------------------------------------------------------------
// Standard streams

// What the stand-in for write(2) below does, and what it took.
enum class WriteBehaviour { kThreeAtATime, kTakesNothing, kNoSpace };
WriteBehaviour Behaviour = WriteBehaviour::kThreeAtATime;
std::string Taken;
int WriteCalls = 0;

// A stream's write goes on after an interrupted or a partial write until every byte is out; a
// write that takes nothing, or fails, ends it with its code. The first call of every case is
// interrupted, every other takes at most three bytes, and the failing cases fail once five are
// out.
TEST(StandardStreams, WriteGoesOnUntilEveryByteIsOut) {
  ssize_t (*const realWrite)(int, const void*, size_t) = Sys.write;
  Sys.write = [](int, const void* buffer, size_t count) -> ssize_t {
    if (WriteCalls++ == 0) {
      errno = EINTR;
      return -1;
    }
    if (Taken.size() >= 5 && Behaviour == WriteBehaviour::kTakesNothing) return 0;
    if (Taken.size() >= 5 && Behaviour == WriteBehaviour::kNoSpace) {
      errno = ENOSPC;
      return -1;
    }
    const size_t put = std::min<size_t>(count, 3);
    Taken.append(static_cast<const char*>(buffer), put);
    return static_cast<ssize_t>(put);
  };
  struct Case {
    WriteBehaviour behaviour;
    ReturnCode rc;
    std::string taken;
  } cases[] = {
      {WriteBehaviour::kThreeAtATime, kNoError, "hello, world"},
      {WriteBehaviour::kTakesNothing, kErrorWriteFault, "hello,"},
      {WriteBehaviour::kNoSpace, kErrorDiskFull, "hello,"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.behaviour));
    Behaviour = c.behaviour;
    Taken.clear();
    WriteCalls = 0;
    EXPECT_EQ(DosWriteStream(STDOUT_FILENO, "hello, world", 12), c.rc);
    EXPECT_EQ(Taken, c.taken);
  }
  Sys.write = realWrite;
}

// ---------------------------------------------------------------------------------------------
// Named event semaphores

class EventSems : public ::testing::Test {
 protected:
  TempDir runtime;
  ScopedEnv env{"XDG_RUNTIME_DIR", runtime.path().c_str()};
  std::string registry = runtime / "sem32";
};

TEST_F(EventSems, ExistingNameIsRefusedUntilClosed) {
  EventSemaphore guard, other, again;
  ASSERT_EQ(DosCreateEventSem("\\SEM32\\ZUB", &guard), kNoError);
  // Names ignore case.
  EXPECT_EQ(DosCreateEventSem("\\sem32\\zub", &again), kErrorDuplicateName);
  EXPECT_FALSE(again);
  EXPECT_EQ(DosCreateEventSem("\\sem32\\zub1", &other), kNoError);
  guard = EventSemaphore{};
  ASSERT_EQ(DosCreateEventSem("\\sem32\\zub", &again), kNoError);
}

// An owned semaphore holds its name until its owner goes or is given another (or none); one moved
// away is held by its new owner.
TEST_F(EventSems, OwnedSemaphoreLetsGoOfItsName) {
  auto nameIsFree = [] {
    EventSemaphore probe;
    return DosCreateEventSem("\\sem32\\zub", &probe) == kNoError;
  };
  {
    EventSemaphore guard;
    ASSERT_EQ(DosCreateEventSem("\\sem32\\zub", &guard), kNoError);
    EXPECT_FALSE(nameIsFree());
    EventSemaphore moved = std::move(guard);
    EXPECT_FALSE(guard);
    EXPECT_FALSE(nameIsFree());
    EXPECT_EQ(DosPostEventSem(moved.get()), kNoError);
    EXPECT_EQ(DosWaitEventSem(moved.get()), kNoError);
  }
  EXPECT_TRUE(nameIsFree());
  EventSemaphore guard;
  ASSERT_EQ(DosCreateEventSem("\\sem32\\zub", &guard), kNoError);
  guard = EventSemaphore{};
  EXPECT_FALSE(guard);
  EXPECT_TRUE(nameIsFree());
  // Created into again, it lets go of the one it held: the same name is free for it.
  ASSERT_EQ(DosCreateEventSem("\\sem32\\zub", &guard), kNoError);
  ASSERT_EQ(DosCreateEventSem("\\sem32\\zub", &guard), kNoError);
  EXPECT_FALSE(nameIsFree());
}

TEST_F(EventSems, NameHeldByAnotherProcessIsFreeOnceItIsKilled) {
  Holder child([] {
    EventSemaphore* held = new EventSemaphore;  // held until the child is killed
    return DosCreateEventSem("\\sem32\\zub", held);
  });
  ASSERT_EQ(child.result(), kNoError);
  EventSemaphore sem;
  EXPECT_EQ(DosCreateEventSem("\\SEM32\\ZUB", &sem), kErrorDuplicateName);
  child.Kill();
  ASSERT_EQ(DosCreateEventSem("\\SEM32\\ZUB", &sem), kNoError);
  // And now this process holds it against the next one.
  Holder late([] {
    EventSemaphore* held = new EventSemaphore;  // held until the child is killed
    return DosCreateEventSem("\\sem32\\zub", held);
  });
  EXPECT_EQ(late.result(), kErrorDuplicateName);
}

// Waits on `sem` on another thread and tells whether the wait returned. A wait that does not
// return within ten seconds is released by a post, so that the test fails instead of hanging.
bool WaitReturns(HEV sem) {
  std::atomic<bool> returned{false};
  std::thread waiter([&] {
    DosWaitEventSem(sem);
    returned.store(true);
  });
  for (int i = 0; i < 1000 && !returned.load(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  bool result = returned.load();
  if (!result) DosPostEventSem(sem);
  waiter.join();
  return result;
}

TEST_F(EventSems, PostedStaysPostedAndWakesAWaiter) {
  EventSemaphore sem;
  ASSERT_EQ(DosCreateEventSem("\\sem32\\work", &sem), kNoError);
  EXPECT_EQ(DosPostEventSem(sem.get()), kNoError);
  EXPECT_TRUE(WaitReturns(sem.get()));
  EXPECT_TRUE(WaitReturns(sem.get()));  // still posted
  EXPECT_EQ(DosResetEventSem(sem.get()), kNoError);

  std::atomic<bool> woken{false};
  std::thread waiter([&] {
    DosWaitEventSem(sem.get());
    woken.store(true);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(woken.load());  // reset: the waiter is still waiting
  EXPECT_EQ(DosPostEventSem(sem.get()), kNoError);
  waiter.join();
  EXPECT_TRUE(woken.load());
  sem = EventSemaphore{};

  // Posted before any wait, a wait returns at once.
  ASSERT_EQ(DosCreateEventSem("\\sem32\\ready", &sem), kNoError);
  EXPECT_EQ(DosPostEventSem(sem.get()), kNoError);
  EXPECT_TRUE(WaitReturns(sem.get()));
}

// The report writer's hand-off, many times over: the main thread sets a plain value and posts
// Ready; the other thread takes it, answers in a plain value, resets Ready and posts Done; the
// main thread waits on Done and resets it. A lost post hangs the hand-offs, and the watchdog
// ends the test; a missing ordering is a data race for ThreadSanitizer. Once with the two threads
// free to run on two processors (the waits mostly spin), once on one processor (every wait that
// finds its semaphore reset sleeps).
TEST_F(EventSems, ManyHandOffsLoseNothing) {
  std::atomic<bool> over{false};
  std::thread watchdog([&] {
    for (int i = 0; i < 6000 && !over.load(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!over.load()) {
      std::fprintf(stderr, "the hand-offs still hang after a minute: a post was lost\n");
      std::abort();
    }
  });
  for (bool oneProcessor : {false, true}) {
    SCOPED_TRACE(oneProcessor ? "one processor" : "any processor");
    EventSemaphore ready, done;
    // No ASSERT before the watchdog is joined: the calls on a missing handle return at once.
    EXPECT_EQ(DosCreateEventSem("\\sem32\\ready", &ready), kNoError);
    EXPECT_EQ(DosCreateEventSem("\\sem32\\done", &done), kNoError);
    ProcessorSet before;
    ReturnCode pinned = oneProcessor ? DosPinToProcessor(&before) : kNoError;
    EXPECT_EQ(pinned, kNoError);
    constexpr uint64_t kPairs = 20000;
    uint64_t pair = 0, answer = 0;
    std::atomic<bool> finished{false};  // read after the writer's post, as the report's is
    std::thread writer([&] {
      for (;;) {
        DosWaitEventSem(ready.get());
        if (!finished) answer = pair * 3 + 1;
        DosResetEventSem(ready.get());
        DosPostEventSem(done.get());
        if (finished) break;
      }
    });
    uint64_t wrong = 0;
    for (uint64_t i = 1; i <= kPairs; ++i) {
      pair = i;
      DosPostEventSem(ready.get());
      DosWaitEventSem(done.get());
      DosResetEventSem(done.get());
      wrong += answer != i * 3 + 1;
    }
    finished = true;
    DosPostEventSem(ready.get());
    writer.join();
    if (oneProcessor) DosSetProcessors(before);
    EXPECT_EQ(wrong, 0u);
  }
  over.store(true);
  watchdog.join();
}

// The scheduler's state of a thread of this process ('R' running, 'S' asleep, ...).
char ThreadState(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(stat, line);
  size_t end = line.rfind(')');  // the name in parentheses may hold blanks
  return end != std::string::npos && end + 2 < line.size() ? line[end + 2] : '?';
}

// A waiter whose semaphore stays reset spins only briefly and then sleeps, and a post wakes it.
TEST_F(EventSems, LongWaitSleepsAndIsWoken) {
  EventSemaphore sem;
  ASSERT_EQ(DosCreateEventSem("\\sem32\\work", &sem), kNoError);
  std::atomic<pid_t> tid{0};
  std::atomic<bool> woken{false};
  std::thread waiter([&] {
    tid.store(gettid());
    DosWaitEventSem(sem.get());
    woken.store(true);
  });
  while (tid.load() == 0) std::this_thread::yield();
  char state = '?';
  for (int i = 0; i < 500 && (state = ThreadState(tid.load())) != 'S'; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(state, 'S');
  EXPECT_FALSE(woken.load());
  EXPECT_EQ(DosPostEventSem(sem.get()), kNoError);
  waiter.join();
  EXPECT_TRUE(woken.load());
}

TEST_F(EventSems, RegistryIsAPrivateDirectory) {
  mode_t oldMask = umask(002);
  EventSemaphore sem;
  ReturnCode rc = DosCreateEventSem("\\sem32\\zub", &sem);
  umask(oldMask);
  ASSERT_EQ(rc, kNoError);
  struct stat st;
  ASSERT_EQ(lstat(registry.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_uid, geteuid());
}

// Where the names live: the first of $XDG_RUNTIME_DIR, /run/user/<uid>, $HOME and sem32-<uid> in
// the temporary directory that is a directory of the user's own that nobody else may write.
// Whatever another user made or left open is passed over, and nothing is made in it; with no
// place left the creation says so with a code of its own.
TEST(EventSemRegistry, GoesToTheFirstPlaceOfTheUsersOwn) {
  const std::string user = std::to_string(geteuid());
  enum Where { kRuntime, kHome, kTemporary, kNowhere };
  struct Case {
    const char* what;
    bool runtimeSet, homeSet;
    // What the case does to the places (the runtime directory, the home, the name sem32-<uid>
    // in the temporary directory) before the creation; false: it cannot here (not root).
    std::function<bool(const std::string& runtime, const std::string& home,
                       const std::string& temporary)>
        make;
    Where where;
  } cases[] = {
      {"runtime directory", true, true, [](auto&, auto&, auto&) { return true; }, kRuntime},
      {"no runtime directory (cron)", false, true, [](auto&, auto&, auto&) { return true; }, kHome},
      {"runtime directory open to the group", true, true,
       [](auto& runtime, auto&, auto&) { return chmod(runtime.c_str(), 0770) == 0; }, kHome},
      {"sem32 a link", true, true,
       [](auto& runtime, auto&, auto& temporary) {
         return symlink(temporary.c_str(), (runtime + "/sem32").c_str()) == 0;
       },
       kHome},
      {"sem32 open to the group", true, true,
       [](auto& runtime, auto&, auto&) { return mkdir((runtime + "/sem32").c_str(), 0750) == 0; },
       kHome},
      {"home of another user (cron)", false, true,
       [](auto&, auto& home, auto&) { return chown(home.c_str(), geteuid() + 1, getegid()) == 0; },
       kTemporary},
      {"no home", false, false, [](auto&, auto&, auto&) { return true; }, kTemporary},
      {"name in the temporary directory made first by another user", false, false,
       [](auto&, auto&, auto& temporary) {
         return mkdir(temporary.c_str(), 0777) == 0 &&
                chown(temporary.c_str(), geteuid() + 1, getegid()) == 0;
       },
       kNowhere},
      {"name in the temporary directory a file", false, false,
       [](auto&, auto&, auto& temporary) {
         WriteFile(temporary, "");
         return true;
       },
       kNowhere},
  };
  if (FileExists("/run/user/" + user)) GTEST_SKIP() << "/run/user/" << user << " comes first";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir runtime, home, tmp;
    const std::string temporary = tmp / ("sem32-" + user);
    if (!c.make(runtime.path(), home.path(), temporary)) {
      ASSERT_NE(geteuid(), 0u);
      continue;  // giving a file away needs root
    }
    ScopedEnv runtimeEnv("XDG_RUNTIME_DIR", c.runtimeSet ? runtime.path().c_str() : nullptr);
    ScopedEnv homeEnv("HOME", c.homeSet ? home.path().c_str() : nullptr);
    ScopedEnv tmpEnv("TMPDIR", tmp.path().c_str());
    struct stat before = {};
    lstat(temporary.c_str(), &before);
    EventSemaphore sem, second;
    if (c.where == kNowhere) {
      EXPECT_EQ(DosCreateEventSem("\\sem32\\zub", &sem), kErrorNoPrivateDirectory);
      EXPECT_FALSE(sem);
    } else {
      ASSERT_EQ(DosCreateEventSem("\\sem32\\zub", &sem), kNoError);
      EXPECT_EQ(DosCreateEventSem("\\sem32\\ZUB", &second), kErrorDuplicateName);
      Holder child([] {
        EventSemaphore* held = new EventSemaphore;  // held until the child is killed
        return DosCreateEventSem("\\sem32\\zub", held);
      });
      EXPECT_EQ(child.result(), kErrorDuplicateName);
      const std::string registry = c.where == kRuntime ? runtime / "sem32"
                                   : c.where == kHome  ? home / ".sem32"
                                                       : temporary;
      EXPECT_EQ(ListDir(registry), std::vector<std::string>{"_sem32_zub"});
      struct stat st;
      ASSERT_EQ(lstat(registry.c_str(), &st), 0);
      EXPECT_TRUE(S_ISDIR(st.st_mode));
      EXPECT_EQ(st.st_mode & 07777, 0700u);
      sem = EventSemaphore{};
    }
    // What another user made or left open is as it was.
    struct stat after = {};
    lstat(temporary.c_str(), &after);
    if (c.where != kTemporary) {
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_EQ(after.st_mode, before.st_mode);
    }
    struct stat sem32;
    if (c.where != kRuntime && lstat((runtime / "sem32").c_str(), &sem32) == 0 &&
        S_ISDIR(sem32.st_mode)) {
      EXPECT_EQ(ListDir(runtime / "sem32"), std::vector<std::string>{});
    }
    if (c.where == kNowhere && S_ISDIR(after.st_mode)) {
      EXPECT_EQ(ListDir(temporary), std::vector<std::string>{});
    }
  }
}

// A semaphore without a name is the process's own: it meets no other, and it works as a named
// one does.
TEST(EventSemRegistry, UnnamedNeedsNoPlace) {
  ScopedEnv runtimeEnv("XDG_RUNTIME_DIR", nullptr);
  ScopedEnv homeEnv("HOME", nullptr);
  ScopedEnv tmpEnv("TMPDIR", "/nonexistent");
  EventSemaphore first, second;
  ASSERT_EQ(DosCreateEventSem(nullptr, &first), kNoError);
  ASSERT_EQ(DosCreateEventSem(nullptr, &second), kNoError);
  EXPECT_EQ(DosPostEventSem(first.get()), kNoError);
  EXPECT_EQ(DosWaitEventSem(first.get()), kNoError);
  first = EventSemaphore{};
}

// ---------------------------------------------------------------------------------------------
// Threads

std::atomic<unsigned long> g_checksum{0};
std::atomic<bool> g_beforeExit{false};
std::atomic<bool> g_afterExit{false};

// Needs 64 KiB of stack of its own.
void UseLargeLocalArray(unsigned long seed) {
  volatile unsigned char local[64 * 1024];
  for (size_t i = 0; i < sizeof local; ++i) local[i] = static_cast<unsigned char>(seed + i);
  unsigned long sum = 0;
  for (size_t i = 0; i < sizeof local; ++i) sum += local[i];
  g_checksum.store(sum);
}

void EndThroughDosExit(unsigned long) {
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  g_beforeExit.store(true);
  DosExit(0);
  g_afterExit.store(true);  // never reached
}

TEST(Threads, SmallStackRequestRunsALargeLocalArray) {
  unsigned long expected = 0;
  for (size_t i = 0; i < 64 * 1024; ++i) expected += static_cast<unsigned char>(7 + i);
  ThreadId thread;
  ASSERT_EQ(DosCreateThread(&thread, UseLargeLocalArray, 7, 16384), kNoError);
  EXPECT_EQ(DosWaitThread(&thread), kNoError);
  EXPECT_EQ(g_checksum.load(), expected);
}

TEST(Threads, DosExitEndsOnlyTheCallingThread) {
  // In a child, so that an exit of the whole process shows as the wrong exit code.
  int code = RunInChild([] {
    ThreadId thread;
    if (DosCreateThread(&thread, EndThroughDosExit, 0, 16384) != kNoError) return 1;
    if (DosWaitThread(&thread) != kNoError) return 2;
    if (!g_beforeExit.load()) return 3;  // the wait returned before the thread ended
    if (g_afterExit.load()) return 4;
    return 42;
  });
  EXPECT_EQ(code, 42);
}

}  // namespace
