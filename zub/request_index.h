// request.idx, written by the scan (request_index.cpp).
#pragma once

#include <cstdint>
#include <vector>

#include "common/os/os.h"
#include "common/base/records.h"

// request.idx: created anew by every run, filled by the scan with one entry per file name. The
// entries to write stand in the entry table it is given, in runs of neighbouring slots: a long
// run is written straight from the table, short ones are gathered into blocks first. The first
// failure is kept and logged when the file is closed. A writer that goes away with the file
// still open closes it without a word (a run stopped in the middle, in a test).
class RequestIndexWriter {
 public:
  // `entries`: the EntryTable that the scan walks, whose slots Write names.
  explicit RequestIndexWriter(const IndexEntry* entries) : entries_(entries) {}
  RequestIndexWriter(const RequestIndexWriter&) = delete;
  RequestIndexWriter& operator=(const RequestIndexWriter&) = delete;

  // Creates request.idx as one of the run's outputs.
  void Create();
  // Writes the entry in slot `slot` of the entry table. A slot is never changed once it is
  // written here: the scan only overwrites slots after it.
  void Write(uint32_t slot);
  // Writes what waits and closes the file; a failure fails the run and is logged.
  void Close();

 private:
  void Put(const IndexEntry* entries, size_t count);
  void FlushBlock();
  void FlushRun();

  const IndexEntry* entries_;
  HFile file_;
  ReturnCode result_ = kNoError;
  // The run of slots [runBegin_, runEnd_) waits to be written; short runs are
  // gathered in buffer_.
  uint32_t runBegin_ = 0;
  uint32_t runEnd_ = 0;
  std::vector<IndexEntry> buffer_;
};
