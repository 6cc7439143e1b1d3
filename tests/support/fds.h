#pragma once

#include <dirent.h>

namespace stratoweft::testing {

// The number of descriptors this process has open, for checks that nothing leaked.
inline int CountOpenFds() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] != '.') ++n;
  }
  closedir(d);
  return n - 1;  // the directory stream itself
}

}  // namespace stratoweft::testing
