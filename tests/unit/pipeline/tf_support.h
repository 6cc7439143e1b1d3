#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "console/event.h"
#include "pipeline/terraform/pipeline.h"
#include "support/temp_dir.h"

// Shared by the terraform pipeline tests: a working directory per test, the stand-ins on PATH,
// the stand-ins' journal, and event helpers.
namespace stratoweft::tf::testing {

using stratoweft::testing::TempDir;

// One record of the stand-ins' journal.
struct Record {
  std::string kind;  // start, signal, exit
  std::string prog;  // terraform, docker
  int pid = 0;
  std::string cwd;
  std::vector<std::string> args;
  std::vector<std::string> env;
  std::vector<std::string> other;  // "signal SIGINT", "exit 1"
};

inline std::vector<Record> ReadJournal(const std::filesystem::path& path) {
  std::vector<Record> out;
  std::istringstream in(TempDir::Read(path));
  std::string line;
  Record r;
  bool open = false;
  while (std::getline(in, line)) {
    auto value = [&](std::string_view key) { return line.substr(key.size() + 1); };
    if (line.rfind("record ", 0) == 0) {
      r = Record{};
      r.kind = value("record");
      open = true;
    } else if (!open) {
      continue;
    } else if (line == "end") {
      out.push_back(r);
      open = false;
    } else if (line.rfind("prog ", 0) == 0) {
      r.prog = value("prog");
    } else if (line.rfind("pid ", 0) == 0) {
      r.pid = std::stoi(value("pid"));
    } else if (line.rfind("cwd ", 0) == 0) {
      r.cwd = value("cwd");
    } else if (line.rfind("arg ", 0) == 0) {
      r.args.push_back(value("arg"));
    } else if (line.rfind("env ", 0) == 0) {
      r.env.push_back(value("env"));
    } else {
      r.other.push_back(line);
    }
  }
  return out;
}

// Blocks until `done` holds for the journal's records, woken by inotify on every change of the
// journal's folder. Fails the test after a minute (a hang, not a timing assumption).
inline bool AwaitJournal(const std::filesystem::path& path,
                         const std::function<bool(const std::vector<Record>&)>& done) {
  int fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (fd < 0) return false;
  inotify_add_watch(fd, path.parent_path().c_str(), IN_MODIFY | IN_CREATE | IN_CLOSE_WRITE);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  bool ok = false;
  while (!(ok = done(ReadJournal(path))) && std::chrono::steady_clock::now() < give_up) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 1000) > 0) {
      char buf[4096];
      while (read(fd, buf, sizeof buf) > 0) {
      }
    }
  }
  close(fd);
  EXPECT_TRUE(ok) << "journal " << path << " never reached the expected state";
  return ok;
}

inline int CountStarts(const std::vector<Record>& rs, std::string_view prog,
                       std::string_view cwd_suffix) {
  int n = 0;
  for (const Record& r : rs) {
    if (r.kind == "start" && r.prog == prog && r.cwd.ends_with(cwd_suffix)) ++n;
  }
  return n;
}

// A test in its own working directory, with the stand-ins first on PATH and a fresh journal.
// Our code and the stand-ins read the environment; it is changed only here, while no thread of
// an earlier test runs any more.
class TfTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static const bool path_set = [] {
      std::string path = stratoweft::testing::FixturesBin().string();
      if (const char* old = getenv("PATH")) path += std::string(":") + old;
      setenv("PATH", path.c_str(), 1);
      return true;
    }();
    (void)path_set;
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    journal_ = dir_.path() / "journal.txt";
    setenv("STANDIN_JOURNAL", journal_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("STANDIN_JOURNAL");
    std::filesystem::current_path(old_cwd_);
  }

  // A stack folder with an empty configuration and the stand-in's knobs.
  void Stack(const std::string& path, const std::string& knobs = "") {
    dir_.Write(path + "/main.tf", "");
    dir_.Write(path + "/.standin", knobs);
  }

  TempDir dir_;
  std::filesystem::path old_cwd_;
  std::filesystem::path journal_;
};

inline model::Stack MakeStack(std::string name, bool disabled = false) {
  model::Stack s;
  s.Path = name;
  s.Name = std::move(name);
  s.Disabled = disabled;
  return s;
}

inline templating::Stack Rendered(const model::Stack& s) {
  templating::Stack r;
  r.Stack = s;
  r.Attributes = {{"stack", s.Name}};
  return r;
}

// Every event of a stream until it is closed.
inline console::Events Drain(const std::shared_ptr<sync::Channel<console::Event>>& q) {
  console::Events out;
  while (auto e = q->Receive()) out.push_back(std::move(*e));
  return out;
}

inline std::vector<console::EventType> Types(const console::Events& events) {
  std::vector<console::EventType> out;
  for (const console::Event& e : events) out.push_back(e.Type);
  return out;
}

inline std::vector<std::string> Messages(const console::Events& events) {
  std::vector<std::string> out;
  for (const console::Event& e : events) out.push_back(e.Message);
  return out;
}

}  // namespace stratoweft::tf::testing
