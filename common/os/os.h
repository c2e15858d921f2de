// The operating-system services that zub and garno use, under the platform's own names, written
// over POSIX. Every service returns a 16-bit code, 0 for success; the codes are listed below.
// Nothing here knows about either program, and neither program calls POSIX directly.
//
// Paths are case-insensitive and case-preserving: a path that does not exist exactly as written
// is matched component by component, ignoring the case of ASCII letters, in its directory. A
// path that exists as written costs no directory scan. A new file takes its name as written.
//
// Paths of the original platform work too. '\' separates components like '/', and a run of
// separators counts as one. A path that starts with a letter and ':' is on a drive: "F:\rest"
// and "F:rest" are "rest" below the drive's directory, the target of the link (or the directory)
// "f:" in the drive map folder, $WINEPREFIX/dosdevices, or $HOME/.wine/dosdevices without
// WINEPREFIX. The map is read once per drive letter and process. A drive without an entry gives
// kErrorInvalidDrive, a network path ("\\server\share") kErrorPathNotFound, and "\FILES" is
// "/FILES". The drive's directory is taken as it is; only the components below it are matched
// ignoring case. A path with neither '\' nor a drive is used as it is, at no extra cost, so a
// '\' that is part of a Linux file name cannot be reached.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

using ReturnCode = uint16_t;

// Return codes. The classic numbers of the original platform where one fits.
// clang-format off
inline constexpr ReturnCode kNoError = 0;
inline constexpr ReturnCode kErrorFileNotFound = 2;          // the file is missing, its directory exists
inline constexpr ReturnCode kErrorPathNotFound = 3;          // a directory on the way is missing
inline constexpr ReturnCode kErrorTooManyOpenFiles = 4;      // out of descriptors
inline constexpr ReturnCode kErrorAccessDenied = 5;          // no permission, read-only file system,
                                                             // a directory, an existing target
inline constexpr ReturnCode kErrorInvalidHandle = 6;         // a handle that is not open
inline constexpr ReturnCode kErrorNotEnoughMemory = 8;       // allocation failed
inline constexpr ReturnCode kErrorInvalidData = 13;          // a file's bytes state something unusable
inline constexpr ReturnCode kErrorInvalidDrive = 15;         // a drive letter the drive map lacks
inline constexpr ReturnCode kErrorWriteFault = 29;           // a write failed (I/O error)
inline constexpr ReturnCode kErrorReadFault = 30;            // a read failed (I/O error)
inline constexpr ReturnCode kErrorGenFailure = 31;           // any failure without a better code
inline constexpr ReturnCode kErrorSharingViolation = 32;     // open elsewhere in a conflicting way
inline constexpr ReturnCode kErrorSharingBufferExceeded = 36; // the file system takes no share lock
inline constexpr ReturnCode kErrorHandleEof = 38;            // fewer bytes than asked were there
inline constexpr ReturnCode kErrorFileExists = 80;           // a name that must be new is taken
inline constexpr ReturnCode kErrorInvalidParameter = 87;     // a size of 0, an empty path
inline constexpr ReturnCode kErrorDiskFull = 112;            // no space, quota or file-size limit
inline constexpr ReturnCode kErrorFilenameExceedRange = 206; // a path or name too long
inline constexpr ReturnCode kErrorNoPrivateDirectory = 267;  // no directory of the user's own
inline constexpr ReturnCode kErrorDuplicateName = 285;       // a semaphore of that name exists
// clang-format on

// ---------------------------------------------------------------------------------------------
// Files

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
  friend class HFileAccess;  // the service layer's way to the descriptor (os_internal.h)
  // Closes an open descriptor, leaving errno as it was (os_files.cpp).
  void CloseQuietly();
  int fd_ = -1;
};

// Where a file is: the directory that holds it, held open, and the file's name in it. A place is
// found once, by DosResolve, which walks the path one directory at a time under one rule (a
// symbolic link on the way is followed only when it belongs to the running user or to the owner
// of the directory that holds it; see DosResolve). Every service that takes a place (the *At
// services) acts on that directory and that name with no further walk, so the file that was
// checked is the file that is used, and a path is never resolved twice. A place is copied
// cheaply: copies share the held directory, which is closed with the last of them.
class HPlace {
 public:
  HPlace() = default;
  // Whether the place was found.
  bool isResolved() const { return static_cast<bool>(dir_); }
  // The name in the directory: as written, or, once a service has matched it, the entry that
  // matched it ignoring case.
  const std::string& name() const { return name_; }
  // The place of `name` in the same directory.
  HPlace Sibling(std::string_view name) const {
    HPlace other = *this;
    other.name_ = std::string(name);
    return other;
  }
  // The directory's descriptor, for the service layer only (AT_FDCWD: the current directory).
  int dirFd() const;
  const std::shared_ptr<const class HeldDirectory>& held() const { return dir_; }
  // For the service layer only: sets the place.
  void Set(std::shared_ptr<const class HeldDirectory> dir, std::string name) {
    dir_ = std::move(dir);
    name_ = std::move(name);
  }
  void SetName(std::string name) { name_ = std::move(name); }

 private:
  std::shared_ptr<const class HeldDirectory> dir_;
  std::string name_;
};

// Finds the place of `path` (see the paths above): its drive mapped, then from the start
// directory (the drive's, the root, or the current one) one component at a time, without
// following a symbolic link by itself (O_PATH | O_NOFOLLOW); a component that does not exist as
// written is matched ignoring case in its directory (whose listing is read at most once per
// process); a symbolic link on the way is followed only when it is trusted: it belongs to the
// running user or to the owner of the directory that holds it (the rule Linux applies in sticky
// directories), at most 40 of them. The owner's links count only in a directory reached soundly
// (one that its parent's owner, the running user or root owns, or whose parent nobody but its
// owner may write, all the way from the start): a group member's own directory in the board's
// shared one holds no link that is followed. The last component is not looked at: the service that
// uses the place asks it. Returns 0 with `place` set, or the failure code with `place` unset
// (kErrorPathNotFound for a missing directory or a file on the way, kErrorAccessDenied for a link
// that is not trusted, kErrorInvalidDrive, kErrorInvalidParameter for an empty path).
ReturnCode DosResolve(const char* path, HPlace* place);

enum class OpenMode {
  kReadExisting,    // the file must exist; read-only
  kReadRecords,     // as kReadExisting, for a few reads that follow at once (a files.dat record):
                    // the open does not ask the file's kind, the first read refuses what is not a
                    // regular file (a directory or a FIFO: kErrorAccessDenied). One call less.
  kCreateReplace,   // created when missing, emptied when present; write-only
  kAppendOrCreate,  // created when missing, kept when present; write-only, every write at the end
  kCreateNew,       // created; refused when anything of that name exists, in any case; write-only.
                    // The file has no permission bits until the caller gives it its own
                    // (DosSetFileInfo), so that one a killed run left unfinished is known.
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
  // reads as for writes: a run, as root above all, neither reads a file another user chose nor
  // writes through one. The link that is followed is the one whose owner was checked, also while
  // another user swaps links at that name.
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
// elsewhere: then it is for their callers (a run's lock of its directory) to keep them apart. A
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
// leaves the file's bytes intact, and a file that a refused open created is removed again. A file
// that a process running as root creates gets the owner and group of the directory that holds it.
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

// What makes a file the same file: its device and its inode. Two paths name the same file when
// their identities are equal, whatever the case of their letters, the links on the way or the
// path that was written.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

struct FileStatus {
  uint64_t cbFile = 0;       // size in bytes
  uint32_t permissions = 0;  // permission bits of the file
  uint32_t owner = 0;        // user and group that own the file
  uint32_t group = 0;
  FileIdentity identity;
  int64_t modified = 0;       // last change of the bytes, in nanoseconds since 1970
  int64_t changed = 0;        // last change of the bytes or of the file's status, likewise
  uint64_t links = 0;         // how many names (hard links) the file has
  bool symbolicLink = false;  // the path itself is a link (only from DosQueryPathStatus)
};

// Whether `now` is still the file that `before` describes, unchanged: the same file (device and
// inode), the same size, and the same times of change to the nanosecond. Another program that
// wrote to it, cut it or put another file in its place meanwhile shows in one of these.
bool SameFileVersion(const FileStatus& before, const FileStatus& now);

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

// Sets the file's permission bits from `status` (its size is not touched), and, in a process
// running as root, first its owner and group, so that a file that replaces another keeps what
// the board's own user needs. Any other process cannot give a file away and leaves them as the
// open made them.
ReturnCode DosSetFileInfo(HFile* handle, const FileStatus& status);

// Writes the file's data through to the disk (fsync). Returns 0 once the data is durable.
ReturnCode DosResetBuffer(HFile* handle);

// Writes the names of the directory that holds `path` through to the disk, so that a file
// created there lasts a crash under its name. Returns 0 once they are durable, or the failure
// code.
ReturnCode DosResetDirectoryOf(const char* path);

// Writes the names of the directory of `place` through to the disk. Returns 0 once they are
// durable, or the failure code.
ReturnCode DosResetDirectoryAt(const HPlace& place);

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

enum class CopySide { kNone, kSource, kTarget };

// Copies `source` to `target` byte for byte; the target takes the source's permission bits (and,
// in a process running as root, its owner and group). Without `replace` an existing target is
// refused (kErrorAccessDenied). The source is opened and its size read first: until both have
// worked, the target is neither created nor changed. Returns 0 only when the target holds the whole
// source and is durable on disk; otherwise the failure code (a short copy gives kErrorHandleEof or
// the write's code), with `failed`, when given, telling which of the two files failed. A target
// that the copy created is removed again when the copy fails.
ReturnCode DosCopy(const char* source, const char* target, bool replace,
                   CopySide* failed = nullptr);

// Removes the file `path`.
ReturnCode DosDelete(const char* path);

// Removes `path` only when it names, exactly as written (no case matching, no link followed), a
// regular file: for a file that the caller made itself under a name of its own. Anything else of
// that name stays, with kErrorAccessDenied; kErrorFileNotFound when nothing has the name.
ReturnCode DosDeleteOwnFile(const char* path);

// Removes the name of `place` when, exactly as written, it names a regular file (see
// DosDeleteOwnFile).
ReturnCode DosDeleteOwnAt(const HPlace& place);

// Renames the file at `from` to `to`, both places (of one file system), and syncs the
// directory of `to`. With `replace` an existing `to` is replaced atomically; without it the
// rename is refused with kErrorFileExists while anything has the name `to`, as written, and
// never replaces it. Returns the rename's result, as DosMove.
ReturnCode DosMoveAt(const HPlace& from, const HPlace& to, bool replace = true);

// Copies the first `size` bytes of the open file `source` into the open file `target`, both from
// their start (in the kernel where it can). Returns 0 once every byte is written (not yet
// synced); else the failure code (kErrorHandleEof for a source that ended sooner), with `failed`,
// when given, telling which of the two files failed.
ReturnCode DosCopyData(HFile* source, HFile* target, uint64_t size, CopySide* failed = nullptr);

// Copies every byte of the open file `source`, from its start, to the file at `target`, which is
// created or emptied (DosCopy's rules for the target). Returns 0 only when the target holds the
// whole source and is durable; `written` receives the target's identity.
ReturnCode DosCopyFrom(HFile* source, HPlace* target, FileIdentity* written,
                       CopySide* failed = nullptr);

// Renames `from` to `to` within one file system and then syncs the directory, so that the rename
// outlasts a crash. An existing `to` is replaced atomically: at every moment `to` names the old
// or the new file. Returns the rename's result: 0 means `to` now names the file. A file that is
// to replace another must have been synced by the caller before.
ReturnCode DosMove(const char* from, const char* to);

// The Linux path that `path` names, into `buffer` of `size` bytes with its ending zero byte:
// drive mapped, separators turned into '/', and components matched ignoring case where the path
// does not exist as written (as an open would find them). Returns 0, kErrorInvalidDrive,
// kErrorPathNotFound for a network path, or kErrorFilenameExceedRange when `buffer` is too small.
// Whether the file exists is not checked: open it for that.
ReturnCode DosQueryPathInfo(const char* path, char* buffer, size_t size);

// The current directory as an absolute Linux path, into `buffer` of `size` bytes with its ending
// zero byte: for a message that names it. Returns 0, kErrorFilenameExceedRange when `buffer` is
// too small, or the failure code (the directory was removed, or one above it cannot be read).
ReturnCode DosQueryCurrentDir(char* buffer, size_t size);

// Whether `path` is on a drive: it starts with an ASCII letter and ':' ("F:\rest", "f:rest"), and
// so is taken below the drive's directory in the drive map, never from the current directory.
// Looks at no more than the first two bytes: no system call, and the drive map is not read.
bool DosIsDrivePath(const char* path);

// The lock file that DosLockDirectory keeps in a directory it locks, and how many it may use:
// kLockFileName, then kLockFileName with ".1", ".2", ... appended.
inline constexpr const char* kLockFileName = "dirlock.lck";
inline constexpr int kLockFiles = 4;

// A directory's lock as DosLockDirectory takes it: the lock files it opened, in order, the last
// open one holding the write lock, those before it a read lock. It lets go, without a word, when
// it goes away; it moves and is never copied.
struct DirectoryLock {
  HFile files[kLockFiles];
  bool isHeld() const { return files[0].isOpen(); }
};

// Takes an exclusive lock on the directory `path` for as long as `lock` holds it
// (DosUnlockDirectory lets go; so does the end of the process, however it ends). Never waits: a
// lock that another open holds, in this process or another, gives kErrorSharingViolation. For a
// program that must work alone in a directory whoever runs it. The lock is a write lock on the
// lock file kLockFileName in the directory, made when missing with mode 0660 whatever the umask
// (by root: with the directory's owner and group) and left there, so only a user who may write
// that file can hold the lock and keep others out: locks on the directory itself count for
// nothing, and so does a read lock. Where another open holds a read lock on the lock file, the
// lock takes a read lock there (granted only while nobody holds the write lock, and keeping it
// off) and goes on to the next lock file, kLockFiles in all: two holders meet at the first file
// that one of them holds for writing, so they still exclude each other. A lock file that cannot
// be made or opened for writing, a link, anything but a regular file, or a file with other names
// gives kErrorAccessDenied (or the failure's code); read locks on every lock file give
// kErrorSharingViolation.
ReturnCode DosLockDirectory(const char* path, DirectoryLock* lock);

// Lets go of the directory's lock.
void DosUnlockDirectory(DirectoryLock* lock);

// Makes sure that descriptors 0, 1 and 2 are open, so that no file the program opens later gets
// one of them and receives what is meant for a standard stream: each one that is closed is
// opened on /dev/null. Returns the set of those that were closed (bit n for descriptor n).
unsigned DosOpenStandardStreams();

// ---------------------------------------------------------------------------------------------
// Memory

// Allocates `size` bytes of committed, readable and writable memory, zero-filled. A size of 0
// gives kErrorInvalidParameter.
ReturnCode DosAllocMem(void** block, size_t size);

// Frees a block from DosAllocMem.
ReturnCode DosFreeMem(void* block);

// A block from DosAllocMem, owned: freed, without a word, when it goes away or is given another
// block. It moves and is never copied; a default-constructed one holds none. DosFreeMem frees it
// where the result matters.
class MemBlock {
 public:
  MemBlock() = default;
  MemBlock(MemBlock&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
  MemBlock& operator=(MemBlock&& other) noexcept {
    if (this != &other) {
      FreeQuietly();
      block_ = std::exchange(other.block_, nullptr);
    }
    return *this;
  }
  MemBlock(const MemBlock&) = delete;
  MemBlock& operator=(const MemBlock&) = delete;
  ~MemBlock() { FreeQuietly(); }

  explicit operator bool() const { return block_ != nullptr; }
  // The block's bytes, as `T`.
  template <typename T>
  T* as() const {
    return static_cast<T*>(block_);
  }

 private:
  friend ReturnCode DosAllocMem(MemBlock* block, size_t size);
  friend ReturnCode DosFreeMem(MemBlock* block);
  void FreeQuietly();  // os_system.cpp
  void* block_ = nullptr;
};

// DosAllocMem into an owner: `block` holds the new block (and no longer the one it held), or none.
ReturnCode DosAllocMem(MemBlock* block, size_t size);

// Frees the block that `block` holds, which then holds none; kErrorInvalidParameter for none.
ReturnCode DosFreeMem(MemBlock* block);

// ---------------------------------------------------------------------------------------------
// Date and time

struct DateTime {
  unsigned hours, minutes, seconds, hundredths;
  unsigned day, month, year;
};

// The local date and time. Returns 0, or the failure code with `dateTime` unchanged.
ReturnCode DosGetDateTime(DateTime* dateTime);

// The calendar time in whole seconds; 0 when the clock cannot be read.
uint32_t CalendarSeconds();

// ---------------------------------------------------------------------------------------------
// Named event semaphores

// An event semaphore. Only its creator's process posts, waits and resets it; its name is what
// other processes see.
struct EventSem;
using HEV = EventSem*;

// Creates the event semaphore `name` (such as "\SEM32\NAME"; names ignore case), reset; without a
// name (nullptr) a private one of this process, which nothing else can meet and whose creation
// cannot fail. Fails with kErrorDuplicateName while a semaphore of that name exists anywhere for
// this user: the name stays taken until its last handle is closed or its process ends in any
// way. The names live in a private directory of the user, a directory (not a link) that the user
// owns with no access for others, made (mode 0700) when missing, in the first of these places
// that is a directory of the user's own that nobody else may write, checked on its descriptor:
// sem32 in $XDG_RUNTIME_DIR, sem32 in /run/user/<uid>, .sem32 in $HOME, and sem32-<uid> itself
// in the temporary directory ($TMPDIR, else /tmp). A place that another user owns, or may
// write, is never used, so no other user can stop the creation; when there is none,
// kErrorNoPrivateDirectory.
ReturnCode DosCreateEventSem(const char* name, HEV* sem);

// Posts the semaphore; it stays posted until reset. A store, and one system call only when a
// waiter has gone to sleep.
ReturnCode DosPostEventSem(HEV sem);

// Waits, without a time limit, until the semaphore is posted; returns at once, without a system
// call, if it is. A thread that may run on more than one processor first spins for up to ten
// microseconds, so that a quick answer from another processor needs no sleep.
ReturnCode DosWaitEventSem(HEV sem);

// Resets the semaphore (a store).
ReturnCode DosResetEventSem(HEV sem);

// Closes the handle; the name is free again.
ReturnCode DosCloseEventSem(HEV sem);

// An event semaphore, owned: closed, without a word, when it goes away or is given another. It
// moves and is never copied; a default-constructed one holds none. DosCloseEventSem closes it
// where the result matters.
class EventSemaphore {
 public:
  EventSemaphore() = default;
  EventSemaphore(EventSemaphore&& other) noexcept : sem_(std::exchange(other.sem_, nullptr)) {}
  EventSemaphore& operator=(EventSemaphore&& other) noexcept {
    if (this != &other) {
      if (sem_) DosCloseEventSem(sem_);
      sem_ = std::exchange(other.sem_, nullptr);
    }
    return *this;
  }
  EventSemaphore(const EventSemaphore&) = delete;
  EventSemaphore& operator=(const EventSemaphore&) = delete;
  ~EventSemaphore() {
    if (sem_) DosCloseEventSem(sem_);
  }

  explicit operator bool() const { return sem_ != nullptr; }
  // The handle, for posting, waiting and resetting.
  HEV get() const { return sem_; }

 private:
  friend ReturnCode DosCreateEventSem(const char* name, EventSemaphore* sem);
  friend ReturnCode DosCloseEventSem(EventSemaphore* sem);
  HEV sem_ = nullptr;
};

// DosCreateEventSem into an owner: `sem` holds the new semaphore (and no longer the one it held),
// or none.
ReturnCode DosCreateEventSem(const char* name, EventSemaphore* sem);

// Closes the semaphore that `sem` holds, which then holds none; kErrorInvalidHandle for none.
ReturnCode DosCloseEventSem(EventSemaphore* sem);

// ---------------------------------------------------------------------------------------------
// Threads

struct ThreadId {
  unsigned long value = 0;
  bool started = false;
};
using ThreadEntry = void (*)(unsigned long argument);

// Starts `entry(argument)` on a new thread at once. `stackSize` is what the caller needs of its
// own; the thread gets at least that on top of what the C library and the sanitizers need.
ReturnCode DosCreateThread(ThreadId* thread, ThreadEntry entry, unsigned long argument,
                           size_t stackSize);

// Waits until the thread has ended.
ReturnCode DosWaitThread(ThreadId* thread);

// The processors a thread may run on.
struct ProcessorSet {
  uint8_t bits[128] = {};
  bool known = false;
};

// Keeps the calling thread, and every thread it starts from now on, on the processor it runs on
// now; `previous` receives the processors it could use before. For threads that take turns and
// never run at once: a hand-off between them is then a plain switch, not a wake-up of another
// processor.
ReturnCode DosPinToProcessor(ProcessorSet* previous);

// Lets the calling thread run on the processors of `set` again.
ReturnCode DosSetProcessors(const ProcessorSet& set);

// Ends the calling thread (only that one) with `code`.
[[noreturn]] void DosExit(unsigned long code);
