#pragma once

#include <cstdio>
#include <string>

namespace stratoweft::testing {

struct Shell {
  int status = -1;
  std::string out;
};

// Runs a command line through /bin/sh and captures its standard output.
inline Shell RunShell(const std::string& command) {
  Shell shell;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return shell;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) shell.out.append(buffer, n);
  shell.status = ::pclose(pipe);
  return shell;
}

inline bool HasProgram(const std::string& name) {
  return RunShell("command -v " + name + " >/dev/null 2>&1").status == 0;
}

}  // namespace stratoweft::testing
