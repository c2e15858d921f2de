// zub, the duplicate checker of the file base.
#include "common/os/system.h"
#include "common/support/console.h"
#include "zub/run.h"

int main(int argc, char** argv) {
  // Before any file is opened: a closed standard stream must not hand its descriptor to one.
  ConsoleOpenStandardStreams();
  // A run holds a directory per area: as many descriptors as it may have. Where the limit stays
  // as it was, the run holds fewer of them at a time.
  DosRaiseDescriptorLimit();
  return RunZub(argc, argv);
}
