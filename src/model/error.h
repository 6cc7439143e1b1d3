#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace stratoweft::model {

// The report of one failed phase of a command: a headline and the errors under it. The record
// carries no exit code; the command decides that.
struct Error {
  std::string Message;
  // Printed as a warning instead of an error.
  bool Warning = false;
  std::vector<stratoweft::Error> Errors;
};

}  // namespace stratoweft::model
