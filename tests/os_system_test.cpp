// Memory, named event semaphores and threads of the service layer. Every test points the
// semaphore registry at a directory of its own, so that tests running in parallel never meet.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "common/os.h"
#include "tests/child_process.h"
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
    void* block = nullptr;
    ASSERT_EQ(DosAllocMem(&block, size), kNoError);
    ASSERT_NE(block, nullptr);
    unsigned char* bytes = static_cast<unsigned char*>(block);
    size_t nonZero = 0;
    for (size_t i = 0; i < size; ++i) nonZero += bytes[i] != 0;
    EXPECT_EQ(nonZero, 0u);
    std::memset(block, 0xA5, size);
    EXPECT_EQ(bytes[size - 1], 0xA5);
    EXPECT_EQ(DosFreeMem(block), kNoError);
  }
  void* block = &block;
  EXPECT_EQ(DosAllocMem(&block, 0), kErrorInvalidParameter);
  EXPECT_EQ(block, nullptr);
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
  HEV guard = nullptr, other = nullptr, again = nullptr;
  ASSERT_EQ(DosCreateEventSem("\\SEM32\\ZUB", &guard), kNoError);
  // Names ignore case.
  EXPECT_EQ(DosCreateEventSem("\\sem32\\zub", &again), kErrorDuplicateName);
  EXPECT_EQ(again, nullptr);
  EXPECT_EQ(DosCreateEventSem("\\sem32\\zub1", &other), kNoError);
  EXPECT_EQ(DosCloseEventSem(guard), kNoError);
  ASSERT_EQ(DosCreateEventSem("\\sem32\\zub", &again), kNoError);
  EXPECT_EQ(DosCloseEventSem(again), kNoError);
  EXPECT_EQ(DosCloseEventSem(other), kNoError);
}

TEST_F(EventSems, NameHeldByAnotherProcessIsFreeOnceItIsKilled) {
  Holder child([] {
    HEV held;
    return DosCreateEventSem("\\sem32\\zub", &held);
  });
  ASSERT_EQ(child.result(), kNoError);
  HEV sem = nullptr;
  EXPECT_EQ(DosCreateEventSem("\\SEM32\\ZUB", &sem), kErrorDuplicateName);
  child.Kill();
  ASSERT_EQ(DosCreateEventSem("\\SEM32\\ZUB", &sem), kNoError);
  // And now this process holds it against the next one.
  Holder late([] {
    HEV held;
    return DosCreateEventSem("\\sem32\\zub", &held);
  });
  EXPECT_EQ(late.result(), kErrorDuplicateName);
  EXPECT_EQ(DosCloseEventSem(sem), kNoError);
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
  HEV sem = nullptr;
  ASSERT_EQ(DosCreateEventSem("\\sem32\\work", &sem), kNoError);
  EXPECT_EQ(DosPostEventSem(sem), kNoError);
  EXPECT_TRUE(WaitReturns(sem));
  EXPECT_TRUE(WaitReturns(sem));  // still posted
  EXPECT_EQ(DosResetEventSem(sem), kNoError);

  std::atomic<bool> woken{false};
  std::thread waiter([&] {
    DosWaitEventSem(sem);
    woken.store(true);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(woken.load());  // reset: the waiter is still waiting
  EXPECT_EQ(DosPostEventSem(sem), kNoError);
  waiter.join();
  EXPECT_TRUE(woken.load());
  EXPECT_EQ(DosCloseEventSem(sem), kNoError);

  // Created posted, a wait returns at once.
  ASSERT_EQ(DosCreateEventSem("\\sem32\\ready", &sem, true), kNoError);
  EXPECT_TRUE(WaitReturns(sem));
  EXPECT_EQ(DosCloseEventSem(sem), kNoError);
}

TEST_F(EventSems, RegistryIsAPrivateDirectory) {
  mode_t oldMask = umask(002);
  HEV sem = nullptr;
  ReturnCode rc = DosCreateEventSem("\\sem32\\zub", &sem);
  umask(oldMask);
  ASSERT_EQ(rc, kNoError);
  struct stat st;
  ASSERT_EQ(lstat(registry.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_uid, geteuid());
  DosCloseEventSem(sem);
}

TEST_F(EventSems, UnsafeRegistryIsRefused) {
  struct Case {
    const char* what;
    std::function<void(const std::string& registry, const std::string& elsewhere)> make;
  } cases[] = {
      {"symbolic link",
       [](const std::string& reg, const std::string& elsewhere) {
         ASSERT_EQ(symlink(elsewhere.c_str(), reg.c_str()), 0);
       }},
      {"group bits",
       [](const std::string& reg, const std::string&) {
         MakeDir(reg);
         chmod(reg.c_str(), 0750);
       }},
      {"other bits",
       [](const std::string& reg, const std::string&) {
         MakeDir(reg);
         chmod(reg.c_str(), 0703);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir base;
    ScopedEnv runtimeEnv("XDG_RUNTIME_DIR", base.path().c_str());
    MakeDir(base / "elsewhere");
    chmod((base / "elsewhere").c_str(), 0700);
    c.make(base / "sem32", base / "elsewhere");
    HEV sem = nullptr;
    EXPECT_EQ(DosCreateEventSem("\\sem32\\zub", &sem), kErrorAccessDenied);
    EXPECT_EQ(sem, nullptr);
    EXPECT_EQ(ListDir(base / "elsewhere"), std::vector<std::string>{});
    EXPECT_EQ(ListDir(base / "sem32"), std::vector<std::string>{});
  }
}

TEST(EventSemRegistry, WithoutRuntimeDirItLivesInTheTemporaryDirectory) {
  TempDir tmp;
  ScopedEnv runtimeEnv("XDG_RUNTIME_DIR", nullptr);
  ScopedEnv tmpEnv("TMPDIR", tmp.path().c_str());
  HEV sem = nullptr;
  ASSERT_EQ(DosCreateEventSem("\\sem32\\zub", &sem), kNoError);
  std::string registry = tmp / ("sem32-" + std::to_string(geteuid()));
  struct stat st;
  ASSERT_EQ(lstat(registry.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  Holder child([] {
    HEV held;
    return DosCreateEventSem("\\sem32\\zub", &held);
  });
  EXPECT_EQ(child.result(), kErrorDuplicateName);
  DosCloseEventSem(sem);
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
