#include "app/root.h"

#include <cstdio>

namespace stratoweft::app {

int Main(int, char**) {
  std::fputs("stratoweft: not available yet\n", stderr);
  return 1;
}

}  // namespace stratoweft::app
