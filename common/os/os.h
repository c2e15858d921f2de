// Operating-system services under the platform's own names, written over POSIX. Every service
// returns a 16-bit code, 0 for success; the codes are listed below. The layer knows nothing of
// what its callers do with the files, and its callers reach POSIX only through it.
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
#include <vector>

// What a service returns: a 16-bit code, 0 for success, that converts to and from a plain
// number, and beside it the cause of a failure where the call that met it knew one: the errno
// (positive), or a refusal of the layer's own (negative, kCause*), 0 when none. The code is what
// the messages print; the cause rides along through every copy and return to the place that
// says why in words (CauseWords), and is lost only where the code is made anew.
class ReturnCode {
 public:
  constexpr ReturnCode(uint16_t code = 0) : code_(code) {}  // NOLINT: a code is a ReturnCode
  constexpr ReturnCode(uint16_t code, int cause)
      : code_(code), cause_(static_cast<int16_t>(cause)) {}
  constexpr operator uint16_t() const { return code_; }  // NOLINT: and a ReturnCode a code
  constexpr int cause() const { return cause_; }

 private:
  uint16_t code_;
  int16_t cause_ = 0;
};

// Refusals of the layer's own, as causes beside kErrorAccessDenied.
inline constexpr int kCauseLink = -1;        // a symbolic link that is not followed here
inline constexpr int kCauseOtherNames = -2;  // a file with other names (hard links)
inline constexpr int kCauseNoFile = -3;      // anything but a regular file
inline constexpr int kCauseReadOnly = -4;    // its owner took away his write bit
inline constexpr int kCauseKept = -5;        // a file the caller keeps from being written

// The cause of `rc` in a few English words, for a line on standard error: the errno's where one
// is known ("permission denied", "read-only file system", "disk full"), else the refusal's, else
// what the code stands for. Never empty.
const char* CauseWords(ReturnCode rc);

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
inline constexpr ReturnCode kErrorInterrupt = 95;            // a stop was asked (a signal)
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

// What makes a file the same file: its device and its inode. Two paths name the same file when
// their identities are equal, whatever the case of their letters, the links on the way or the
// path that was written.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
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
  // The held directory's device and inode, as asked when the walk reached it.
  FileIdentity dirIdentity() const;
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
// owner may write, all the way from the start): a group member's own directory in a directory the
// group shares holds no link that is followed. The last component is not looked at: the service
// that uses the place asks it. Returns 0 with `place` set, or the failure code with `place` unset
// (kErrorPathNotFound for a missing directory or a file on the way, kErrorAccessDenied for a link
// that is not trusted, kErrorInvalidDrive, kErrorInvalidParameter for an empty path).
ReturnCode DosResolve(const char* path, HPlace* place);

// DosResolve, and when the last component is a symbolic link that is trusted (the rule of
// OpenLinks::kDefault), the place of the file it leads to, for a file that is to be replaced by a
// rename: the target is what is replaced, and the link stays. The name's case is matched as an
// open matches it; a missing name, or a trusted link to a missing file, gives that place. A link
// that is not trusted, or that leads to another link, gives kErrorAccessDenied (kCauseLink).
ReturnCode DosResolveTarget(const char* path, HPlace* place);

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

enum class CopySide { kNone, kSource, kTarget };

// Removes the file `path`.
ReturnCode DosDelete(const char* path);

// Removes `path` only when it names, exactly as written (no case matching, no link followed), a
// regular file: for a file that the caller made itself under a name of its own. Anything else of
// that name stays, with kErrorAccessDenied; kErrorFileNotFound when nothing has the name.
ReturnCode DosDeleteOwnFile(const char* path);

// Removes the name of `place` when, exactly as written, it names a regular file (see
// DosDeleteOwnFile).
ReturnCode DosDeleteOwnAt(const HPlace& place);

// Renames the file at `from` to `to`, both places (of one file system), and then syncs the
// directory of `to`, so that the rename outlasts a crash. With `replace` an existing `to` is
// replaced atomically (at every moment `to` names the old or the new file); without it the
// rename is refused with kErrorFileExists while anything has the name `to`, as written, and
// never replaces it. Returns the rename's result: 0 means `to` now names the file. A file that is
// to replace another must have been synced by the caller before.
ReturnCode DosMoveAt(const HPlace& from, const HPlace& to, bool replace = true);

// Copies the first `size` bytes of the open file `source` into the open file `target`, which is
// empty, both from their start (in the kernel where it can): only the source's data, so that its
// holes stay holes in the target. Returns 0 once every byte is written (not yet
// synced); else the failure code (kErrorHandleEof for a source that ended sooner), with `failed`,
// when given, telling which of the two files failed.
ReturnCode DosCopyData(HFile* source, HFile* target, uint64_t size, CopySide* failed = nullptr);

// Copies every byte of the open file `source`, from its start, to the file at `target`, which is
// created or emptied (OpenMode::kCreateReplace) and takes the source's permission bits (and, in a
// process running as root, its owner and group) before a byte is in it. Returns 0 only when the
// target holds the whole source and is durable on disk; otherwise the failure code (a short copy
// gives kErrorHandleEof or the write's code), with `failed`, when given, telling which of the two
// files failed. A target that the copy created is removed again when the copy fails. `written`
// receives the target's identity.
ReturnCode DosCopyFrom(HFile* source, HPlace* target, FileIdentity* written,
                       CopySide* failed = nullptr);

// Whether the open file of `size` bytes has a hole before its end: a range that was never
// written, which reads as zeros but holds nothing on the disk (lseek's SEEK_HOLE finds one below
// `size`). A file system that keeps no holes shows none. Returns 0 with `*holes` set, or the
// failure code.
ReturnCode DosQueryHoles(HFile* handle, uint64_t size, bool* holes);

// The absolute Linux path of `place`, for a message that names it: the path under which the
// kernel knows the directory the place holds (whatever links and case matches the walk passed),
// '/', and the place's name as it stands (as written, or as a service matched it). Returns 0, or
// the failure code: kErrorInvalidParameter for a place not found, kErrorPathNotFound for a
// directory that was removed or lies outside the process's root.
ReturnCode DosQueryPlacePath(const HPlace& place, std::string* path);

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
  bool isHeld() const {
    for (const HFile& file : files)
      if (file.isOpen()) return true;
    return false;
  }
};

// Takes an exclusive lock on the directory `path` for as long as `lock` holds it (it lets go when
// it goes away or is given another; so does the end of the process, however it ends). Never
// waits: a lock that another open holds, in this process or another, gives
// kErrorSharingViolation. For a program that must work alone in a directory whoever runs it.
// The lock is a write lock on the lock file kLockFileName in the directory, made when missing
// with mode 0660 whatever the umask and left there, so only a user who may write that file can
// hold the lock and keep others out: locks on the directory itself count for nothing, and so
// does a read lock. Where another open holds a read lock on the lock file, the lock takes a read
// lock there (granted only while nobody holds the write lock, and keeping it off) and goes on to
// the next lock file, kLockFiles in all: two holders meet at the first file that one of them
// holds for writing, so they still exclude each other. Only a lock file that the directory's
// owner has is used (given mode 0660 again by a process that may): one of another user, whose
// readers could lock it, is passed over, and one this process made and that is not the owner's
// is removed again. A lock file that cannot be made or opened for writing, a link, anything but a
// regular file, or a file with other names gives kErrorAccessDenied (or the failure's code), and
// so does a directory where no lock file can be used; read locks on every lock file that is
// used, with no write lock anywhere (readers, not another holder), give
// kErrorSharingBufferExceeded with `lock` holding those read locks, which keep every other
// holder's write lock off for as long as it holds them.
ReturnCode DosLockDirectory(const char* path, DirectoryLock* lock);

// Makes sure that descriptors 0, 1 and 2 are open, so that no file the process opens later gets
// one of them and receives what is meant for a standard stream: each one that is closed is
// opened on /dev/null. Returns the set of those that were closed (bit n for descriptor n).
unsigned DosOpenStandardStreams();

// Whether the standard stream `stream` (1 output, 2 error) is a terminal.
bool DosIsTerminal(int stream);

// Writes all `count` bytes at `buffer` to the standard stream `stream` (1 or 2), going on after a
// write that was interrupted or took only a part. Returns 0 once every byte is written; else the
// failure code (kErrorWriteFault for a write that took nothing).
ReturnCode DosWriteStream(int stream, const void* buffer, size_t count);

// ---------------------------------------------------------------------------------------------
// Who may write a file, and who may read it

// Those who may change a file or put another in its place: the owner of the file and the owner
// of its directory (each with his groups, from the user database; none for a user without an
// entry), the groups whose members may (the file's when it is group-writable, the directory's
// when that is group-writable and not sticky), and whether everybody may (the file or a
// directory without the sticky bit is world-writable).
struct FileWriters {
  struct User {
    uint32_t id = 0;
    std::vector<uint32_t> groups;
  };
  std::vector<User> users;
  std::vector<uint32_t> groups;
  bool everyone = false;
};

// The writers of the file `path` names (a trusted link followed, as an open follows it; the
// writers of the directory that holds the link count too). Returns 0, or the failure code.
ReturnCode DosQueryWriters(const char* path, FileWriters* writers);

// The place of the file `path` names (DosResolve, then a trusted link at its end followed to
// its target), when every one of `writers` could read it himself: search every directory that
// the walk passed, from its start on, and read the file. A member of a group counts with that
// group alone, and root may read anything. Returns 0 with `place` the file's own place (no link),
// kErrorAccessDenied when one of them could not, or the failure code of the walk or of the
// status, with `place` unset.
ReturnCode DosResolveReadableBy(const char* path, const FileWriters& writers, HPlace* place);

// ---------------------------------------------------------------------------------------------
// Identity

// Makes a process that runs as root act as the owner of the directory that holds the place of
// `path` (DosResolve), when another user owns that directory, before it opens anything there:
// the owner's groups (from the user database; none for a user without an entry), then his
// group (the entry's; without one, the directory's), then his user id, real, effective and
// saved alike, so that nothing of root's can come back. Of root's capabilities it keeps at most
// CAP_LEASE (for leases on files that others own), none that bypasses file permissions. HOME
// becomes the owner's home from his entry, so that his own places (the semaphore registry, the
// drive map) are found as his own run finds them; what the walk and the drive map learnt as root
// is forgotten. A process that is not root, or a directory that root owns, changes nothing.
// Returns 0 when the process goes on as the owner or as itself; otherwise the failure code, with
// `*found` telling whether the directory was found (a failure after that is one of the change
// itself, and leaves the process in no state to go on: it must end).
ReturnCode DosActAsOwnerOf(const char* path, bool* found);

// Whether the process may give a file it owns to `group`: its effective group or one of its
// supplementary groups (root may give any).
bool DosMayGiveToGroup(uint32_t group);

// ---------------------------------------------------------------------------------------------
// Descriptors

// Raises the number of descriptors this process may hold open to the most it may have (its
// soft limit to its hard one), for a program that keeps many directories held. Returns 0, or the
// failure code with the limit as it was.
ReturnCode DosRaiseDescriptorLimit();

// How many directories a program may keep held (in places it keeps) while it still opens its
// own files: the descriptor limit less a reserve for those opens, at least 1.
size_t DosHeldDirectoryBudget();

// How many directories the process holds open now, in all the places it keeps.
size_t DosHeldDirectories();

// ---------------------------------------------------------------------------------------------
// Memory

// A block of committed, readable and writable memory, zero-filled, owned: freed, without a word,
// when it goes away or is given another block. It moves and is never copied; a
// default-constructed one holds none.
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
  void FreeQuietly();  // os_system.cpp
  void* block_ = nullptr;
};

// Allocates `size` bytes into `block`, which holds the new block (and no longer the one it held),
// or none. A size of 0 gives kErrorInvalidParameter.
ReturnCode DosAllocMem(MemBlock* block, size_t size);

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

// The monotonic clock in nanoseconds, for intervals; -1 when it cannot be read.
int64_t MonotonicNanoseconds();

// ---------------------------------------------------------------------------------------------
// Named event semaphores

// An event semaphore. Only its creator's process posts, waits and resets it; its name is what
// other processes see.
struct EventSem;
using HEV = EventSem*;

// Posts the semaphore; it stays posted until reset. A store, and one system call only when a
// waiter has gone to sleep.
ReturnCode DosPostEventSem(HEV sem);

// Waits, without a time limit, until the semaphore is posted; returns at once, without a system
// call, if it is. A thread that may run on more than one processor first spins for up to ten
// microseconds, so that a quick answer from another processor needs no sleep.
ReturnCode DosWaitEventSem(HEV sem);

// Resets the semaphore (a store).
ReturnCode DosResetEventSem(HEV sem);

// An event semaphore, owned: closed, without a word, when it goes away or is given another; its
// name is free again then. It moves and is never copied; a default-constructed one holds none.
class EventSemaphore {
 public:
  EventSemaphore() = default;
  EventSemaphore(EventSemaphore&& other) noexcept : sem_(std::exchange(other.sem_, nullptr)) {}
  EventSemaphore& operator=(EventSemaphore&& other) noexcept {
    if (this != &other) {
      CloseQuietly();
      sem_ = std::exchange(other.sem_, nullptr);
    }
    return *this;
  }
  EventSemaphore(const EventSemaphore&) = delete;
  EventSemaphore& operator=(const EventSemaphore&) = delete;
  ~EventSemaphore() { CloseQuietly(); }

  explicit operator bool() const { return sem_ != nullptr; }
  // The handle, for posting, waiting and resetting.
  HEV get() const { return sem_; }

 private:
  friend ReturnCode DosCreateEventSem(const char* name, EventSemaphore* sem);
  void CloseQuietly();  // os_threads.cpp
  HEV sem_ = nullptr;
};

// Creates the event semaphore `name` (such as "\SEM32\NAME"; names ignore case), reset, into
// `sem`, which holds it (and no longer the one it held), or none. Without a name (nullptr) a
// private one of this process, which nothing else can meet and whose creation cannot fail. Fails
// with kErrorDuplicateName while a semaphore of that name exists anywhere for this user: the name
// stays taken until its owner closes it or its process ends in any way. The names live in a
// private directory of the user, a directory (not a link) that the user owns with no access for
// others, made (mode 0700) when missing, in the first of these places that is a directory of the
// user's own that nobody else may write, checked on its descriptor: sem32 in $XDG_RUNTIME_DIR,
// sem32 in /run/user/<uid>, .sem32 in $HOME, and sem32-<uid> itself in the temporary directory
// ($TMPDIR, else /tmp). A place that another user owns, or may write, is never used, so no other
// user can stop the creation; when there is none, kErrorNoPrivateDirectory.
ReturnCode DosCreateEventSem(const char* name, EventSemaphore* sem);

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

// ---------------------------------------------------------------------------------------------
// Stops (os_signals.cpp)

// Makes SIGTERM, SIGINT and SIGHUP ask the program to stop instead of ending it: the first of
// them is noted, and the program ends its run at a point of its own choosing (DosStopSignal); a
// second one of any of them ends the process at once, as if none had been caught, unless it is
// the first one delivered again (the same signal from the same sender within 0.1 s). A signal that
// was ignored when the program started (nohup) stays ignored. SIGIO and the others are left as
// they are. Returns 0, or the code of a handler that could not be set.
ReturnCode DosCatchStopSignals();

// The signal that asked the program to stop, or 0 while none did. Any thread may ask; a load.
int DosStopSignal();

// The name of a stop signal ("SIGTERM", "SIGINT", "SIGHUP"), or "signal" for another number.
const char* DosSignalName(int signal);
