// The limit-free pass: reads the input in blocks of whole records (a record cut by a block's end
// waits at the front of the buffer for the next read), changes and reports each record in
// place and writes the block to the new file. Memory is one block, whatever the file's size.
// Every byte read goes into the input's digest as it was read, before any record changes.
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/console.h"
#include "common/content_digest.h"
#include "common/format.h"
#include "common/os.h"
#include "common/records.h"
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
// have it inline: it runs for every record.
void LimitFreeOne(uint8_t* record) {
  std::string_view name = BoundedText(record, 0, FileRecord::kFileNameSize);
  uint16_t flags = ReadU16(record, FileRecord::kFlagsOffset);
  if (flags == kFlagsLimited || flags == kFlagsLimitFree) {
    WriteU16(record, FileRecord::kFlagsOffset, kFlagsLimitFree);
    PrintComplete(name);
  } else {
    ConsolePrintf("Limit free for %12s error Flag expected 41hex but Flag is %Xhex \n",
                  EscapeControls(name).c_str(), unsigned{flags});
  }
}

}  // namespace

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

  std::vector<uint8_t> block(kGarnoBlockSize);
  ContentDigest digest;
  uint64_t unread = size;    // bytes of the input not read yet
  size_t held = 0;           // bytes in the block not written yet
  size_t recordLength = 0;   // the stride, from record 0; 0 until the first read
  uint64_t recordsLeft = 0;  // whole records not handled yet
  for (;;) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(block.size() - held, unread));
    size_t got = 0;
    ReturnCode rc = DosRead(&run->input, block.data() + held, want, &got);
    // The size was asked once: a file that ends before it has shrunk under the pass.
    if (rc == kNoError && got != want) rc = kErrorHandleEof;
    if (rc != kNoError) {
      ConsolePrintf("Error File %s lesen RC = %u\n", input, unsigned{rc});
      return rc;
    }
    digest.Add(block.data() + held, got);
    unread -= got;
    held += got;

    if (recordLength == 0) {
      // The size check above makes the first read hold record 0's length field.
      const RecordLength stated = FilesDatRecordLength(block.data(), held, kGarnoMinRecordLength);
      if (stated.status != RecordLength::kUsable) {
        ConsolePrintf("Error File %s Satzlaenge %u ungueltig RC = %u\n", input, stated.value,
                      unsigned{kErrorInvalidParameter});
        return kErrorInvalidParameter;
      }
      recordLength = run->recordLength = stated.value;
      recordsLeft = size / recordLength;
    }

    size_t done = 0;
    for (; recordsLeft > 0 && held - done >= recordLength; --recordsLeft) {
      LimitFreeOne(block.data() + done);
      done += recordLength;
    }
    if (unread == 0) done = held;  // the bytes after the last whole record, unchanged
    if (ReturnCode rc = DosWrite(&run->output, block.data(), done)) {
      ConsolePrintf("Error File %s schreiben RC = %u\n", EscapeControls(run->newPath).c_str(),
                    unsigned{rc});
      return rc;
    }
    if (unread == 0) {
      run->inputDigest = digest.Value();
      return kNoError;
    }
    // The disk writes the new file while the pass goes on, so the sync at the end is short.
    DosStartWriteBack(&run->output);
    std::memmove(block.data(), block.data() + done, held - done);
    held -= done;
  }
}
