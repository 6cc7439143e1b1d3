// Configuration text of any shape must decode or fail with a message, never crash, hang or
// run out of memory; a decoded configuration must also survive building its dependency graph.
#include "model/read_config.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "model/config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto [config, err] = stratoweft::model::ParseConfig(text, "stratoweft.yml", ".");
  if (err) {
    if (err.Message().empty()) std::abort();
    return 0;
  }
  for (const auto& stack : config.Stacks) {
    // Paths come back joined and cleaned, so at least "." is left.
    if (stack.Path.empty()) std::abort();
  }
  auto [graph, graph_err] = config.Graph();
  if (!graph_err && graph == nullptr) std::abort();
  return 0;
}
