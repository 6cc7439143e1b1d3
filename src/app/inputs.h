#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// The input record of each subcommand: its flags and positional arguments as the user gave them.
// The parser fills one record per process; each flow receives its own copy.
namespace stratoweft::app {

using Duration = std::chrono::nanoseconds;
using Strings = std::vector<std::string>;

struct applyInput {
  Strings Arguments{};
  bool Artefacts = false;
  Duration Checkpoints{};
  std::int64_t Concurrency = 0;
  bool DryRun = false;
  bool Dependencies = false;
  bool File = false;
  bool Ordered = false;
  std::int64_t MarkdownLimit = 65000;
  Strings Reports{};
  std::int64_t Retries = 0;
  bool Reverse = false;
  Strings Stacks{};
  Strings StackAnyTags{};
  Strings StackAllTags{};
  bool Verbose = false;

  std::string ChangedSince{};
  bool ChangedUncommitted = true;
  bool Dependants = false;
  // A JSON report of an earlier run: only what failed, was aborted or never started in it runs.
  std::string RerunFailed{};
  // auto, plain or live: how progress is shown (see --progress).
  std::string Progress = "auto";

  friend bool operator==(const applyInput&, const applyInput&) = default;
};

struct planInput {
  Strings Arguments{};
  bool Artefacts = false;
  Duration Checkpoints{};
  std::int64_t Concurrency = 0;
  bool DryRun = false;
  bool Dependencies = false;
  bool File = false;
  bool IgnoreFailures = false;
  bool Ordered = false;
  std::int64_t MarkdownLimit = 65000;
  Strings Reports{};
  std::int64_t Retries = 0;
  bool Reverse = false;
  Strings Stacks{};
  Strings StackAnyTags{};
  Strings StackAllTags{};
  bool Verbose = false;

  std::string ChangedSince{};
  bool ChangedUncommitted = true;
  bool Dependants = false;
  // A JSON report of an earlier run: only what failed, was aborted or never started in it runs.
  std::string RerunFailed{};
  // auto, plain or live: how progress is shown (see --progress).
  std::string Progress = "auto";
  // terraform's -detailed-exitcode: a plan with changes succeeds and the run ends with 7.
  bool DetailedExitcode = false;
  // The same with -refresh-only: changes made outside terraform.
  bool Drift = false;

  friend bool operator==(const planInput&, const planInput&) = default;
};

struct destroyInput {
  Strings Arguments{};
  bool Artefacts = false;
  Duration Checkpoints{};
  std::int64_t Concurrency = 0;
  bool DryRun = false;
  bool Dependencies = false;
  bool Ordered = false;
  std::int64_t MarkdownLimit = 65000;
  Strings Reports{};
  std::int64_t Retries = 0;
  Strings Stacks{};
  Strings StackAnyTags{};
  Strings StackAllTags{};
  bool Verbose = false;

  std::string ChangedSince{};
  bool ChangedUncommitted = true;
  bool Dependants = false;
  // A JSON report of an earlier run: only what failed, was aborted or never started in it runs.
  std::string RerunFailed{};
  // auto, plain or live: how progress is shown (see --progress).
  std::string Progress = "auto";

  friend bool operator==(const destroyInput&, const destroyInput&) = default;
};

struct runInput {
  Strings Arguments{};
  bool Artefacts = false;
  Duration Checkpoints{};
  std::int64_t Concurrency = 0;
  bool DryRun = false;
  bool Dependencies = false;
  bool IgnoreFailures = false;
  std::string Image{};
  bool Ordered = false;
  bool Reverse = false;
  std::int64_t MarkdownLimit = 65000;
  Strings Reports{};
  Strings Stacks{};
  Strings StackAnyTags{};
  Strings StackAllTags{};
  std::string Target{};
  bool Verbose = false;

  std::string ChangedSince{};
  bool ChangedUncommitted = true;
  bool Dependants = false;
  // A JSON report of an earlier run: only what failed, was aborted or never started in it runs.
  std::string RerunFailed{};
  // auto, plain or live: how progress is shown (see --progress).
  std::string Progress = "auto";
  bool Quiet = false;
  bool Raw = false;

  friend bool operator==(const runInput&, const runInput&) = default;
};

struct validateInput {
  bool Artefacts = false;
  std::int64_t Concurrency = 0;
  bool DryRun = false;
  bool Dependencies = false;
  bool IgnoreFailures = false;
  std::int64_t MarkdownLimit = 65000;
  Strings Reports{};
  Strings Stacks{};
  Strings StackAnyTags{};
  Strings StackAllTags{};
  std::string Target{};

  std::string ChangedSince{};
  bool ChangedUncommitted = true;
  bool Dependants = false;
  // A JSON report of an earlier run: only what failed, was aborted or never started in it runs.
  std::string RerunFailed{};
  // auto, plain or live: how progress is shown (see --progress).
  std::string Progress = "auto";

  friend bool operator==(const validateInput&, const validateInput&) = default;
};

struct initInput {
  bool Generate = false;
  bool Artefacts = false;
  std::int64_t Concurrency = 0;
  bool DryRun = false;
  std::int64_t MarkdownLimit = 65000;
  Strings Reports{};
  Strings Stacks{};
  Strings StackAnyTags{};
  Strings StackAllTags{};
  std::string Target{};

  std::string ChangedSince{};
  bool ChangedUncommitted = true;
  bool Dependants = false;
  // A JSON report of an earlier run: only what failed, was aborted or never started in it runs.
  std::string RerunFailed{};

  friend bool operator==(const initInput&, const initInput&) = default;
};

struct graphInput {
  bool Dependencies = false;
  std::string Direction{};
  std::string Format{};
  bool Reverse = false;
  Strings Stacks{};
  Strings StackAnyTags{};
  Strings StackAllTags{};
  std::string Target{};

  std::string ChangedSince{};
  bool ChangedUncommitted = true;
  bool Dependants = false;
  // A JSON report of an earlier run: only what failed, was aborted or never started in it runs.
  std::string RerunFailed{};

  friend bool operator==(const graphInput&, const graphInput&) = default;
};

struct generateInput {
  std::string Target{};

  friend bool operator==(const generateInput&, const generateInput&) = default;
};

}  // namespace stratoweft::app
