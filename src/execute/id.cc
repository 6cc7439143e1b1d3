#include "execute/id.h"

#include <time.h>

namespace stratoweft::execute {

namespace {

const std::string& StartTime() {
  static const std::string id = std::to_string(static_cast<long long>(::time(nullptr)));
  return id;
}

// Taken while the program starts, so the id is its start time even when first asked for later.
[[maybe_unused]] const std::string& start_time = StartTime();

}  // namespace

const std::string& ID() { return StartTime(); }

}  // namespace stratoweft::execute
