#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "execute/template.h"
#include "model/action.h"
#include "model/config.h"
#include "output/stream.h"
#include "sync/context.h"

// Pulls every container image a run may need, one after another, before any stack is touched.
namespace stratoweft::pull {

struct Input {
  model::Action Action;
  // The selected stacks, in run order.
  model::Stacks Stacks;
  const model::Config* Config = nullptr;
  // The target whose attributes render the images; empty: none.
  std::string Target;
};

// Pulls each distinct image once with "docker pull", showing Docker's output on `out`. Returns
// one error per image that could not be pulled; stops before the next image once `ctx` is
// cancelled (a pull already running finishes and its result counts).
std::vector<Error> Run(const Input& in, output::Writer& out, const sync::Context& ctx);

// The distinct images (trimmed, non-empty) that the run will start, rendered for each enabled
// selected stack and the target: the configuration's image, which runs terraform, and the
// image of every hook that runs for the stack, the action and the target. Sorted, so that the
// pull order is stable from run to run.
std::vector<std::string> uniqueImages(const Input& in);

// "docker pull <image>", run in our directory with our environment.
execute::Template pullTemplate(const std::string& image);

// "HH:MM:SS > <bold command line>\n\n", the header printed before each pull.
std::string sprintHeader(const std::string& time_of_day, const std::string& command_line);

}  // namespace stratoweft::pull
