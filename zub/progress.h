// The progress line of a run (progress.cpp), for the person who watches a long run on a terminal.
#pragma once

#include <cstdint>

// The phases call these every few thousand entries; a line is made only when one is due.
// How often the scan asks: every kProgressPairs pairs.
inline constexpr uint32_t kProgressPairs = 4096;

// The rebuild has tested `tested` of the `entries` it read.
void ShowRebuildProgress(uint32_t tested, uint32_t entries);
// The scan has written `pairs` of the `allPairs` adjacent pairs of the EntryTable.
void ShowScanProgress(uint32_t pairs, uint32_t allPairs);
// Erases the line, before the totals.
void EndProgress();
