/*
 * Builds the command descriptions for Terraform tries and hooks: program, arguments, working
 * directory, environment, optional log and output files, and an optional container wrapper. The
 * two argument helpers feed terraformTemplate, which picks flags by the action's name. Both
 * template builders join the stack's path to the working directory. When an image applies, each
 * builder replaces its template with the RunInDocker form, using the same root. Container and log
 * names embed execute::ID(), the action and the stack's name.
 */
#include "pipeline/terraform/exec_template.h"

#include <fmt/format.h>

#include <algorithm>

#include "execute/id.h"
#include "model/paths.h"
#include "model/text.h"

namespace stratoweft::tf {

// An empty path gives just {"plan", "-input=false"}; "tf.plan" gives {"plan", "-input=false",
// "-out", "tf.plan"}, with the flag and its value as separate arguments.
std::vector<std::string> planArguments(std::string_view path) {
  std::vector<std::string> args = {"plan", "-input=false"};
  if (!path.empty()) {
    args.emplace_back("-out");
    args.emplace_back(path);
  }
  return args;
}

std::vector<std::string> applyArguments(std::string_view path) {
  std::vector<std::string> args = {"apply", "-input=false", "-auto-approve"};
  // The plan file, when given, is the last argument, so Terraform applies that saved plan instead
  // of planning again.
  if (!path.empty()) args.emplace_back(path);
  return args;
}

execute::Template terraformTemplate(const Input& in, const templating::Stack& stack, int attempt) {
  const std::string root = workingDirectory();
  const std::string& action = in.Action.name();
  const std::string& name = stack.Stack.Name;

  execute::Template t;
  t.Command = "terraform";
  t.Dir = model::JoinPath(root, stack.Stack.Path);
  if (action == "plan") {
    t.Arguments = planArguments(in.PlanFile);
    // Drift alone also adds -detailed-exitcode, so a drift plan always carries both flags, in this
    // order.
    if (in.DetailedExitcode || in.Drift) t.Arguments.emplace_back("-detailed-exitcode");
    if (in.Drift) t.Arguments.emplace_back("-refresh-only");
  } else if (action == "apply") {
    t.Arguments = applyArguments(in.PlanFile);
  } else if (action == "destroy") {
    t.Arguments = {"destroy", "-input=false", "-auto-approve"};
  } else {
    // Any other action name becomes the only argument, with no -input=false or other flags added.
    t.Arguments = {action};
  }
  // Kept in byte order of the names, which logs and container arguments show as they are.
  t.Env = {
      fmt::format("STRATOWEFT_ACTION={}", action),
      fmt::format("STRATOWEFT_EXEC_ID={}", execute::ID()),
      fmt::format("STRATOWEFT_STACK={}", name),
      fmt::format("STRATOWEFT_TRY={}", attempt),
      "TF_IN_AUTOMATION=stratoweft",
  };
  // The whole NAME=value strings are compared, but no name here is a prefix of another, so the
  // values never decide the order.
  std::sort(t.Env.begin(), t.Env.end());
  if (in.Artefacts) {
    // For example, plan of stack "net" on try 2 gives "stratoweft--<id>--plan--net--2.txt"; the
    // try number keeps each try's log separate.
    t.LogFile = fmt::format("stratoweft--{}--{}--{}--{}.txt", execute::ID(), action, name, attempt);
  }
  if (const std::string image = terraformImage(in.Image, stack); !image.empty()) {
    std::string container = fmt::format("{}_{}_{}", execute::ID(), action, name);
    t = t.RunInDocker(container, image, root, {});
  }
  return t;
}

execute::Template hookTemplate(const Input& in, const model::Hook& hook,
                               const templating::Stack& stack, std::string_view phase) {
  const std::string root = workingDirectory();
  const std::string& name = stack.Stack.Name;

  execute::Template t;
  // An empty Run list leaves Command empty and Arguments unset; otherwise the first element is the
  // program and the rest are its arguments.
  if (!hook.Run.empty()) {
    t.Command = hook.Run.front();
    t.Arguments.assign(hook.Run.begin() + 1, hook.Run.end());
  }
  t.Dir = model::JoinPath(root, stack.Stack.Path);
  t.Env = {
      fmt::format("STRATOWEFT_EXEC_ID={}", execute::ID()),
      fmt::format("STRATOWEFT_ACTION={}", in.Action.name()),
      fmt::format("STRATOWEFT_STACK={}", name),
      fmt::format("STRATOWEFT_HOOK={}", phase),
  };
  // The hook's entries follow the four standard ones and are not sorted, unlike the Terraform
  // environment.
  t.Env.insert(t.Env.end(), hook.Environment.begin(), hook.Environment.end());
  t.Sensitive = hook.Sensitive;
  // The hook's own entries may carry secrets; ours are what a reader of the log needs.
  if (hook.Sensitive) t.Masked.assign(hook.Environment.begin(), hook.Environment.end());
  if (in.Artefacts) {
    t.LogFile = fmt::format("stratoweft--{}--{}--{}--{}--{}.txt", execute::ID(), in.Action.name(),
                            name, phase, hook.Name);
  }
  // The output path is joined to t.Dir, the stack's directory, not to the working-directory root.
  if (!hook.Output.empty()) t.OutFile = model::JoinPath(t.Dir, hook.Output);
  // A whitespace-only image counts as none, and the run's Input::Image is never consulted here.
  if (const std::string image = model::TrimSpace(hook.Image); !image.empty()) {
    std::string hook_name = hook.Name;
    // Spaces in the hook's name become underscores; other characters pass into the container name
    // unchanged.
    std::replace(hook_name.begin(), hook_name.end(), ' ', '_');
    std::string container = fmt::format("{}_{}_{}_{}", execute::ID(), hook_name, phase, name);
    t = t.RunInDocker(container, image, root, {});
  }
  return t;
}

}  // namespace stratoweft::tf
