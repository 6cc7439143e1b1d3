#pragma once

#include <string>
#include <vector>

#include "execute/template.h"

// What a run would do, written out instead of done: the stacks in the order the run starts them
// and every command each one would start, as the pipelines build them.
namespace stratoweft::pipeline {

// One command a run would start.
struct Planned {
  // What the command is for: "plan", "run", "init", "before hook lint", ...
  std::string Label;
  execute::Template Template;

  friend bool operator==(const Planned&, const Planned&) = default;
};

struct PlannedStack {
  std::string Name;
  std::string Path;
  // The round in which the run can start the stack: 0 when it waits for nothing.
  int Level = 0;
  // Why the selection took it ("selected-by-name", "dependency", ...).
  std::vector<std::string> Reasons;
  // In the order the stack's job starts them, when each succeeds at its first try.
  std::vector<Planned> Commands;
};

struct DryRun {
  // What follows "Dry run: " on the first line.
  std::string Headline;
  // In the order the run starts them.
  std::vector<PlannedStack> Stacks;
  // Lines after the stacks: stacks without a job, image pulls, files written before the run.
  std::vector<std::string> Notes;
};

// The plan as plain text: the headline, one "level N  name  path  reasons" line per stack with
// its commands under it, each with its command line, directory, environment and the files it
// would write, then the notes. Sensitive values are masked as the log header masks them.
std::string sprintDryRun(const DryRun& plan);

// The program and its arguments as one line a POSIX shell reads back into the same words: an
// argument that holds anything but letters, digits and _@%+=:,./- goes in single quotes. A
// container's "-e" values are masked first, as in the log header.
std::string sprintCommandLine(const execute::Template& t);

}  // namespace stratoweft::pipeline
