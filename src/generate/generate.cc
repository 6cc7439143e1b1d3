#include "generate/generate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <utility>

#include "model/target_record.h"
#include "generate/vars.h"
#include "model/paths.h"
#include "model/variable.h"
#include "templating/render.h"

namespace stratoweft::generate {
namespace {

std::atomic<unsigned> temp_counter{0};

// A fresh name beside `path`, so the final rename stays within one file system.
std::string TempPath(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  return dir + "." + base + "." + std::to_string(getpid()) + "." +
         std::to_string(temp_counter.fetch_add(1)) + ".tmp";
}

// Replaces the file at `path` with what `write` produces. The content goes to a temporary file
// that is renamed over `path` only once it is complete, so a failure leaves the old file (or no
// file) rather than a truncated one. New files get 0666 before the process's mask. There is no
// fsync: these files are regenerated on every run, and a flush per file made generating a large
// repository wait on the disk many times over what the work itself costs.
Error ReplaceFile(const std::string& path,
                  const std::function<Result<std::size_t>(output::Writer&)>& write) {
  // Truncating would have written through a symbolic link; renaming over it would replace the
  // link itself, so the file it points to is replaced instead.
  std::string target = path;
  struct stat link {};
  if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    if (char* resolved = ::realpath(path.c_str(), nullptr)) {
      target = resolved;
      std::free(resolved);
    }
  }
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp = TempPath(target);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) break;
  }
  if (fd < 0) return ErrnoError(fmt::format("cannot write {}", path), errno);

  Error err;
  // Truncating would have kept the permissions of an existing file; so does the replacement.
  struct stat old {};
  if (::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode) &&
      ::fchmod(fd, old.st_mode & 07777) != 0) {
    err = ErrnoError(fmt::format("cannot write {}", path), errno);
  }
  if (!err) {
    output::FdWriter writer(fd);
    if (Error write_err = write(writer).err) err = Errorf("cannot write {}: {}", path, write_err);
  }
  if (::close(fd) != 0 && !err) err = ErrnoError(fmt::format("cannot write {}", path), errno);
  if (!err && ::rename(temp.c_str(), target.c_str()) != 0) {
    err = ErrnoError(fmt::format("cannot write {}", path), errno);
  }
  if (err) ::unlink(temp.c_str());
  return err;
}

std::chrono::system_clock::time_point Now(const Clock& clock) {
  return clock ? clock() : std::chrono::system_clock::now();
}

// Reads one variable file. Only regular files are read: a pipe or a device could block the run
// or never end.
ReadVarsResult readVars(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {{}, {ErrnoError(fmt::format("cannot open {}", path), errno)}};
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    Error err = ErrnoError(fmt::format("cannot open {}", path), errno);
    ::close(fd);
    return {{}, {err}};
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return {{}, {Error::New(fmt::format("cannot read {}: not a regular file", path))}};
  }
  // Regular files ignore O_NONBLOCK; clear it anyway so reads behave the ordinary way.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  output::FdReader reader(fd);
  ReadVarsResult result = ReadVars(reader, path);
  ::close(fd);
  return result;
}

Error writeVars(const std::string& path, const TerraformVariables& variables,
                std::chrono::system_clock::time_point now) {
  if (variables.empty()) return {};
  return ReplaceFile(path, [&](output::Writer& w) { return WriteVars(w, variables, now); });
}

}  // namespace

Error writeLocals(const std::string& path, const model::Attributes& attributes,
                  std::chrono::system_clock::time_point now) {
  return ReplaceFile(path, [&](output::Writer& w) { return WriteLocals(w, attributes, now); });
}

std::vector<Error> mergeVars(const std::vector<std::string>& paths, const std::string& path,
                             std::chrono::system_clock::time_point now) {
  TerraformVariables merged;
  std::vector<Error> errors;
  for (const std::string& file : paths) {
    struct stat st {};
    // Missing files are the preflight checks' concern.
    if (::stat(file.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    ReadVarsResult read = readVars(file);
    if (!read.Errors.empty()) {
      errors.insert(errors.end(), read.Errors.begin(), read.Errors.end());
      continue;
    }
    for (auto& [name, value] : read.Variables) merged.insert_or_assign(name, std::move(value));
  }
  if (!errors.empty()) return errors;
  if (Error err = writeVars(path, merged, now)) return {err};
  return {};
}

Failures Run(const Input& input, output::Writer& out) {
  Failures failures;
  if (input.Config == nullptr) {
    failures.Locals.push_back(Error::New("no configuration given to generate"));
    return failures;
  }
  const model::Config& config = *input.Config;
  templating::Stacks stacks =
      templating::RenderStacks(config.Stacks.Enabled(), config.Variables, {}, {}, config.Default,
                               config.TargetAttributes(input.Target));
  for (const templating::Stack& stack : stacks) {
    // The line is informational; a closed output must not keep the files from being written.
    (void)out.Write(stack.Attributes.Hash() + "\n");
    const std::size_t failed = failures.Locals.size() + failures.Variables.size();
    if (input.Locals) {
      if (Error err = writeLocals(model::JoinPath(stack.Stack.Path, kLocalsFile), stack.Attributes,
                                  Now(input.Now))) {
        failures.Locals.push_back(err);
      }
    }
    if (input.Variables) {
      std::vector<Error> errors =
          mergeVars(model::VariablePaths(stack.Variables, stack.Stack, stack.Attributes),
                    model::JoinPath(stack.Stack.Path, kVariablesFile), Now(input.Now));
      failures.Variables.insert(failures.Variables.end(), errors.begin(), errors.end());
    }
    if (input.Locals && input.Variables) {
      // Files that were not all written belong to no target; the record must not claim one.
      const bool written = failures.Locals.size() + failures.Variables.size() == failed;
      if (Error err = model::RecordGenerated(stack.Stack.Path, written ? input.Target : "")) {
        failures.Locals.push_back(
            Errorf("cannot record the target of {} stack: {}", stack.Stack.Name, err));
      }
    }
  }
  return failures;
}

}  // namespace stratoweft::generate
