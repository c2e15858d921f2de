// zub, the duplicate checker of the file base.
#include "zub/phases.h"

int main(int argc, char** argv) {
  return RunZub(argc, argv);
}
