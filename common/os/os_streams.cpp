// The standard streams: opened on /dev/null where closed, and written to.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/os/codes.h"
#include "common/os/os_internal.h"
#include "common/os/os_syscalls.h"
#include "common/os/streams.h"

unsigned DosOpenStandardStreams() {
  unsigned closed = 0;
  for (int fd = 0; fd <= 2; ++fd) {
    struct stat st;
    if (Sys.fstat(fd, &st) == 0 || errno != EBADF) continue;
    closed |= 1u << fd;
    // The lowest free descriptor is this one: those below it are open by now.
    int opened = Sys.open("/dev/null", O_RDWR, 0);
    if (opened >= 0 && opened != fd) Sys.close(opened);
  }
  return closed;
}

bool DosIsTerminal(int stream) {
  return Sys.isatty(stream) == 1;
}

ReturnCode DosWriteStream(int stream, const void* buffer, size_t count) {
  const char* bytes = static_cast<const char*>(buffer);
  while (count > 0) {
    const ssize_t put = Sys.write(stream, bytes, count);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return ErrnoToCode(errno);
    if (put == 0) return kErrorWriteFault;
    bytes += put;
    count -= static_cast<size_t>(put);
  }
  return kNoError;
}
