/* The floor of a garno run: the least work of a replace done in one process. Reads the file
 * given as the first argument in large blocks, turns the flags word 0x0041 of each 64-byte
 * record into 0x0071 (the stride from record 0), writes the converted copy to the second
 * argument, syncs it, renames it over the first and syncs the directory. Nothing else: no
 * console lines, no checks, no locks. Prints nothing; exits 1 on any failure. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { kBlock = 256 * 1024 };

static int Fail(const char* what) {
  perror(what);
  return 1;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fputs("usage: garno_floor FILES.DAT FILES.NEW\n", stderr);
    return 1;
  }
  int in = open(argv[1], O_RDONLY | O_CLOEXEC);
  if (in < 0) return Fail("open input");
  int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) return Fail("open copy");
  unsigned char* block = malloc(kBlock);
  if (!block) return Fail("malloc");
  size_t stride = 0, held = 0;
  for (;;) {
    ssize_t got = read(in, block + held, kBlock - held);
    if (got < 0) return Fail("read");
    held += (size_t)got;
    if (stride == 0 && held >= 14) stride = block[13] ? block[13] : 64;
    size_t whole = stride ? held - held % stride : 0;
    for (size_t at = 0; at + 16 <= whole; at += stride)
      if (block[at + 14] == 0x41 && block[at + 15] == 0x00) block[at + 14] = 0x71;
    if (got == 0) whole = held; /* the bytes after the last whole record go along */
    if (whole > 0 && write(out, block, whole) != (ssize_t)whole) return Fail("write");
    memmove(block, block + whole, held - whole);
    held -= whole;
    if (got == 0) break;
  }
  if (fsync(out) != 0) return Fail("fsync");
  if (close(out) != 0) return Fail("close");
  if (rename(argv[2], argv[1]) != 0) return Fail("rename");
  int dir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0 || fsync(dir) != 0) return Fail("fsync directory");
  close(dir);
  close(in);
  free(block);
  return 0;
}
