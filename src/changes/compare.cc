/*
 * Renders every stack of two configurations for one target and reduces each to a View of the
 * fields that change a run. It then reports, for each stack name, which of those fields differ,
 * and which names were added or removed. Render builds a name-keyed map and takes Tags from
 * config.Stacks by the same index, so the rendered stacks must come in config.Stacks' order.
 * CompareMaps turns keyed fields into one reason per differing key.
 */
#include "changes/compare.h"

#include <set>

#include "templating/render.h"

namespace stratoweft::changes {
namespace {

// Hooks are grouped by hook name and hold only the hooks that match this stack, the target and the
// action.
struct View {
  templating::Stack Rendered;
  model::StringSet Tags;
  std::vector<std::string> VariablePaths;
  std::map<std::string, std::vector<model::Hook>> Hooks;
};

std::map<std::string, View> Render(const model::Config& config, const std::string& target,
                                   const std::string& action) {
  const templating::Stacks rendered =
      templating::RenderStacks(config.Stacks, config.Variables, config.Hooks, config.Backend,
                               config.Default, config.TargetAttributes(target));
  std::map<std::string, View> views;
  for (std::size_t i = 0; i < rendered.size(); ++i) {
    View view;
    view.Rendered = rendered[i];
    view.Tags = config.Stacks[i].Tags;
    view.VariablePaths =
        model::VariablePaths(rendered[i].Variables, rendered[i].Stack, rendered[i].Attributes);
    for (const model::Hook& hook : rendered[i].Hooks) {
      if (!hook.MatchStack(rendered[i].Stack.Name) || !hook.MatchTarget(target)) continue;
      // An empty action keeps the hooks of every action.
      if (!action.empty() && !hook.MatchAction(action)) continue;
      view.Hooks[hook.Name].push_back(hook);
    }
    // The first stack of a name is the one a run uses.
    views.emplace(rendered[i].Stack.Name, std::move(view));
  }
  return views;
}

// Walks the sorted union of both maps' keys, so a key present on one side only counts as changed.
// For example, attributes {region: a} against {region: b, zone: c} give "config:attributes.region"
// and then "config:attributes.zone". An empty key gives the bare prefix.
template <typename Map>
void CompareMaps(const Map& base, const Map& head, const std::string& prefix,
                 std::vector<std::string>& reasons) {
  std::set<std::string> keys;
  for (const auto& [key, value] : base) keys.insert(key);
  for (const auto& [key, value] : head) keys.insert(key);
  for (const std::string& key : keys) {
    auto b = base.find(key);
    auto h = head.find(key);
    if (b == base.end() || h == head.end() || !(b->second == h->second)) {
      reasons.push_back(key.empty() ? prefix : prefix + "." + key);
    }
  }
}

}  // namespace

StackDifference CompareConfigs(const model::Config& base, const model::Config& head,
                               const std::string& target, const std::string& action) {
  const std::map<std::string, View> before = Render(base, target, action);
  const std::map<std::string, View> after = Render(head, target, action);
  StackDifference out;
  // The reasons are pushed in a fixed order, and map iteration sorts the stack names.
  for (const auto& [name, now] : after) {
    auto it = before.find(name);
    if (it == before.end()) {
      out.Changed[name].push_back("config:added");
      continue;
    }
    const View& was = it->second;
    std::vector<std::string> reasons;
    if (was.Rendered.Stack.Path != now.Rendered.Stack.Path) reasons.push_back("config:path");
    if (was.Tags.Map() != now.Tags.Map()) reasons.push_back("config:tags");
    if (was.Rendered.Stack.Disabled != now.Rendered.Stack.Disabled) {
      reasons.push_back("config:disabled");
    }
    CompareMaps(was.Rendered.Attributes, now.Rendered.Attributes, "config:attributes", reasons);
    CompareMaps(was.Rendered.Backend, now.Rendered.Backend, "config:backend", reasons);
    if (was.VariablePaths != now.VariablePaths) reasons.push_back("config:variables");
    CompareMaps(was.Hooks, now.Hooks, "config:hooks", reasons);
    // Image belongs to the whole configuration, so a change to it is a reason for every stack
    // present in both.
    if (base.Image != head.Image) reasons.push_back("config:image");
    // Stacks with no reasons get no entry.
    if (!reasons.empty()) out.Changed[name] = std::move(reasons);
  }
  // Names repeated in base.Stacks are reported once, in the order they first appear.
  std::set<std::string> seen;
  for (const model::Stack& stack : base.Stacks) {
    if (!after.contains(stack.Name) && seen.insert(stack.Name).second) {
      out.Removed.push_back(stack.Name);
    }
  }
  return out;
}

}  // namespace stratoweft::changes
