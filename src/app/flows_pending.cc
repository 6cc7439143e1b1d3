// Stand-ins for the flows that are not written yet. Each reports that its command is not
// available and fails, so that no command can look successful without having done its work.
// A flow's real implementation replaces its stand-in here.
#include <fmt/format.h>

#include "app/flows.h"

namespace stratoweft::app {
namespace {

int NotAvailable(const char* command, std::FILE* err) {
  fmt::print(err, "{} is not available yet\n", command);
  return 1;
}

}  // namespace

int runWrapper(const runInput&, std::FILE*, std::FILE* err, sync::Context) {
  return NotAvailable("run", err);
}

int initWrapper(const initInput&, std::FILE*, std::FILE* err, sync::Context) {
  return NotAvailable("init", err);
}

}  // namespace stratoweft::app
