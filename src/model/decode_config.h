#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "model/config.h"
#include "model/yaml_tree.h"

namespace stratoweft::model {

struct Decoded {
  Config config;
  // "line L, column C: message" for every value of the wrong form; the config is unusable when
  // there is any.
  std::vector<std::string> errors;
  // Decoding gave up once the list grew too long to read.
  bool truncated = false;
};

// Reads the configuration records out of a parsed document. Unknown keys are ignored; stack
// paths are left as written.
Decoded DecodeConfig(const yaml::Tree& tree);

// Whether DecodeConfig looks at the value of this key of the root mapping (merge keys included);
// the reader need not keep the values of the others.
bool ReadsRootKey(std::string_view key);

}  // namespace stratoweft::model
