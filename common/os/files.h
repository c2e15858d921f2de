// Open files: opens, reads, writes, status and read leases.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "common/os/codes.h"
#include "common/os/places.h"

// An open file: the descriptor and the position that reads and writes use and advance. A
// handle owns its descriptor and closes itself, without a word, when it goes away or is given
// another file; a close whose result matters (after writes) is DosClose's. It moves and is
// never copied. A default-constructed handle is not open.
class HFile {
 public:
  uint64_t position = 0;

  HFile() = default;
  HFile(HFile&& other) noexcept : position(other.position), fd_(other.fd_) { other.fd_ = -1; }
  HFile& operator=(HFile&& other) noexcept {
    if (this != &other) {
      CloseQuietly();
      fd_ = other.fd_;
      position = other.position;
      other.fd_ = -1;
    }
    return *this;
  }
  HFile(const HFile&) = delete;
  HFile& operator=(const HFile&) = delete;
  ~HFile() { CloseQuietly(); }

  bool isOpen() const { return fd_ >= 0; }

 private:
  friend class HFileAccess;  // the service layer's way to the descriptor (os_files.h)
  // Closes an open descriptor, leaving errno as it was (os_files.cpp).
  void CloseQuietly();
  int fd_ = -1;
};

enum class OpenMode {
  kReadExisting,    // the file must exist; read-only
  kReadRecords,     // as kReadExisting, for a few reads that follow at once (one record):
                    // the open does not ask the file's kind, the first read refuses what is not a
                    // regular file (a directory or a FIFO: kErrorAccessDenied). One call less.
  kCreateReplace,   // created when missing, emptied when present; write-only
  kAppendOrCreate,  // created when missing, kept when present; write-only, every write at the end
  kCreateNew,       // created; refused when anything of that name exists, in any case; write-only.
                    // The file has no permission bits until the caller gives it its own
                    // (DosSetFileInfo), so that one a killed process left unfinished is known.
  kHoldExisting,    // the file must exist; readable, and held as a write open holds it (every
                    // other write open is refused) for a file that is to be replaced by a rename:
                    // the caller reads it again before and after. Needs the right to write the
                    // file.
};

enum class OpenAction { kExisted, kCreated, kTruncated };

// What a service does with a symbolic link at the last component of its path or place.
enum class OpenLinks {
  // A link is followed only when it is trusted, as on the way (see DosResolve): it belongs to the
  // running user or to the owner of the directory that holds it, and so does every link on the
  // way to its target. A link that another user planted is refused with kErrorAccessDenied, for
  // reads as for writes: a process, as root above all, neither reads a file another user chose nor
  // writes through one. The link that is followed is the one whose owner was checked, also while
  // another user swaps links at that name. A write open follows no link that stands in a
  // directory that others may write and that is not sticky, whoever owns it: any of them may
  // have renamed it to the name it has.
  kDefault,
  // Any link is refused with kErrorAccessDenied: for a file that is to be replaced by a rename,
  // which would replace the link and leave its target behind, out of date.
  kRefuse,
};

// Opens `path` in `mode`. Every mode denies writing to every other open of the file that takes
// these locks, ours included. A read open holds a read lock, and fails with
// kErrorSharingViolation where another open holds the write lock. A write open holds the write
// lock; where another process holds a read lock (a reader, whoever he is) it holds a read lock
// instead, which the kernel grants only while no open holds the write lock and which keeps every
// later write lock off. So readers of other processes never stop a write open; a write lock
// held elsewhere, or any other open of the file in this process, does (kErrorSharingViolation).
// A write open stops a read open that comes after it unless readers were there first, and two
// write opens of two processes exclude each other unless one came while a read lock was held
// elsewhere: then it is for their callers (a lock of the directory) to keep them apart. A
// write open is made for reading too, only for that read lock; a file that may be written but not
// read gets the write lock or nothing.
// No open waits: anything but a regular file (a directory, a
// FIFO, a socket, a device) is refused by every mode with kErrorAccessDenied before a byte is
// read, written or truncated (kReadRecords: by its first read; a device node, which only root
// makes, reads as what it gives); kCreateNew refuses a name that anything has, in any case, with
// kErrorFileExists. A file with other names
// (hard links) is refused by every mode but the read modes with kErrorAccessDenied before a byte
// is written or truncated: a write through one name would change the file under all the others.
// Symbolic links: see OpenLinks. Returns 0 with `handle` open (and `action`, when given, telling
// whether the file existed, was created or was emptied), or the failure code with `handle` not
// open. A create-or-replace open empties the file only after it holds the file, so a refused open
// leaves the file's bytes intact, and a file that a refused open created is removed again. A new
// file belongs to the user who runs (see DosActAsOwnerOf for a run of root's in another user's
// board) and is given away to nobody.
ReturnCode DosOpen(const char* path, OpenMode mode, HFile* handle, OpenAction* action = nullptr,
                   OpenLinks links = OpenLinks::kDefault);

// DosOpen of the file at `place`, with the same rules and results. A name that matched another
// entry ignoring case is kept in `place`.
ReturnCode DosOpenAt(HPlace* place, OpenMode mode, HFile* handle, OpenAction* action = nullptr,
                     OpenLinks links = OpenLinks::kDefault);

// Reads up to `count` bytes at the handle's position into `buffer` and advances the position by
// the bytes read, which `*actual` receives. Stops early only at the end of the file: a short
// count with 0 means the file ended. Returns 0, or the failure code.
ReturnCode DosRead(HFile* handle, void* buffer, size_t count, size_t* actual);

// Writes all `count` bytes at the handle's position and advances it. Returns 0 only when every
// byte was written; otherwise the failure code (kErrorDiskFull for a full disk, a quota or a
// file-size limit), with the position advanced past what was written.
ReturnCode DosWrite(HFile* handle, const void* buffer, size_t count);

// Sets the handle's position to `offset` from the start of the file.
ReturnCode DosSetFilePtr(HFile* handle, uint64_t offset);

struct FileStatus {
  uint64_t cbFile = 0;       // size in bytes
  uint32_t permissions = 0;  // permission bits of the file
  uint32_t owner = 0;        // user and group that own the file
  uint32_t group = 0;
  FileIdentity identity;
  uint64_t links = 0;         // how many names (hard links) the file has
  bool symbolicLink = false;  // the path itself is a link (only from DosQueryPathStatus)
  bool regular = false;       // a regular file (not a directory, a FIFO, a device, a socket)
};

// Whether the file has names (hard links) besides the one it was reached by. Such a file is not
// written: a write through one name would change the file under all the others.
bool HasOtherNames(const FileStatus& status);

// The open file's status.
ReturnCode DosQueryFileInfo(HFile* handle, FileStatus* status);

// The status of the file `path` names, its case resolved. With OpenLinks::kRefuse a symbolic
// link at the last component is not followed: the status is the link's own, with
// `symbolicLink` set. Returns 0, or the failure code (kErrorFileNotFound, kErrorPathNotFound
// when nothing is there).
ReturnCode DosQueryPathStatus(const char* path, FileStatus* status,
                              OpenLinks links = OpenLinks::kDefault);

// DosQueryPathStatus of the file at `place`.
ReturnCode DosQueryStatusAt(HPlace* place, FileStatus* status,
                            OpenLinks links = OpenLinks::kDefault);

// Sets the file's permission bits from `status` (its size is not touched), and first its group
// when it has another one, so that a file that replaces another keeps what the board's group
// needs (a group the running user is not in fails with kErrorAccessDenied). The owner stays the
// one who made the file.
ReturnCode DosSetFileInfo(HFile* handle, const FileStatus& status);

// Writes the file's data through to the disk (fsync). Returns 0 once the data is durable.
ReturnCode DosResetBuffer(HFile* handle);

// Starts writing what was written to the file so far to the disk, without waiting for it, so
// that a later DosResetBuffer finds little left to do. A hint: its result may be ignored.
ReturnCode DosStartWriteBack(HFile* handle);

// The identity of the file that `path` names, its case resolved and symbolic links followed.
// Returns 0, or the failure code (kErrorFileNotFound, kErrorPathNotFound when nothing is there).
ReturnCode DosQueryPathIdentity(const char* path, FileIdentity* identity);

// The identity of the open file.
ReturnCode DosQueryFileIdentity(HFile* handle, FileIdentity* identity);

// Closes the handle and marks it not open. Returns the close's result: a failure here can mean
// that data written before did not reach the file.
ReturnCode DosClose(HFile* handle);

// Read leases. While a handle holds one, every open of the file for writing and every truncate,
// by any process, waits in the kernel until the lease is let go (or the system's lease-break time,
// /proc/sys/fs/lease-break-time, has passed): nothing can change the file behind its holder's
// back. A writer that asks to come in breaks the lease: the kernel tells of it with SIGIO, on which
// the layer lets go at once, so the writer waits no longer than that, and the holder learns of the
// break from DosLeaseUnbroken. A lease needs a handle open for reading only and a file that no
// open holds for writing, this process's included. At most four handles hold one at a time.

// Takes a read lease on `handle` (opened with kReadExisting). Where a writer holds the file open,
// tries again every few milliseconds for up to `waitMilliseconds`, calling `waiting` once before
// the first wait. Returns 0 with the lease held; kErrorSharingViolation when a writer still holds
// the file; kErrorAccessDenied for another user's file without the capability to lease it;
// kErrorSharingBufferExceeded for a file system without leases; else the failure code.
ReturnCode DosTakeLease(HFile* handle, uint32_t waitMilliseconds,
                        const std::function<void()>& waiting = {});

// Whether `handle` holds its lease and no writer has asked to come in since it was taken. A break
// that is pending is let go here.
bool DosLeaseUnbroken(HFile* handle);

// Lets go of the handle's lease, broken or not; closing the handle does it too.
void DosReleaseLease(HFile* handle);
