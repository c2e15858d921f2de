// The duplicate report, written on a thread of its own while the scan runs. The scan hands it
// one pair at a time: the main thread points State.Report.HandOff to the pair, posts WorkReady
// and waits on WorkDone; the writer, woken, lists the pair with one write, resets WorkReady and
// posts WorkDone. Between those two posts the main thread changes nothing, so the writer reads
// the pair and the tables without a lock. The last hand-off carries no pair: the writer closes
// the report, leaves its outcome where that hand-off says, and ends.
#include "zub/report_writer.h"

#include <string>
#include <utility>

#include "common/format.h"
#include "zub/phases.h"
#include "zub/run_log.h"
#include "zub/run_state.h"

namespace {

constexpr size_t kReportStack = 16384;

// A name or path as the report shows it: as it is, or escaped into `scratch` when it holds a
// control byte. Most texts have none, and the writer then copies nothing.
std::string_view EscapedForReport(std::string_view text, std::string* scratch) {
  if (!HasControlBytes(text)) return text;
  *scratch = EscapeControls(text);
  return *scratch;
}

// The two lines of one record: date, area name, downloads, size and download path, then the
// files.bbs path behind 32 blanks. Widths are minimums, taken by the escaped texts; nothing is
// cut.
void AppendRecordLines(std::string* text, const FileRecord& record, uint16_t areaNumber) {
  std::optional<AreaRecord> area = AreaAt(areaNumber);
  std::string scratch[3];
  std::string_view areaName =
      area ? EscapedForReport(area->areaName(), &scratch[0]) : std::string_view();
  std::string_view downloadPath =
      area ? EscapedForReport(area->downloadPath(), &scratch[1]) : std::string_view();
  std::string_view filesBbsPath =
      area ? EscapedForReport(area->filesBbsPath(), &scratch[2]) : std::string_view();
  DosDate date = record.fileDate();
  AppendFormat(text, "%02u.%02u.%u %6.*s %4u %8u", date.day(), date.month(), date.year(),
               static_cast<int>(areaName.size()), areaName.data(), record.downloadCount(),
               record.fileSize());
  AppendFormat(text, " %.*s\n%31s %.*s\n", static_cast<int>(downloadPath.size()),
               downloadPath.data(), " ", static_cast<int>(filesBbsPath.size()),
               filesBbsPath.data());
}

// The text of one pair: a pair that starts a group gets the heading (the first record's own
// file name) and both records, a pair that continues one only its second record.
void FormatPair(const DuplicatePair& pair, std::string* text) {
  text->clear();
  if (pair.StartsGroup) {
    std::string scratch;
    std::string_view heading = EscapedForReport(pair.RecordA.fileName(), &scratch);
    AppendFormat(text, "\n%.*s\n", static_cast<int>(heading.size()), heading.data());
    AppendRecordLines(text, pair.RecordA, pair.First.areaNumber());
  }
  AppendRecordLines(text, pair.RecordB, pair.Second.areaNumber());
}

// Writes `text`; the first failure is kept in `outcome`.
void Put(HFile* report, const std::string& text, ReportOutcome* outcome) {
  if (!report->isOpen()) return;
  ReturnCode rc = DosWrite(report, text.data(), text.size());
  if (rc != kNoError && outcome->Result == kNoError) outcome->Result = rc;
}

// The writer's work, from the open of the report to its close; returns what it met, and where
// the last hand-off wants it.
ReportOutcome WriteReport(ReportOutcome** answerTo) {
  HFile report;
  FileIdentity identity;
  const char* path = State.Options.ReportPath.c_str();
  ReturnCode rc = OpenOutput(path, OpenMode::kCreateReplace, &report, &identity);
  if (rc != kNoError) {
    path = kDefaultReport;
    rc = OpenOutput(path, OpenMode::kCreateReplace, &report, &identity);
  }
  // When neither opens, the writer still answers every hand-off.
  ReportOutcome outcome{rc, path};
  std::string text = Format("%s\n", "Date        Area    DL  Groesse Path");
  Put(&report, text, &outcome);
  for (;;) {
    DosWaitEventSem(State.Report.WorkReady);
    // Read before WorkDone is posted: after it, the main thread goes on and the hand-off ends.
    const ReportHandOff handOff = *State.Report.HandOff;
    if (handOff.Pair) {
      FormatPair(*handOff.Pair, &text);
      Put(&report, text, &outcome);
    }
    DosResetEventSem(State.Report.WorkReady);
    DosPostEventSem(State.Report.WorkDone);
    if (!handOff.Pair) {
      *answerTo = handOff.Outcome;
      break;
    }
  }
  Put(&report, Format("%s\n", ""), &outcome);
  if (report.isOpen()) {
    rc = DosClose(&report);
    if (rc != kNoError && outcome.Result == kNoError) outcome.Result = rc;
  }
  return outcome;
}

// The writer's thread: its outcome goes where the last hand-off said, which the main thread
// reads once the thread has ended.
void ReportWriter(unsigned long) {
  ReportOutcome* answerTo = nullptr;
  ReportOutcome outcome = WriteReport(&answerTo);
  *answerTo = std::move(outcome);
  DosExit(0);
}

}  // namespace

void StartReportWriter() {
  if (!State.Options.ReportEnabled) return;
  const char* creating = "\\sem32\\zub1";  // the semaphore being made; none once both are
  ReturnCode rc = DosCreateEventSem(creating, &State.Report.WorkReady);
  if (rc == kNoError) rc = DosCreateEventSem(creating = "\\sem32\\zub2", &State.Report.WorkDone);
  // The scan and the writer take turns and never run at once: on one processor each hand-off
  // is a plain switch, with no spin and two futex calls. On two processors the waits spin, which
  // is faster only while the other processor is idle; once another program keeps it busy each
  // hand-off waits for a turn there (bench/README.md). A failure here only costs time.
  if (rc == kNoError) DosPinToProcessor(&State.Report.MainProcessors);
  if (rc == kNoError) {
    creating = nullptr;
    rc = DosCreateThread(&State.Report.Thread, ReportWriter, 0, kReportStack);
  }
  if (rc == kNoError) {
    State.Report.Running = true;
    return;
  }
  // Without its semaphores or its thread there is no report; the scan runs without hand-offs.
  if (State.Report.MainProcessors.known) DosSetProcessors(State.Report.MainProcessors);
  if (State.Report.WorkReady) DosCloseEventSem(State.Report.WorkReady);
  if (State.Report.WorkDone) DosCloseEventSem(State.Report.WorkDone);
  State.Report.WorkReady = State.Report.WorkDone = nullptr;
  State.ExitCode = kExitOwnFileFailed;
  if (creating)
    WriteLogFormat(kLogError, "Error Sem    : %s RC = %3u", creating, rc);
  else
    WriteLogFormat(kLogError, "Error Thread : %s RC = %3u",
                   EscapeControls(State.Options.ReportPath).c_str(), rc);
}

void HandOverPair(const DuplicatePair& pair) {
  const ReportHandOff handOff{&pair, nullptr};
  State.Report.HandOff = &handOff;
  DosPostEventSem(State.Report.WorkReady);
  DosWaitEventSem(State.Report.WorkDone);
  DosResetEventSem(State.Report.WorkDone);
  State.Report.HandOff = nullptr;
}

void StopReportWriter() {
  if (!State.Report.Running) return;
  // The last hand-off: no pair, and the place for the writer's outcome, read after it ended.
  ReportOutcome outcome;
  const ReportHandOff handOff{nullptr, &outcome};
  State.Report.HandOff = &handOff;
  DosPostEventSem(State.Report.WorkReady);
  DosWaitThread(&State.Report.Thread);
  State.Report.HandOff = nullptr;
  State.Report.Running = false;
  if (State.Report.MainProcessors.known) DosSetProcessors(State.Report.MainProcessors);
  DosCloseEventSem(State.Report.WorkReady);
  DosCloseEventSem(State.Report.WorkDone);
  State.Report.WorkReady = State.Report.WorkDone = nullptr;
  if (outcome.Result != kNoError) FailOwnFile(outcome.FailedPath.c_str(), outcome.Result);
}
