#pragma once

#include <string_view>

namespace stratoweft::model {

// A JSON Schema of stratoweft.yml for editors. It declares draft 2020-12 but uses only keywords
// that mean the same in draft-07, which is what YAML language servers validate against today.
// It flags what the reader would silently ignore, such as a misspelt key.
std::string_view ConfigSchema();

}  // namespace stratoweft::model
