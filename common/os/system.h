// Descriptor limits, memory blocks, and the clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "common/os/codes.h"

// ---------------------------------------------------------------------------------------------
// Descriptors

// Raises the number of descriptors this process may hold open to the most it may have (its
// soft limit to its hard one), for a program that keeps many directories held. Returns 0, or the
// failure code with the limit as it was.
ReturnCode DosRaiseDescriptorLimit();

// How many directories a program may keep held (in places it keeps) while it still opens its
// own files: the descriptor limit less a reserve for those opens, at least 1.
size_t DosHeldDirectoryBudget();

// ---------------------------------------------------------------------------------------------
// Memory

// A block of committed, readable and writable memory, zero-filled, owned: freed, without a word,
// when it goes away or is given another block. It moves and is never copied; a
// default-constructed one holds none.
class MemBlock {
 public:
  MemBlock() = default;
  MemBlock(MemBlock&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
  MemBlock& operator=(MemBlock&& other) noexcept {
    if (this != &other) {
      FreeQuietly();
      block_ = std::exchange(other.block_, nullptr);
    }
    return *this;
  }
  MemBlock(const MemBlock&) = delete;
  MemBlock& operator=(const MemBlock&) = delete;
  ~MemBlock() { FreeQuietly(); }

  explicit operator bool() const { return block_ != nullptr; }
  // The block's bytes, as `T`.
  template <typename T>
  T* as() const {
    return static_cast<T*>(block_);
  }

 private:
  friend ReturnCode DosAllocMem(MemBlock* block, size_t size);
  void FreeQuietly();  // os_system.cpp
  void* block_ = nullptr;
};

// Allocates `size` bytes into `block`, which holds the new block (and no longer the one it held),
// or none. A size of 0 gives kErrorInvalidParameter.
ReturnCode DosAllocMem(MemBlock* block, size_t size);

// ---------------------------------------------------------------------------------------------
// Date and time

struct DateTime {
  unsigned hours, minutes, seconds, hundredths;
  unsigned day, month, year;
};

// The local date and time. Returns 0, or the failure code with `dateTime` unchanged.
ReturnCode DosGetDateTime(DateTime* dateTime);

// The calendar time in whole seconds; 0 when the clock cannot be read.
uint32_t CalendarSeconds();

// The monotonic clock in nanoseconds, for intervals; -1 when it cannot be read.
int64_t MonotonicNanoseconds();
