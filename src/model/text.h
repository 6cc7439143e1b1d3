#pragma once

#include <string>
#include <string_view>

namespace stratoweft::model {

// Surrounding white space removed, as Go's strings.TrimSpace does for ASCII space characters.
// Targets, names and images given with spaces around them mean the same as without.
std::string TrimSpace(std::string_view text);

}  // namespace stratoweft::model
