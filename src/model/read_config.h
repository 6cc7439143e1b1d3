#pragma once

#include <string_view>

#include "base/error.h"
#include "model/config.h"

namespace stratoweft::model {

// The name of the configuration file in the directory a command runs in.
inline constexpr std::string_view kConfigFile = "stratoweft.yml";

// Reads "stratoweft.yml" in `dir` (the working directory is "."). Only the first YAML document
// counts; unknown keys are ignored. Stack paths come back joined with `dir` and cleaned. Any
// failure (open, read, syntax, a value of the wrong form, a repeated key where keys must be
// unique) yields an error naming the file and, for content problems, the line and column; no
// partial Config is returned.
Result<Config> ReadConfig(std::string_view dir);

// Decodes configuration text as ReadConfig does, without touching the file system. `name`
// prefixes the messages; stack paths are joined with `dir`.
Result<Config> ParseConfig(std::string_view text, std::string_view name, std::string_view dir);

}  // namespace stratoweft::model
