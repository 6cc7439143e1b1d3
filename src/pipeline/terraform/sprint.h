#pragma once

#include <string>
#include <string_view>

#include "console/event.h"
#include "console/update.h"
#include "model/stack.h"
#include "pipeline/render.h"

namespace stratoweft::tf {

using pipeline::EventRefs;
using pipeline::State;
using pipeline::SystemWallClock;
using pipeline::Time;
using pipeline::WallClock;

// One row of the status table.
struct StackStatus {
  std::string glyph;
  std::string status;
  std::string before;
  std::string after;
  friend bool operator==(const StackStatus&, const StackStatus&) = default;
};

// The hooks column of one phase.
struct HooksStatus {
  std::string text;
  bool finished = false;
  bool failure = false;
  friend bool operator==(const HooksStatus&, const HooksStatus&) = default;
};

// The text of one console update: its output beside its margin, a time-stamped bold line per
// message, an empty line, and the status table when `verbose` is set or the update is a
// checkpoint (only checkpoint tables list disabled stacks).
std::string sprintUpdate(const State& state, const console::Update& update,
                         const model::Stacks& stacks, bool verbose, bool christmas, long tries,
                         const WallClock& clock = SystemWallClock());

// One row per stack (disabled ones only with `show_disabled`), the name column at least 30 wide
// and as wide as the longest name of `stacks`, then an empty line.
std::string sprintTable(const State& state, const model::Stacks& stacks, bool christmas,
                        bool show_disabled, long tries, Time now);

// Glyph, status and the two hook columns of one stack from its events.
StackStatus sprintStack(const EventRefs& events, bool christmas, bool disabled, long tries,
                        Time now);

// The column of one phase's hook events ("before" or "after").
HooksStatus sprintHooks(const EventRefs& events, std::string_view phase, Time now);

// Per stack, in order, the last "Plan: ", "Apply complete! " or "No changes. " line of every
// Terraform event's output, behind the name padded to 30.
std::string sprintResources(const State& state, const model::Stacks& stacks);

}  // namespace stratoweft::tf
