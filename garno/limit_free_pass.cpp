// The limit-free pass: reads the input in blocks of whole records (RecordBlockReader: a record
// cut by a block's end waits at the front of the block for the next read), changes and reports
// each record in place and writes the block to the new file. Memory is one block, whatever the
// file's size. Every byte read goes into the input's digest as it was read, before any record
// changes.
#include <algorithm>
#include <span>
#include <string>
#include <string_view>

#include "common/base/block_reader.h"
#include "common/base/content_digest.h"
#include "common/base/files_dat.h"
#include "common/base/records.h"
#include "common/os/codes.h"
#include "common/os/files.h"
#include "common/os/signals.h"
#include "common/support/console.h"
#include "common/support/format.h"
#include "garno/garno_run.h"

namespace {

// The lines of the pass, put together without printf: one is printed for every record, and
// formatting it with printf costs several times as much as copying the record. The name is
// right-aligned in 12 columns ("%12s"); a name with control bytes shows them escaped, and the
// width applies to the escaped name.
constexpr std::string_view kLineStart = "Limit free for ";
constexpr std::string_view kComplete = " complete ";
constexpr std::string_view kUnexpected = " error Flag expected 41hex but Flag is ";
constexpr size_t kNameWidth = 12;

// The longest line: the start, a whole name field with each byte escaped to four characters,
// the longer middle, and a flags word of four digits with "hex ".
constexpr size_t kLineRoom =
    kLineStart.size() + 4 * FileRecord::kFileNameSize + kUnexpected.size() + 8;
static_assert(kUnexpected.size() > kComplete.size());

// Puts the line's start and the name in its field at `out`; returns the end. A name with
// control bytes, which is rare, is escaped first and may be longer: it goes through `spill`.
char* PutName(char* out, std::string_view name, std::string* spill) {
  out = std::copy(kLineStart.begin(), kLineStart.end(), out);
  if (HasControlBytes(name)) {
    *spill = EscapeControls(name);
    name = *spill;
  }
  if (name.size() < kNameWidth) out = std::fill_n(out, kNameWidth - name.size(), ' ');
  return std::copy(name.begin(), name.end(), out);
}

// Writes the line from `start` to `end`, with its line end.
void PutLine(const char* start, const char* end) {
  ConsoleWriteLine(std::string_view(start, static_cast<size_t>(end - start)));
}

// "Limit free for %12s complete \n"
void PrintComplete(std::string_view name) {
  std::string spill;
  char room[kLineRoom];
  char* out = PutName(room, name, &spill);
  out = std::copy(kComplete.begin(), kComplete.end(), out);
  PutLine(room, out);
}

// "Limit free for %12s error Flag expected 41hex but Flag is %Xhex \n": the value in upper case
// ("1A3hex"), which keeps its digits apart from the lower-case word that follows them.
void PrintUnexpected(std::string_view name, uint16_t flags) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string spill;
  char room[kLineRoom];
  char* out = PutName(room, name, &spill);
  out = std::copy(kUnexpected.begin(), kUnexpected.end(), out);
  char digits[4];
  size_t count = 0;
  do {
    digits[count++] = kHex[flags % 16];
    flags = static_cast<uint16_t>(flags / 16);
  } while (flags != 0);
  while (count > 0) *out++ = digits[--count];
  constexpr std::string_view kHexEnd = "hex ";
  out = std::copy(kHexEnd.begin(), kHexEnd.end(), out);
  PutLine(room, out);
}

// Makes one record limit-free and prints its line. Returns whether the record changed.
bool LimitFreeOne(uint8_t* record) {
  std::string_view name = BoundedText(record, 0, FileRecord::kFileNameSize);
  uint16_t flags = ReadU16(record, FileRecord::kFlagsOffset);
  if (flags == kFlagsLimited || flags == kFlagsLimitFree) {
    WriteU16(record, FileRecord::kFlagsOffset, kFlagsLimitFree);
    PrintComplete(name);
    return flags == kFlagsLimited;
  }
  PrintUnexpected(name, flags);
  return false;
}

// Reads the next block of the input; prints the message when the read fails.
ReturnCode ReadBlock(RecordBlockReader* reader, const char* input) {
  // The size was asked once: a file that ends before it has shrunk under the pass.
  ReturnCode rc = reader->Read();
  if (rc != kNoError) ConsolePrintf("Error File %s lesen RC = %u\n", input, unsigned{rc});
  return rc;
}

// Takes the stride from record 0 in the first block; prints the message when it is no usable
// record length.
ReturnCode TakeRecordLength(GarnoRun* run, RecordBlockReader* reader, const char* input) {
  // The size check before the first read makes it hold record 0's length field.
  const std::span<uint8_t> first = reader->Rest();
  const RecordLength stated =
      FilesDatRecordLength(first.data(), first.size(), kGarnoMinRecordLength);
  if (stated.status != RecordLength::kUsable) {
    ConsolePrintf("Error File %s Satzlaenge %u ungueltig RC = %u\n", input, stated.value,
                  unsigned{kErrorInvalidParameter});
    return kErrorInvalidParameter;
  }
  run->layout = FilesDatLayout{stated.value};
  reader->SetRecordLength(run->layout.recordLength);
  return kNoError;
}

// Makes the whole records of the block limit-free and writes them, and after the last block the
// bytes after the last whole record too, unchanged.
ReturnCode WriteBlock(GarnoRun* run, RecordBlockReader* reader) {
  const size_t records = reader->Records();
  uint8_t* const first = reader->Record(0);
  for (size_t i = 0; i < records; ++i)
    run->changedRecords += LimitFreeOne(first + i * run->layout.recordLength);
  reader->Take(records);
  const std::span<uint8_t> done = reader->ended() ? reader->Held() : reader->Taken();
  ReturnCode rc = DosWrite(&run->output.file, done.data(), done.size());
  if (rc != kNoError) {
    ConsolePrintf("Error File %s schreiben RC = %u\n", EscapeControls(run->newPath).c_str(),
                  unsigned{rc});
  }
  return rc;
}

}  // namespace

// The carry-over's way to the step of the pass, which the pass itself has inline.
void LimitFreeRecord(uint8_t* record) {
  LimitFreeOne(record);
}

ReturnCode LimitFreePass(GarnoRun* run) {
  const std::string shownInput = EscapeControls(run->inputPath);  // the path as messages show it
  const char* input = shownInput.c_str();
  const uint64_t size = run->inputStatus.cbFile;
  if (size < FileRecord::kRecordLengthEnd) {
    ConsolePrintf("Error File %s zu kurz, keine Satzlaenge RC = %u\n", input,
                  unsigned{kErrorHandleEof});
    return kErrorHandleEof;
  }
  // The whole records are those within the size asked once: the reader reads no further.
  ContentDigest digest;
  RecordBlockReader reader(run->input.file(), kGarnoBlockSize, size, &digest);
  ReturnCode rc = ReadBlock(&reader, input);
  if (rc == kNoError) rc = TakeRecordLength(run, &reader, input);
  while (rc == kNoError) {
    // A stop ends the pass between two blocks: the input stays as it was.
    if (DosStopSignal() != 0) {
      rc = kErrorInterrupt;
      break;
    }
    if ((rc = WriteBlock(run, &reader)) != kNoError) break;
    if (reader.ended()) {
      run->inputDigest = digest;
      break;
    }
    // The disk writes the new file while the pass goes on, so the sync at the end is short.
    DosStartWriteBack(&run->output.file);
    rc = ReadBlock(&reader, input);
  }
  return rc;
}
