#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace stratoweft::hcl {

// The values of attribute `name` written as a plain quoted string in each top-level block of
// type `type`, in source order: for a Terraform file, BlockStrings(text, "module", "source")
// gives the sources of its module blocks. Works on tokens alone, so a file with errors
// elsewhere still yields what it can; values with escapes or interpolations are left out,
// since no literal path can be read from them.
std::vector<std::string> BlockStrings(std::string_view source, std::string_view type,
                                      std::string_view name);

}  // namespace stratoweft::hcl
