// Operating-system services under the platform's own names, written over POSIX. Every service
// returns a 16-bit code, 0 for success; the codes are listed below. The layer knows nothing of
// what its callers do with the files, and its callers reach POSIX only through it.
#pragma once

#include <cstdint>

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
