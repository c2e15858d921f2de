// The duplicate report, written on a thread of its own while the scan runs (report_writer.cpp).
// The writer is handed all it reads: the report's path, the AreaTable and how to open its file.
// It tells its caller what went wrong, and the caller logs it.
#pragma once

#include <string>

#include "common/base/records.h"
#include "common/os/codes.h"
#include "common/os/threads.h"
#include "zub/area_table_view.h"
#include "zub/whole_output.h"

// A duplicate pair as the scan hands it to the report writer: its two entries as they stand when
// the pair is resolved, the records read for them, and whether the pair begins a group of its
// name (the report then lists the heading and both records, else only the second one).
struct DuplicatePair {
  IndexEntry First;
  IndexEntry Second;
  FileRecord FirstRecord;
  FileRecord SecondRecord;
  bool StartsGroup = false;
};

// Why a writer did not start: the code, and the name of the semaphore that could not be made
// (none when the thread could not be started).
struct ReportStartFailure {
  ReturnCode Result = kNoError;
  const char* Semaphore = nullptr;
};

// What the writer met, returned once it has ended: the first failing open or write, the report
// path it concerns, and the new report, complete but not yet in place (the caller puts it there,
// or drops it, which removes it).
struct ReportOutcome {
  ReturnCode Result = kNoError;
  std::string FailedPath;
  WholeOutput Report;
};

// The writer's thread, and the hand-offs between it and the scan on the main thread: the two
// take turns and never run at once. A writer still running when it goes away (a run stopped in
// the middle, in a test) is stopped, its outcome dropped.
class ReportWriter {
 public:
  // Begins the new report `path`, as an output of the run; 0, or why not.
  using OpenFunction = ReturnCode (*)(const char* path, WholeOutput* report);

  ReportWriter() = default;
  ReportWriter(const ReportWriter&) = delete;
  ReportWriter& operator=(const ReportWriter&) = delete;
  ~ReportWriter();

  // Starts the writer's thread, which opens `path` through `open` (Dupe.txt when that fails)
  // and names the areas of its lines from `areas`, which must stay as they are until Stop.
  // Without its semaphores or its thread there is no writer: the failure is returned.
  ReportStartFailure Start(const std::string& path, AreaTableView areas, OpenFunction open);
  bool Running() const { return running_; }
  // Lists `pair`, on the writer's thread, before this returns.
  void HandOver(const DuplicatePair& pair);
  // The last hand-off: the writer writes the report's closing line and ends; returns what it met,
  // with the report to put in place.
  ReportOutcome Stop();

 private:
  struct HandOff;

  static void ThreadMain(unsigned long self);
  ReportOutcome WriteReport(ReportOutcome** answerTo) const;

  // Set by Start before the thread starts, read by it.
  std::string path_;
  AreaTableView areas_;
  OpenFunction open_ = nullptr;
  EventSemaphore workReady_;
  EventSemaphore workDone_;
  // The semaphores carry no data, so a hand-off's argument is passed beside them: handOff_
  // points to it, in the main thread's frame, from right before the main thread posts
  // workReady_ until it has the writer's workDone_ (or, for the last hand-off, until the writer
  // has ended), and is none at every other time. The writer reads it only in between, when the
  // main thread waits: the posts order the accesses, and no lock or atomic is needed.
  const HandOff* handOff_ = nullptr;
  // The main thread's own.
  ThreadId thread_;
  bool running_ = false;
  ProcessorSet mainProcessors_;  // what the main thread could run on before the writer started
};
