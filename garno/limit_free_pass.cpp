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

// The line of a record that is limit-free now, "Limit free for %12s complete \n", put together
// without printf: it is printed for nearly every record, and formatting it with printf costs
// several times as much as copying the record. A name with control bytes shows them escaped,
// and the field's width applies to the escaped name.
void PrintComplete(std::string_view name) {
  if (HasControlBytes(name)) {
    ConsolePrintf("Limit free for %12s complete \n", EscapeControls(name).c_str());
    return;
  }
  constexpr std::string_view kBefore = "Limit free for ", kAfter = " complete \n";
  char line[kBefore.size() + FileRecord::kFileNameSize + kAfter.size()];
  size_t pad = name.size() < 12 ? 12 - name.size() : 0;
  char* out = std::copy(kBefore.begin(), kBefore.end(), line);
  out = std::fill_n(out, pad, ' ');
  out = std::copy(name.begin(), name.end(), out);
  out = std::copy(kAfter.begin(), kAfter.end(), out);
  ConsoleWrite(std::string_view(line, static_cast<size_t>(out - line)));
}

// The hexadecimal value of an unexpected word is printed in upper case ("1A3hex"), which keeps
// its digits apart from the lower-case word "hex" that follows them. Here, where the pass can
// have it inline: it runs for every record. Returns whether the record changed.
bool LimitFreeOne(uint8_t* record) {
  std::string_view name = BoundedText(record, 0, FileRecord::kFileNameSize);
  uint16_t flags = ReadU16(record, FileRecord::kFlagsOffset);
  if (flags == kFlagsLimited || flags == kFlagsLimitFree) {
    WriteU16(record, FileRecord::kFlagsOffset, kFlagsLimitFree);
    PrintComplete(name);
    return flags == kFlagsLimited;
  }
  ConsolePrintf("Limit free for %12s error Flag expected 41hex but Flag is %Xhex \n",
                EscapeControls(name).c_str(), unsigned{flags});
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
