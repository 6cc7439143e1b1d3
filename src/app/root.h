#pragma once

namespace stratoweft::app {

// The process entry: parses the command line, runs the chosen command's flow and returns the
// process's exit status.
int Main(int argc, char** argv);

}  // namespace stratoweft::app
