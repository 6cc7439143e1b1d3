#include "app/build_info.h"

#include "app/build_info.inc"

namespace stratoweft::app {

std::string_view version() { return STRATOWEFT_VERSION_TEXT; }

BuildInfo BuildInfoFrom(std::string_view revision, std::string_view time,
                        std::string_view modified) {
  return {std::string(revision), std::string(time), modified == "true"};
}

BuildInfo buildInfo() {
  return BuildInfoFrom(STRATOWEFT_VCS_REVISION, STRATOWEFT_VCS_TIME, STRATOWEFT_VCS_MODIFIED);
}

std::string VersionText(std::string_view version_text, const BuildInfo& info) {
  std::string text;
  const auto append = [&text](std::string_view part) {
    if (!text.empty()) text.push_back(' ');
    text.append(part);
  };
  if (!version_text.empty()) append("version=" + std::string(version_text));
  if (!info.revision.empty()) append("commit=" + info.revision);
  if (!info.time.empty()) append("time=" + info.time);
  append(info.modified ? "modified=true" : "modified=false");
  return text;
}

std::string versionString() { return VersionText(version(), buildInfo()); }

}  // namespace stratoweft::app
