// The host program. Until the window and the transports are built it only tells who it is.
#include <cstdio>

#include "host/version.h"

int main() {
  std::printf("%s %s\n", HALVO_PROGRAM_NAME, HALVO_VERSION);
  return 0;
}
