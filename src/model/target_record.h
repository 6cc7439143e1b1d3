#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

// Which target a stack's generated files and its terraform backend were last made for. Both
// depend on the target, and a plan or apply for one target over the files or the backend of
// another acts on the wrong environment without a word; the record lets the action commands
// refuse that instead.
//
// The record is one small text file per stack, inside the stack's ".terraform" folder: terraform
// owns that folder, it is local to the checkout and users keep it out of version control
// already. One line per entry, "generate <target>" and "init <target>", the target with "\"
// written "\\" and a line feed written "\n". A missing file, or a missing line, records nothing.
namespace stratoweft::model {

inline constexpr std::string_view kTargetRecordFile = ".terraform/stratoweft-target";

struct TargetRecord {
  // The target the generated files were last written for.
  std::optional<std::string> Generated;
  // The target the last successful terraform init configured the backend for.
  std::optional<std::string> Initialized;

  friend bool operator==(const TargetRecord&, const TargetRecord&) = default;
};

// The record of the stack in `stack_dir`; empty when there is none.
Result<TargetRecord> ReadTargetRecord(const std::string& stack_dir);

// Sets one entry of the record in `stack_dir` and keeps the other. An empty `target` removes the
// entry: files generated, or a backend initialised, without a target belong to no target. The
// ".terraform" folder is created when an entry is to be kept and it is missing; a record left
// without entries is removed. Safe to call from several threads at once.
Error RecordGenerated(const std::string& stack_dir, const std::string& target);
Error RecordInitialized(const std::string& stack_dir, const std::string& target);

// The record's text, and back; exposed for tests.
std::string FormatTargetRecord(const TargetRecord& record);
TargetRecord ParseTargetRecord(std::string_view text);

}  // namespace stratoweft::model
