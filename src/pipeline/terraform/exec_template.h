#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "execute/template.h"
#include "model/hook.h"
#include "pipeline/job.h"
#include "pipeline/terraform/input.h"
#include "templating/render.h"

namespace stratoweft::tf {

// "plan", "-input=false", and "-out" with the plan file when there is one.
std::vector<std::string> planArguments(std::string_view path);
// "apply", "-input=false", "-auto-approve", and the plan file when there is one.
std::vector<std::string> applyArguments(std::string_view path);

// The command of one Terraform try (`attempt` counts from 1) in the stack's directory, with the
// five STRATOWEFT_/TF_ entries in byte order, the try's log file when artefacts are on, and
// wrapped in a container (named after the run, the action and the stack) when an image is set.
execute::Template terraformTemplate(const Input& in, const templating::Stack& stack, int attempt);

// The command of one hook in the stack's directory for the phase "before" or "after". The
// environment starts with the four standard entries, unsorted, followed by the hook's own; its
// output file is relative to the stack's directory, its log file to ours. Only the hook's own
// image applies, never the run's. A sensitive hook's own entries are masked in its log.
execute::Template hookTemplate(const Input& in, const model::Hook& hook,
                               const templating::Stack& stack, std::string_view phase);

using pipeline::terraformImage;
using pipeline::workingDirectory;

}  // namespace stratoweft::tf
