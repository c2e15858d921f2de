// The return code of a failed call's errno.
#include <cerrno>

#include "common/os/os.h"
#include "common/os/os_internal.h"

ReturnCode ErrnoToCode(int err) {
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
    default:
      return kErrorGenFailure;
  }
}
