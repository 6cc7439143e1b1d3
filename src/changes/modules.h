#pragma once

#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sync/context.h"
#include "sync/thread.h"

namespace stratoweft::changes {

// Whether `text` can hold a module block whose source starts with "./" or "../": it must name
// a module block, a source attribute and a path that starts so. Most Terraform files hold none,
// and scanning them for tokens is the bulk of the reading.
bool MayUseLocalModule(std::string_view text);

// The directories that the local module blocks of the .tf files directly in `dir` name,
// relative to the working directory `root` and cleaned, in file and source order. Reads only
// the file system, so several threads may call it at once.
std::vector<std::string> DirectModules(const std::string& root, const std::string& dir);

// The local modules a Terraform directory uses: the sources of its module blocks that start
// with "./" or "../", followed through the modules' own module blocks. Each directory is read
// once, however many stacks share it.
class ModuleReader {
 public:
  // Paths are relative to `root`, the working directory of the run.
  explicit ModuleReader(std::string root = ".") : root_(std::move(root)) {}

  // Takes what DirectModules(root, dir) gave, read elsewhere, so that `dir` is not read again.
  void Learn(const std::string& dir, std::vector<std::string> direct);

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

// DirectModules of many directories on worker threads, begun at once so that the reading
// overlaps whatever the caller does meanwhile (git walking the work tree). With few directories
// everything is read in Finish, on the calling thread.
class ModuleScan {
 public:
  // Starts reading `dirs` (relative to `root`) under `ctx`, on at most `max_workers` threads.
  ModuleScan(std::string root, std::vector<std::string> dirs, const sync::Context& ctx,
             std::size_t max_workers = DefaultWorkers());
  ModuleScan(const ModuleScan&) = delete;
  ModuleScan& operator=(const ModuleScan&) = delete;
  // Abandons what is left and waits for the workers.
  ~ModuleScan();

  // The workers started, for tests: none when there are too few directories to share out.
  std::size_t Workers() const { return workers_.size(); }

  // Waits for the workers, reads what they have not reached on the calling thread too, and
  // teaches `reader` every directory. False, with `reader` untaught, when `ctx` was cancelled
  // before all was read. Call once.
  bool Finish(ModuleReader& reader);

  // The number of processors, at most four: the reading is quick, and git runs meanwhile.
  static std::size_t DefaultWorkers();

 private:
  // Reads directories until none are left or the context is cancelled.
  void Work();

  const std::string root_;
  const std::vector<std::string> dirs_;
  const sync::Context ctx_;
  // One slot per directory, each written by the thread that claimed it through next_.
  std::vector<std::vector<std::string>> found_;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> abandoned_{false};
  std::vector<sync::Thread> workers_;
};

}  // namespace stratoweft::changes
