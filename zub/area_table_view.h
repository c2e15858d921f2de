// A read-only view of the AreaTable (zub/run_state.h): what is handed to a helper that names
// areas without reaching into the run state (the report writer, on its own thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "common/base/records.h"

// Count records of AreaRecord::kSize bytes at Records; area number k is record k.
struct AreaTableView {
  const uint8_t* Records = nullptr;
  uint32_t Count = 0;

  // The record of area `areaNumber`, when the table has one.
  std::optional<AreaRecord> At(uint16_t areaNumber) const {
    if (areaNumber >= Count) return std::nullopt;
    return AreaRecord{Records + static_cast<size_t>(areaNumber) * AreaRecord::kSize};
  }
};
