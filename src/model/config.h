#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "model/attributes.h"
#include "model/dependency.h"
#include "model/hook.h"
#include "model/stack.h"
#include "model/string_set.h"
#include "model/target.h"
#include "model/variable.h"

namespace stratoweft::dag {
template <typename V>
class Graph;
}  // namespace stratoweft::dag

namespace stratoweft::model {

// The whole of "stratoweft.yml". Read once at start and only read afterwards.
struct Config {
  // Attributes every stack has unless the target or the stack name overrides them.
  model::Attributes Default;
  model::Stacks Stacks;
  // Names of attributes every target must define once Default is merged in.
  std::vector<std::string> Attributes;
  model::Targets Targets;
  model::Variables Variables;
  model::Dependencies Dependencies;
  model::Hooks Hooks;
  // Backend settings, rendered per stack and handed to terraform init.
  model::Attributes Backend;
  // Container image in which Terraform runs when a run uses a container.
  std::string Image;
  // Per stack name, globs of further files (relative to the working directory) whose change
  // counts as a change of the stack for --changed-since. Only stacks that list some are here.
  std::map<std::string, StringSet> Watch;

  // A copy of the attributes of the first target called `name`; empty when there is none.
  // Defaults are not merged in.
  model::Attributes TargetAttributes(std::string_view name) const;

  // The stack dependency graph: every stack (disabled ones too) and every name the
  // dependencies mention is a vertex, with an edge from each needed stack to the stack that
  // needs it. Fails on a self-loop or a cycle. Each call builds a new graph.
  Result<std::shared_ptr<const dag::Graph<std::string>>> Graph() const;

  friend bool operator==(const Config&, const Config&) = default;
};

}  // namespace stratoweft::model
