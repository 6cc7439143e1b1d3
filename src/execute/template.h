#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "execute/process.h"
#include "execute/writer.h"

namespace stratoweft::execute {

struct Prepared;

// The description of one external command. A plain value: copied freely, never shared.
struct Template {
  std::string Command{};                 // program; a bare name is looked up on PATH
  std::vector<std::string> Arguments{};  // after the program name
  std::string Dir{};                     // working directory of the child (empty: ours)
  std::vector<std::string> Env{};        // "NAME=value" entries added to our environment
  std::string OutFile{};                 // receives standard output (empty: none)
  std::string LogFile{};                 // receives both streams (empty: none)
  bool Sensitive = false;  // standard output only to OutFile: not captured, not logged
  // Standard output is captured on its own (Prepared::stdout_buffer) instead of with standard
  // error, for a caller that hands it on untouched.
  bool SeparateStdout = false;
  // "NAME=value" entries of Env that the log shows as "NAME=***", in the environment lines and
  // as the value after "-e" in a container's command line.
  std::vector<std::string> Masked{};

  friend bool operator==(const Template&, const Template&) = default;

  // Creates the log and output files and prepares (does not start) the child process. Relative
  // file paths are resolved against our working directory, not against Dir.
  Result<Prepared> Ready() const;
  // The same, and `watch` (when not null) also sees every chunk of both streams as it arrives,
  // standard output only when it is captured at all.
  Result<Prepared> Ready(std::shared_ptr<output::Writer> watch) const;

  // The same command inside a throw-away container: "docker run --rm -w Dir -v ... -e ...
  // [--name name] [--user uid:gid] --entrypoint Command image Arguments...", run in Dir with our
  // unchanged environment (Env reaches the container only through the "-e" pairs).
  Template RunInDocker(std::string_view name, std::string_view image, std::string_view home,
                       const std::vector<std::string>& mounts) const;
};

// What Ready hands over. The caller owns all of it: it starts and waits for `cmd`, reads
// `buffer` after the process has ended, and closes the files.
struct Prepared {
  std::shared_ptr<Process> cmd;
  std::shared_ptr<Buffer> buffer;
  // Standard output alone, with SeparateStdout (`buffer` then holds standard error only); null
  // otherwise.
  std::shared_ptr<Buffer> stdout_buffer;
  std::shared_ptr<File> log_file;  // null when the template has no LogFile
  std::shared_ptr<File> out_file;  // null when the template has no OutFile
};

// `base` followed by `extra`; where a name repeats, the later entry wins and takes the place of
// the earlier one.
std::vector<std::string> MergeEnvironment(const std::vector<std::string>& base,
                                          const std::vector<std::string>& extra);

// Our own environment, as "NAME=value" entries.
std::vector<std::string> Environ();

}  // namespace stratoweft::execute
