#pragma once

#include <string>
#include <string_view>

#include "app/command_tree.h"

namespace stratoweft::app {

// The manual page stratoweft(1) in man(7) markup. Commands, flags, kinds, defaults and help
// texts come from `tree`, the same records that --help prints, so the page cannot list a flag
// the program lacks or miss one it has. `date` (YYYY-MM-DD, may be empty) and `version` go into
// the page's title line.
std::string ManualPage(const CommandTree& tree, std::string_view version, std::string_view date);

// `text` as roff body text: backslashes, hyphens and quotes escaped, and a leading dot or
// apostrophe made harmless, so that no input can turn into a request.
std::string RoffText(std::string_view text);

}  // namespace stratoweft::app
