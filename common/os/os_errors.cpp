// The return code of a failed call's errno.
#include <cerrno>

#include "common/os/codes.h"
#include "common/os/os_internal.h"

namespace {

// Turns a failed call's errno into one of the layer's return codes, and a return code into words
// for a message. Several errnos share a code, so ErrnoToCode stores the errno beside the code as
// its cause. CauseWords looks at that cause first and falls back to the code's words when the
// cause has none. The tables keep no state, and the words are string literals, so a caller may
// hold them but must not free them.
ReturnCode CodeOf(int err) {
  switch (err) {
    case 0:
      return kNoError;
    case ENOENT:
      return kErrorFileNotFound;
    case ENOTDIR:
      return kErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    // DosOpenAt answers kErrorFileExists itself for kCreateNew; an EEXIST from an open in another
    // mode means that eight attempts in a row lost the race to create the file.
    case EEXIST:
    case ETXTBSY:
    case ELOOP:   // a link refused, or too many links on the way
    case ENXIO:   // a FIFO without a reader, a socket, a device that is not there
    case ESPIPE:  // a positioned read of a FIFO: no file
      return kErrorAccessDenied;
    case EMFILE:
    case ENFILE:
      return kErrorTooManyOpenFiles;
    case EBADF:
      return kErrorInvalidHandle;
    case ENOMEM:
      return kErrorNotEnoughMemory;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kErrorDiskFull;
    case ENAMETOOLONG:
      return kErrorFilenameExceedRange;
    case EINVAL:
      return kErrorInvalidParameter;
    case EAGAIN:
      return kErrorSharingViolation;
    // EIO ends here because only the caller knows the direction: DosRead and DosWrite turn it into
    // a read or write fault before they ask.
    default:
      return kErrorGenFailure;
  }
}

}  // namespace

// EROFS, for example, gives kErrorAccessDenied with cause EROFS: callers compare the code, while
// the message can still say "read-only file system".
ReturnCode ErrnoToCode(int err) {
  return ReturnCode(CodeOf(err), err);
}

namespace {

// The words of a cause (an errno or a refusal of the layer's own); nullptr for one without words
// of its own.
const char* CauseOnlyWords(int cause) {
  switch (cause) {
    case EACCES:
    case EPERM:
      return "permission denied";
    case EROFS:
      return "read-only file system";
    case ENOSPC:
      return "disk full";
    case EDQUOT:
      return "disk quota exceeded";
    case EFBIG:
      return "file too large";
    case ENOENT:
      return "no such file";
    case ENOTDIR:
      return "no such directory";
    case EISDIR:
      return "a directory";
    case ELOOP:
    // The layer's own causes share this switch with the errnos, so their values must differ from
    // every errno listed here.
    case kCauseLink:
      return "a link refused";
    case kCauseOtherNames:
      return "other names (hard links)";
    case ENXIO:
    case ESPIPE:
    case kCauseNoFile:
      return "not a regular file";
    case kCauseReadOnly:
      return "made read-only by its owner";
    case kCauseKept:
      return "a file of the base, or another output";
    case EEXIST:
      return "the name is taken";
    case EMFILE:
    case ENFILE:
      return "too many open files";
    case EIO:
      return "input/output error";
    case ENOMEM:
      return "out of memory";
    case ENAMETOOLONG:
      return "name too long";
    case EAGAIN:
    case ETXTBSY:
      return "in use";
    // EINVAL comes here, for example, and CauseWords then takes "invalid value" from
    // kErrorInvalidParameter.
    default:
      return nullptr;
  }
}

// The words of what the code stands for.
const char* CodeWords(ReturnCode rc) {
  switch (rc) {
    case kNoError:
      return "no error";
    case kErrorFileNotFound:
      return "no such file";
    case kErrorPathNotFound:
      return "no such directory";
    case kErrorTooManyOpenFiles:
      return "too many open files";
    case kErrorAccessDenied:
      return "access denied";
    case kErrorInvalidHandle:
      return "not open";
    case kErrorNotEnoughMemory:
      return "out of memory";
    case kErrorInvalidData:
      return "unusable contents";
    case kErrorInvalidDrive:
      return "a drive the drive map lacks";
    case kErrorWriteFault:
      return "write error";
    case kErrorReadFault:
      return "read error";
    case kErrorSharingViolation:
      return "in use";
    case kErrorSharingBufferExceeded:
      return "no share locks on this file system";
    case kErrorHandleEof:
      return "ends too soon";
    case kErrorFileExists:
      return "the name is taken";
    case kErrorInvalidParameter:
      return "invalid value";
    case kErrorInterrupt:
      return "stopped by a signal";
    case kErrorDiskFull:
      return "disk full";
    case kErrorFilenameExceedRange:
      return "name too long";
    case kErrorNoPrivateDirectory:
      return "no directory of the user's own";
    case kErrorDuplicateName:
      return "the name is taken";
    // A code without words still gets some, so CauseWords never returns nullptr.
    default:
      return "failed";
  }
}

}  // namespace

// The cause must be asked first: a file refused for its hard links has the code
// kErrorAccessDenied, whose words alone would hide the reason.
const char* CauseWords(ReturnCode rc) {
  if (const char* words = CauseOnlyWords(rc.cause())) return words;
  return CodeWords(rc);
}
