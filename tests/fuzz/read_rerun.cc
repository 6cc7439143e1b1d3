// An earlier report of any shape must be taken or refused with a message, never crash, throw
// or hang; a refused report leaves nothing to act on, and a taken one only names stacks of the
// configuration.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "model/stack.h"
#include "report/rerun.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static const stratoweft::model::Stacks stacks = [] {
    stratoweft::model::Stacks out;
    for (const char* name : {"net", "app", "web"}) {
      stratoweft::model::Stack s;
      s.Name = name;
      s.Path = name;
      out.push_back(s);
    }
    return out;
  }();
  const stratoweft::report::Rerun rerun = stratoweft::report::ReadRerun(
      text, {.Shown = "r.json", .Command = "apply", .Action = "apply", .Target = "prod"}, stacks);
  if (!rerun.Errors.empty()) {
    for (const auto& e : rerun.Errors) {
      if (e.Message().empty()) std::abort();
    }
    if (!rerun.Again.empty() || !rerun.Succeeded.empty()) std::abort();
    return 0;
  }
  auto known = [&](const std::string& name) {
    for (const auto& s : stacks) {
      if (s.Name == name) return true;
    }
    return false;
  };
  for (const auto& [name, why] : rerun.Again) {
    if (!known(name) || why.empty() || rerun.Succeeded.count(name) != 0) std::abort();
  }
  for (const auto& [name, from] : rerun.Succeeded) {
    if (!known(name)) std::abort();
  }
  return 0;
}
