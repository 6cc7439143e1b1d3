#pragma once

#include <memory>

#include "execute/launcher.h"

namespace stratoweft::pipeline {

// The launcher of real child processes. Each command gets a waiting task that writes its log
// header before the start and, once the process has ended, the log footer; it then cleans the log
// file of escape sequences and closes the output file.
std::shared_ptr<execute::Launcher> ProcessLauncher();

}  // namespace stratoweft::pipeline
