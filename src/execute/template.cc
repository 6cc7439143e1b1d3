/*
 * Turns a Template into a Prepared child process. Ready builds the writer list of each stream,
 * opens the log and output files, and gives the child our environment merged with Env. RunInDocker
 * rewrites a copy into a docker run command whose -e pairs carry Env, and clears Env so the docker
 * client itself gets our unchanged environment. MergeEnvironment keeps the order in which names
 * first appear and lets a later entry replace an earlier one of the same name.
 */
#include "execute/template.h"

#include <unistd.h>

#include <string_view>
#include <unordered_map>

extern char** environ;

namespace stratoweft::execute {

namespace {

// An entry without '=' is its own key, so "FOO" and "FOO=1" share the key FOO.
std::string_view EnvKey(std::string_view entry) {
  size_t eq = entry.find('=');
  return eq == std::string_view::npos ? entry : entry.substr(0, eq);
}

}  // namespace

std::vector<std::string> Environ() {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.emplace_back(*e);
  return env;
}

std::vector<std::string> MergeEnvironment(const std::vector<std::string>& base,
                                          const std::vector<std::string>& extra) {
  std::vector<std::string> merged;
  merged.reserve(base.size() + extra.size());
  std::unordered_map<std::string_view, size_t> index;
  index.reserve(base.size() + extra.size());
  auto add = [&](const std::string& entry) {
    // Example: base {A=1, B=2} and extra {A=3} give {A=3, B=2}, because A keeps index 0 and only
    // its text is replaced.
    auto [it, inserted] = index.try_emplace(EnvKey(entry), merged.size());
    if (inserted) {
      merged.push_back(entry);
    } else {
      merged[it->second] = entry;
    }
  };
  // The keys are views into `base` and `extra`, which outlive the index.
  for (const std::string& entry : base) add(entry);
  for (const std::string& entry : extra) add(entry);
  return merged;
}

Result<Prepared> Template::Ready() const { return Ready(nullptr); }

Result<Prepared> Template::Ready(std::shared_ptr<output::Writer> watch) const {
  Prepared p;
  p.buffer = std::make_shared<Buffer>();
  Process::Writers out;
  Process::Writers err;
  // With Sensitive, standard output reaches only OutFile, while standard error still goes to the
  // buffer, watch and log.
  if (!Sensitive) {
    if (SeparateStdout) {
      p.stdout_buffer = std::make_shared<Buffer>();
      out.push_back(p.stdout_buffer);
    } else {
      out.push_back(p.buffer);
    }
    if (watch) out.push_back(watch);
  }
  // Standard error gets its writers in the same order as standard output (buffer, watch, log
  // file). So without SeparateStdout, Sensitive or OutFile both lists match, and Process gives the
  // two streams one pipe.
  err.push_back(p.buffer);
  if (watch) err.push_back(std::move(watch));

  if (!LogFile.empty()) {
    auto [file, create_err] = File::Create(LogFile);
    if (create_err) return {{}, Errorf("cannot create log file {}: {}", LogFile, create_err)};
    p.log_file = std::move(file);
    err.push_back(p.log_file);
    if (!Sensitive) out.push_back(p.log_file);
  }
  if (!OutFile.empty()) {
    auto [file, create_err] = File::Create(OutFile);
    if (create_err) {
      // The log file opened above is closed here before the error is returned.
      if (p.log_file) (void)p.log_file->Close();
      return {{}, Errorf("cannot create output file {}: {}", OutFile, create_err)};
    }
    p.out_file = std::move(file);
    out.push_back(p.out_file);
  }

  // Environ is read now, so later changes to our environment do not reach this Process.
  p.cmd = std::make_shared<Process>(Command, Arguments, Dir, MergeEnvironment(Environ(), Env),
                                    std::move(out), std::move(err));
  return {std::move(p), {}};
}

Template Template::RunInDocker(std::string_view name, std::string_view image, std::string_view home,
                               const std::vector<std::string>& mounts) const {
  Template t = *this;
  t.Command = "docker";
  // Env is emptied on the copy so docker runs with our plain environment; its entries travel as -e
  // pairs below.
  t.Env.clear();
  std::vector<std::string>& a = t.Arguments;
  a.clear();
  a.reserve(Arguments.size() + 2 * (mounts.size() + Env.size()) + 16);
  a.insert(a.end(), {"run", "--rm", "-w", Dir});
  for (const std::string& mount : mounts) {
    a.push_back("-v");
    a.push_back(fmt::format("{}:{}", mount, mount));
  }
  a.push_back("-v");
  a.push_back(fmt::format("{}:{}", home, home));
  for (const std::string& entry : Env) {
    a.push_back("-e");
    a.push_back(entry);
  }
  a.push_back("-e");
  a.push_back(fmt::format("HOME={}", home));
  if (!name.empty()) {
    a.push_back("--name");
    a.push_back(std::string(name));
  }
  // The numeric ids of this process's user always exist on Linux, so the files the container
  // writes into the mounted tree belong to the user who ran us.
  a.push_back("--user");
  a.push_back(fmt::format("{}:{}", ::getuid(), ::getgid()));
  a.push_back("--entrypoint");
  // This is the original program, since only the copy's Command became "docker".
  a.push_back(Command);
  a.push_back(std::string(image));
  // The original arguments follow the image, so the entrypoint receives them unchanged.
  a.insert(a.end(), Arguments.begin(), Arguments.end());
  return t;
}

}  // namespace stratoweft::execute
