#include "model/config.h"

#include "dag/builder.h"
#include "dag/graph.h"

namespace stratoweft::model {

model::Attributes Config::TargetAttributes(std::string_view name) const {
  for (const Target& target : Targets) {
    if (target.Name == name) return target.Attributes.Copy();
  }
  return {};
}

Result<std::shared_ptr<const dag::Graph<std::string>>> Config::Graph() const {
  dag::Builder<std::string> builder;
  for (const Stack& stack : Stacks) builder.AddVertex(stack.Name);
  for (const Dependency& dependency : Dependencies) {
    for (const std::string& needed : dependency.Needs) {
      // An edge to itself is refused by the builder; that error is the answer.
      if (Error err = builder.AddEdge(needed, dependency.Stack)) return {nullptr, err};
    }
  }
  return builder.Resolve();
}

}  // namespace stratoweft::model
