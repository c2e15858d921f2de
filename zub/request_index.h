// request.idx, written by the scan (request_index.cpp).
#pragma once

#include <cstdint>
#include <vector>

#include "common/base/records.h"
#include "common/os/codes.h"
#include "zub/whole_output.h"

// request.idx: made anew by every run that has a base to work from, filled by the scan with one
// entry per file name, and replaced whole: written under a scratch name beside it, synced, and
// renamed over it only when complete (the board answers file requests from it: a crash or a
// full disk must find it old or new and whole). The entries to write stand in the entry table it
// is given, in runs of neighbouring slots: a long run is written straight from the table, short
// ones are gathered into blocks first. The first failure is kept and logged when the file is
// closed. A writer that goes away unfinished removes its scratch file without a word, and the
// earlier request.idx stays.
class RequestIndexWriter {
 public:
  // `entries`: the EntryTable that the scan walks, whose slots Write names.
  explicit RequestIndexWriter(const IndexEntry* entries) : entries_(entries) {}
  RequestIndexWriter(const RequestIndexWriter&) = delete;
  RequestIndexWriter& operator=(const RequestIndexWriter&) = delete;

  // Begins the new request.idx as one of the run's outputs.
  void Create();
  // Writes the entry in slot `slot` of the entry table. A slot is never changed once it is
  // written here: the scan only overwrites slots after it.
  void Write(uint32_t slot);
  // Writes what waits and puts the new file in place of request.idx; a failure fails the run
  // and is logged, and leaves the earlier request.idx as it was. After a stop the new file is
  // removed instead.
  void Close();

 private:
  void Put(const IndexEntry* entries, size_t count);
  void FlushBlock();
  void FlushRun();

  const IndexEntry* entries_;
  WholeOutput output_;
  ReturnCode result_ = kNoError;
  // The run of slots [runBegin_, runEnd_) waits to be written; short runs are
  // gathered in buffer_.
  uint32_t runBegin_ = 0;
  uint32_t runEnd_ = 0;
  std::vector<IndexEntry> buffer_;
};
