// Named event semaphores, threads, and the processors they run on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "common/os/codes.h"

// ---------------------------------------------------------------------------------------------
// Named event semaphores

// An event semaphore. Only its creator's process posts, waits and resets it; its name is what
// other processes see.
struct EventSem;
using HEV = EventSem*;

// Posts the semaphore; it stays posted until reset. A store, and one system call only when a
// waiter has gone to sleep.
ReturnCode DosPostEventSem(HEV sem);

// Waits, without a time limit, until the semaphore is posted; returns at once, without a system
// call, if it is. A thread that may run on more than one processor first spins for up to ten
// microseconds, so that a quick answer from another processor needs no sleep.
ReturnCode DosWaitEventSem(HEV sem);

// Resets the semaphore (a store).
ReturnCode DosResetEventSem(HEV sem);

// An event semaphore, owned: closed, without a word, when it goes away or is given another; its
// name is free again then. It moves and is never copied; a default-constructed one holds none.
class EventSemaphore {
 public:
  EventSemaphore() = default;
  EventSemaphore(EventSemaphore&& other) noexcept : sem_(std::exchange(other.sem_, nullptr)) {}
  EventSemaphore& operator=(EventSemaphore&& other) noexcept {
    if (this != &other) {
      CloseQuietly();
      sem_ = std::exchange(other.sem_, nullptr);
    }
    return *this;
  }
  EventSemaphore(const EventSemaphore&) = delete;
  EventSemaphore& operator=(const EventSemaphore&) = delete;
  ~EventSemaphore() { CloseQuietly(); }

  explicit operator bool() const { return sem_ != nullptr; }
  // The handle, for posting, waiting and resetting.
  HEV get() const { return sem_; }

 private:
  friend ReturnCode DosCreateEventSem(const char* name, EventSemaphore* sem);
  void CloseQuietly();  // os_threads.cpp
  HEV sem_ = nullptr;
};

// Creates the event semaphore `name` (such as "\SEM32\NAME"; names ignore case), reset, into
// `sem`, which holds it (and no longer the one it held), or none. Without a name (nullptr) a
// private one of this process, which nothing else can meet and whose creation cannot fail. Fails
// with kErrorDuplicateName while a semaphore of that name exists anywhere for this user: the name
// stays taken until its owner closes it or its process ends in any way. The names live in a
// private directory of the user, a directory (not a link) that the user owns with no access for
// others, made (mode 0700) when missing, in the first of these places that is a directory of the
// user's own that nobody else may write, checked on its descriptor: sem32 in $XDG_RUNTIME_DIR,
// sem32 in /run/user/<uid>, .sem32 in $HOME, and sem32-<uid> itself in the temporary directory
// ($TMPDIR, else /tmp). A place that another user owns, or may write, is never used, so no other
// user can stop the creation; when there is none, kErrorNoPrivateDirectory.
ReturnCode DosCreateEventSem(const char* name, EventSemaphore* sem);

// ---------------------------------------------------------------------------------------------
// Threads

struct ThreadId {
  unsigned long value = 0;
  bool started = false;
};
using ThreadEntry = void (*)(unsigned long argument);

// Starts `entry(argument)` on a new thread at once. `stackSize` is what the caller needs of its
// own; the thread gets at least that on top of what the C library and the sanitizers need.
ReturnCode DosCreateThread(ThreadId* thread, ThreadEntry entry, unsigned long argument,
                           size_t stackSize);

// Waits until the thread has ended.
ReturnCode DosWaitThread(ThreadId* thread);

// The processors a thread may run on.
struct ProcessorSet {
  uint8_t bits[128] = {};
  bool known = false;
};

// Keeps the calling thread, and every thread it starts from now on, on the processor it runs on
// now; `previous` receives the processors it could use before. For threads that take turns and
// never run at once: a hand-off between them is then a plain switch, not a wake-up of another
// processor.
ReturnCode DosPinToProcessor(ProcessorSet* previous);

// Lets the calling thread run on the processors of `set` again.
ReturnCode DosSetProcessors(const ProcessorSet& set);

// Ends the calling thread (only that one) with `code`.
[[noreturn]] void DosExit(unsigned long code);
