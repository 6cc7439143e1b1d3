#include "app/build_info.h"

// Defined in the file that the build rewrites whenever the git state changes, so that only
// that one small file is compiled again after a commit.
namespace stratoweft::app::build_record {
extern const std::string_view kVersion;
extern const std::string_view kRevision;
extern const std::string_view kTime;
extern const std::string_view kModified;
}  // namespace stratoweft::app::build_record

namespace stratoweft::app {

std::string_view version() { return build_record::kVersion; }

BuildInfo BuildInfoFrom(std::string_view revision, std::string_view time,
                        std::string_view modified) {
  return {std::string(revision), std::string(time), modified == "true"};
}

BuildInfo buildInfo() {
  return BuildInfoFrom(build_record::kRevision, build_record::kTime, build_record::kModified);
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
