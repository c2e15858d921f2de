// The duplicate report, written on a thread of its own while the scan runs. The scan hands it
// one pair at a time: the main thread points handOff_ to the pair, posts workReady_ and waits
// on workDone_; the writer, woken, lists the pair with one write, resets workReady_ and posts
// workDone_. Between those two posts the main thread changes nothing, so the writer reads the
// pair and the AreaTable without a lock. The last hand-off carries no pair: the writer ends the
// report, leaves its outcome (and the new report, which the main thread puts in place) where that
// hand-off says, and ends. A stopped run's scan ends early and hands off the same way. The writer
// reads nothing but what it was handed: the run state is the main thread's.
#include "zub/report_writer.h"

#include <cstdint>
#include <string>
#include <utility>

#include "common/base/base_names.h"
#include "common/os/codes.h"
#include "common/os/files.h"
#include "common/os/threads.h"
#include "common/support/format.h"

// The argument of one hand-off: a pair to list, or none when the scan has ended; the last
// hand-off also says where the writer leaves its outcome before it ends.
struct ReportWriter::HandOff {
  const DuplicatePair* Pair = nullptr;
  ReportOutcome* Outcome = nullptr;
};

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
void AppendRecordLines(std::string* text, const FileRecord& record, const AreaTableView& areas,
                       uint16_t areaNumber) {
  std::optional<AreaRecord> area = areas.At(areaNumber);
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
void FormatPair(const DuplicatePair& pair, const AreaTableView& areas, std::string* text) {
  text->clear();
  if (pair.StartsGroup) {
    std::string scratch;
    std::string_view heading = EscapedForReport(pair.FirstRecord.fileName(), &scratch);
    AppendFormat(text, "\n%.*s\n", static_cast<int>(heading.size()), heading.data());
    AppendRecordLines(text, pair.FirstRecord, areas, pair.First.areaNumber());
  }
  AppendRecordLines(text, pair.SecondRecord, areas, pair.Second.areaNumber());
}

// Writes `text`; the first failure is kept in `outcome`.
void Put(HFile* report, const std::string& text, ReportOutcome* outcome) {
  if (!report->isOpen()) return;
  ReturnCode rc = DosWrite(report, text.data(), text.size());
  if (rc != kNoError && outcome->Result == kNoError) outcome->Result = rc;
}

}  // namespace

ReportWriter::~ReportWriter() {
  if (running_) Stop();
}

// The writer's work, from the open of the report to its close; returns what it met, and where
// the last hand-off wants it.
ReportOutcome ReportWriter::WriteReport(ReportOutcome** answerTo) const {
  WholeOutput report;
  const char* path = path_.c_str();
  ReturnCode rc = open_(path, &report);
  if (rc != kNoError) {
    path = kDefaultReport;
    rc = open_(path, &report);
  }
  // When neither opens, the writer still answers every hand-off.
  ReportOutcome outcome{rc, path, {}};
  std::string text = Format("%s\n", "Date        Area    DL  Groesse Path");
  Put(report.file(), text, &outcome);
  for (;;) {
    DosWaitEventSem(workReady_.get());
    // Read before workDone_ is posted: after it, the main thread goes on and the hand-off ends.
    const HandOff handOff = *handOff_;
    if (handOff.Pair) {
      FormatPair(*handOff.Pair, areas_, &text);
      Put(report.file(), text, &outcome);
    }
    DosResetEventSem(workReady_.get());
    DosPostEventSem(workDone_.get());
    if (!handOff.Pair) {
      *answerTo = handOff.Outcome;
      break;
    }
  }
  Put(report.file(), Format("%s\n", ""), &outcome);
  outcome.Report = std::move(report);
  return outcome;
}

// The writer's thread, given its writer: its outcome goes where the last hand-off said, which
// the main thread reads once the thread has ended.
void ReportWriter::ThreadMain(unsigned long self) {
  ReportOutcome* answerTo = nullptr;
  ReportOutcome outcome =
      reinterpret_cast<const ReportWriter*>(static_cast<uintptr_t>(self))->WriteReport(&answerTo);
  *answerTo = std::move(outcome);
  DosExit(0);
}

ReportStartFailure ReportWriter::Start(const std::string& path, AreaTableView areas,
                                       OpenFunction open) {
  path_ = path;
  areas_ = areas;
  open_ = open;
  // The hand-off's semaphores are this process's own: unnamed, so that no other run meets them.
  const char* creating = "\\sem32\\zub1";  // the semaphore being made; none once both are
  ReturnCode rc = DosCreateEventSem(nullptr, &workReady_);
  if (rc == kNoError) creating = "\\sem32\\zub2";
  if (rc == kNoError) rc = DosCreateEventSem(nullptr, &workDone_);
  // The scan and the writer take turns and never run at once: on one processor each hand-off
  // is a plain switch, with no spin and two futex calls. On two processors the waits spin, which
  // is faster only while the other processor is idle; once another program keeps it busy each
  // hand-off waits for a turn there (bench/README.md). A failure here only costs time.
  if (rc == kNoError) DosPinToProcessor(&mainProcessors_);
  if (rc == kNoError) {
    creating = nullptr;
    static_assert(sizeof(unsigned long) >= sizeof(uintptr_t),
                  "the thread's argument holds a pointer");
    rc = DosCreateThread(&thread_, ThreadMain, reinterpret_cast<uintptr_t>(this), kReportStack);
  }
  if (rc == kNoError) {
    running_ = true;
    return {};
  }
  if (mainProcessors_.known) DosSetProcessors(mainProcessors_);
  workReady_ = EventSemaphore{};
  workDone_ = EventSemaphore{};
  return {rc, creating};
}

void ReportWriter::HandOver(const DuplicatePair& pair) {
  const HandOff handOff{&pair, nullptr};
  handOff_ = &handOff;
  DosPostEventSem(workReady_.get());
  DosWaitEventSem(workDone_.get());
  DosResetEventSem(workDone_.get());
  handOff_ = nullptr;
}

ReportOutcome ReportWriter::Stop() {
  if (!running_) return {};
  // The last hand-off: no pair, and the place for the writer's outcome, read after it ended.
  ReportOutcome outcome;
  const HandOff handOff{nullptr, &outcome};
  handOff_ = &handOff;
  DosPostEventSem(workReady_.get());
  DosWaitThread(&thread_);
  handOff_ = nullptr;
  running_ = false;
  if (mainProcessors_.known) DosSetProcessors(mainProcessors_);
  workReady_ = EventSemaphore{};
  workDone_ = EventSemaphore{};
  return outcome;
}
