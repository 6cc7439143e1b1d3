#pragma once

#include <string>

namespace stratoweft::execute {

// The execution id: the program's start time in whole Unix seconds, in decimal. The same for
// every execution of one program run; it names log files and containers.
const std::string& ID();

}  // namespace stratoweft::execute
