#pragma once

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace stratoweft::changes {

// The local modules a Terraform directory uses: the sources of its module blocks that start
// with "./" or "../", followed through the modules' own module blocks. Each directory is read
// once, however many stacks share it.
class ModuleReader {
 public:
  // Paths are relative to `root`, the working directory of the run.
  explicit ModuleReader(std::string root = ".") : root_(std::move(root)) {}

  // Every local module directory `dir` uses, directly or through another, relative to the
  // working directory and cleaned; `dir` itself is not among them unless a module leads back.
  const std::set<std::string>& Modules(const std::string& dir);

 private:
  // The directories that the module blocks of the .tf files directly in `dir` name.
  const std::vector<std::string>& Direct(const std::string& dir);

  const std::string root_;
  std::map<std::string, std::vector<std::string>> direct_;
  std::map<std::string, std::set<std::string>> closure_;
};

}  // namespace stratoweft::changes
