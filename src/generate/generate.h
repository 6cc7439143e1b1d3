#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "model/attributes.h"
#include "model/config.h"
#include "output/stream.h"

namespace stratoweft::generate {

inline constexpr std::string_view kLocalsFile = "stratoweft.tf";
inline constexpr std::string_view kVariablesFile = "stratoweft.auto.tfvars";

using Clock = std::function<std::chrono::system_clock::time_point()>;

struct Input {
  const model::Config* Config = nullptr;
  // The chosen target's name; empty for none.
  std::string Target;
  // Not read by the generation.
  model::Attributes Attributes;
  // Write "stratoweft.tf" into every enabled stack.
  bool Locals = false;
  // Write "stratoweft.auto.tfvars" into every enabled stack that has variable files.
  bool Variables = false;
  // The time stamped into the file headers; the system clock when empty.
  Clock Now;
};

struct Failures {
  std::vector<Error> Locals;
  std::vector<Error> Variables;
};

// Writes the generated files of every enabled stack of the configuration (the command line's
// stack selection does not apply) and prints each stack's attribute line to `out`. One stack's
// failures never stop the others.
Failures Run(const Input& input, output::Writer& out);

// Helpers of Run, exposed for tests.
//
// Replaces the locals file at `path`.
Error writeLocals(const std::string& path, const model::Attributes& attributes,
                  std::chrono::system_clock::time_point now);
// Merges the variable files at `paths` (later files win; missing ones and directories are
// skipped) into the file at `path`. Nothing is written when any file fails, nor when no variable
// is left, so an existing file stays as it was.
std::vector<Error> mergeVars(const std::vector<std::string>& paths, const std::string& path,
                             std::chrono::system_clock::time_point now);

}  // namespace stratoweft::generate
