#pragma once

#include <memory>
#include <string>
#include <vector>

#include "console/event.h"

namespace stratoweft::console {

// One hand-over of the console stream to the printing code.
struct Update {
  // The lines to print: one per event, or the checkpoint or summary line.
  std::vector<std::string> Messages;
  // The events reported (none for checkpoints and the summary).
  console::Events Events;
  // Captured output to print beside Margin, the same text as its event's; absent (nullptr) for
  // most updates.
  std::shared_ptr<const std::string> Output;
  std::vector<std::string> Margin;
  // True for checkpoint lines and the closing summary.
  bool Checkpoint = false;
};

}  // namespace stratoweft::console
