// garno: makes every record of one files.dat whose flags word is exactly 0x0041 limit-free
// (0x0071), reports each record on the console and puts the rewritten copy in the file's place.
#include "common/support/console.h"
#include "garno/garno_run.h"

int main(int argc, char** argv) {
  // Before any file is opened: a closed standard stream must not hand its descriptor to one.
  ConsoleOpenStandardStreams();
  return RunGarno(argc, argv);
}
