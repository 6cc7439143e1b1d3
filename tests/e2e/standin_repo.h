#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "fixtures/bin/standin_journal.h"
#include "support/temp_dir.h"

namespace stratoweft::e2e {

// A repository in a temporary folder: stratoweft.yml, one stack folder per entry with a
// one-resource main.tf and its stand-in knobs, and a journal of what the stand-ins did.
class StandinRepo {
 public:
  // `stacks`: stack folder -> the content of its .standin (empty: none).
  StandinRepo(const std::string& config, const std::map<std::string, std::string>& stacks);

  const std::filesystem::path& path() const { return dir_.path(); }
  std::filesystem::path journal() const { return dir_.path() / "journal.txt"; }

  // Options to run the program here: stand-ins first on PATH, the journal, no colour, and no
  // BUILD_URL from the test's own environment.
  RunOptions Options(std::vector<std::string> args) const;

  std::vector<standin::Record> Journal() const;
  // Start records, of one program ("terraform", "docker") or of every one.
  std::vector<standin::Record> Starts(const std::string& prog = "") const;
  // The stand-ins started in the folder of `stack`.
  std::vector<standin::Record> StartsIn(const std::string& stack) const;
  // The log files of the run, by name with the execution id replaced by ID.
  std::map<std::string, std::string> Logs() const;

 protected:
  testing::TempDir dir_;
};

}  // namespace stratoweft::e2e
