#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "console/event.h"
#include "pipeline/terraform/pipeline.h"
#include "support/journal.h"
#include "support/stacks.h"
#include "support/temp_dir.h"

// Shared by the terraform pipeline tests: a working directory per test, the stand-ins on PATH,
// the stand-ins' journal, and event helpers.
namespace stratoweft::tf::testing {

using stratoweft::testing::MakeStack;
using stratoweft::testing::TempDir;

using stratoweft::testing::AwaitJournal;
using stratoweft::testing::CountStarts;
using stratoweft::testing::ReadJournal;
using stratoweft::testing::Record;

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

// What an event says of how its command ended: its type and the exit status it carries.
struct Ending {
  console::EventType type;
  std::optional<int> exit_code;
  friend bool operator==(const Ending&, const Ending&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Ending& e) {
    os << static_cast<int>(e.type) << " exit ";
    return e.exit_code ? os << *e.exit_code : os << "none";
  }
};

inline std::vector<Ending> Endings(const console::Events& events) {
  std::vector<Ending> out;
  for (const console::Event& e : events) out.push_back({e.Type, e.ExitCode});
  return out;
}

}  // namespace stratoweft::tf::testing
