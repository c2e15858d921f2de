// zub, the duplicate checker of the file base.
#include "common/support/console.h"
#include "zub/run.h"

int main(int argc, char** argv) {
  // Before any file is opened: a closed standard stream must not hand its descriptor to one.
  ConsoleOpenStandardStreams();
  return RunZub(argc, argv);
}
