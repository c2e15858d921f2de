// The duplicate report, written on a thread of its own while the scan runs. The scan hands it
// one pair at a time: the main thread posts WorkReady and waits on WorkDone; the writer, woken,
// lists the pair with one write, resets WorkReady and posts WorkDone. Between those two posts
// the main thread changes nothing, so the writer reads the shared state without a lock.
#include <string>

#include "common/text.h"
#include "zub/phases.h"
#include "zub/run_state.h"

namespace {

constexpr const char* kDefaultReport = "Dupe.txt";
constexpr size_t kReportStack = 16384;

// The two lines of one record: date, area name, downloads, size and download path, then the
// files.bbs path behind 32 blanks. Widths are minimums; nothing is cut.
void AppendRecordLines(std::string* text, const FileRecord& record, uint16_t areaNumber) {
  std::optional<AreaRecord> area = AreaAt(areaNumber);
  std::string_view areaName = area ? area->areaName() : std::string_view();
  std::string_view downloadPath = area ? area->downloadPath() : std::string_view();
  std::string_view filesBbsPath = area ? area->filesBbsPath() : std::string_view();
  DosDate date = record.fileDate();
  AppendFormat(text, "%02u.%02u.%u %6.*s %4u %8u", date.day(), date.month(), date.year(),
               static_cast<int>(areaName.size()), areaName.data(), record.downloadCount(),
               record.fileSize());
  AppendFormat(text, " %.*s\n%31s %.*s\n", static_cast<int>(downloadPath.size()),
               downloadPath.data(), " ", static_cast<int>(filesBbsPath.size()),
               filesBbsPath.data());
}

// The text of the pair at PairIndex: a pair that starts a group gets the heading (the first
// record's own file name) and both records, a pair that continues one only its second record.
void FormatPair(std::string* text) {
  const uint32_t j = State.PairIndex;
  const IndexEntry* entries = State.EntryTable;
  text->clear();
  if (j == 0 || !entries[j - 1].sameName(entries[j])) {
    std::string_view heading = State.RecordA.fileName();
    AppendFormat(text, "\n%.*s\n", static_cast<int>(heading.size()), heading.data());
    AppendRecordLines(text, State.RecordA, entries[j].areaNumber());
  }
  AppendRecordLines(text, State.RecordB, entries[j + 1].areaNumber());
}

// Writes `text`; the first failure is kept for the main thread to log after the writer ended.
void Put(HFile* report, const std::string& text) {
  if (!report->isOpen()) return;
  ReturnCode rc = DosWrite(report, text.data(), text.size());
  if (rc != kNoError && State.ReportResult == kNoError) State.ReportResult = rc;
}

void WriteReport() {
  HFile report;
  FileIdentity identity;
  const FileIdentity* log = State.RunLogIdentity ? &*State.RunLogIdentity : nullptr;
  const char* path = State.ReportPath.c_str();
  ReturnCode rc = OpenOutput(path, OpenMode::kCreateReplace, log, &report, &identity);
  if (rc != kNoError) {
    path = kDefaultReport;
    rc = OpenOutput(path, OpenMode::kCreateReplace, log, &report, &identity);
  }
  State.ReportFailedPath = path;
  State.ReportResult = rc;  // when neither opens, the writer still answers every hand-off
  std::string text = Format("%s\n", "Date        Area    DL  Groesse Path");
  Put(&report, text);
  for (;;) {
    DosWaitEventSem(State.WorkReady);
    if (!State.ScanFinished.load()) {
      FormatPair(&text);
      Put(&report, text);
    }
    DosResetEventSem(State.WorkReady);
    DosPostEventSem(State.WorkDone);
    if (State.ScanFinished.load()) break;
  }
  Put(&report, Format("%s\n", ""));
  if (report.isOpen()) {
    rc = DosClose(&report);
    if (rc != kNoError && State.ReportResult == kNoError) State.ReportResult = rc;
  }
}

void ReportWriter(unsigned long) {
  WriteReport();
  DosExit(0);
}

}  // namespace

void StartReportWriter() {
  if (!State.ReportEnabled) return;
  const char* creating = "\\sem32\\zub1";  // the semaphore being made; none once both are
  ReturnCode rc = DosCreateEventSem(creating, &State.WorkReady);
  if (rc == kNoError) rc = DosCreateEventSem(creating = "\\sem32\\zub2", &State.WorkDone);
  // The scan and the writer take turns and never run at once: on one processor each hand-off
  // is a plain switch, with no spin and two futex calls. On two processors the waits spin, which
  // is faster only while the other processor is idle; once another program keeps it busy each
  // hand-off waits for a turn there (bench/README.md). A failure here only costs time.
  if (rc == kNoError) DosPinToProcessor(&State.MainProcessors);
  if (rc == kNoError) {
    creating = nullptr;
    rc = DosCreateThread(&State.ReportThread, ReportWriter, 0, kReportStack);
  }
  if (rc == kNoError) {
    State.ReportWriterRunning = true;
    return;
  }
  // Without its semaphores or its thread there is no report; the scan runs without hand-offs.
  if (State.MainProcessors.known) DosSetProcessors(State.MainProcessors);
  if (State.WorkReady) DosCloseEventSem(State.WorkReady);
  if (State.WorkDone) DosCloseEventSem(State.WorkDone);
  State.WorkReady = State.WorkDone = nullptr;
  State.ExitCode = kExitOwnFileFailed;
  if (creating)
    WriteLogFormat(1, "Error Sem    : %s RC = %3u", creating, rc);
  else
    WriteLogFormat(1, "Error Thread : %s RC = %3u", State.ReportPath.c_str(), rc);
}

void HandOverPair() {
  DosPostEventSem(State.WorkReady);
  DosWaitEventSem(State.WorkDone);
  DosResetEventSem(State.WorkDone);
}

void StopReportWriter() {
  State.ScanFinished.store(1);
  if (!State.ReportWriterRunning) return;
  DosPostEventSem(State.WorkReady);
  DosWaitThread(&State.ReportThread);
  State.ReportWriterRunning = false;
  if (State.MainProcessors.known) DosSetProcessors(State.MainProcessors);
  DosCloseEventSem(State.WorkReady);
  DosCloseEventSem(State.WorkDone);
  State.WorkReady = State.WorkDone = nullptr;
  if (State.ReportResult != kNoError)
    FailOwnFile(State.ReportFailedPath.c_str(), State.ReportResult);
}
