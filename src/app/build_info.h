#pragma once

#include <string>
#include <string_view>

namespace stratoweft::app {

// The version-control record the build carries; empty texts and false when it has none.
struct BuildInfo {
  std::string revision;
  std::string time;
  bool modified = false;
};

// The release version built in ("v0.33.2"); may be empty.
std::string_view version();

BuildInfo buildInfo();

// "version=<v> commit=<rev> time=<t> modified=<bool>", leaving out empty parts; modified is
// always present.
std::string versionString();

// The composition itself, for any version and record.
std::string VersionText(std::string_view version, const BuildInfo& info);

// The record from the build's settings: "vcs.modified" counts only when it is exactly "true".
BuildInfo BuildInfoFrom(std::string_view revision, std::string_view time,
                        std::string_view modified);

}  // namespace stratoweft::app
