/*
 * Checks how build metadata becomes text. VersionText adds version, commit and time only when each
 * is non-empty, and always ends with modified=. BuildInfoFrom sets modified only for the exact
 * string true. versionString equals VersionText over version() and buildInfo().
 */
#include "app/build_info.h"

#include <gtest/gtest.h>

namespace stratoweft::app {
namespace {

TEST(VersionTextTest, JoinsThePartsThatArePresent) {
  const struct {
    const char* version;
    BuildInfo info;
    const char* want;
  } cases[] = {
      {"v0.33.2",
       {"4b7b6a7c", "2026-12-15T11:50:56Z", false},
       "version=v0.33.2 commit=4b7b6a7c time=2026-12-15T11:50:56Z modified=false"},
      {"v0.33.2",
       {"abc", "2026-01-01T00:00:00Z", true},
       "version=v0.33.2 commit=abc time=2026-01-01T00:00:00Z modified=true"},
      {"v0.33.2", {}, "version=v0.33.2 modified=false"},
      {"", {"abc", "", false}, "commit=abc modified=false"},
      {"", {"", "2026-01-01T00:00:00Z", false}, "time=2026-01-01T00:00:00Z modified=false"},
      {"", {}, "modified=false"},
  };
  for (const auto& c : cases) EXPECT_EQ(VersionText(c.version, c.info), c.want);
}

TEST(BuildInfoFromTest, ModifiedOnlyForExactlyTrue) {
  EXPECT_TRUE(BuildInfoFrom("r", "t", "true").modified);
  // Other capitalisations, a trailing space and other truthy spellings such as 1 all leave
  // modified false.
  for (const char* other : {"", "false", "TRUE", "1", "true "}) {
    EXPECT_FALSE(BuildInfoFrom("r", "t", other).modified) << other;
  }
  const BuildInfo info = BuildInfoFrom("rev", "2026-01-01T00:00:00Z", "false");
  EXPECT_EQ(info.revision, "rev");
  EXPECT_EQ(info.time, "2026-01-01T00:00:00Z");
}

TEST(VersionStringTest, StartsWithTheReleaseAndCarriesTheBuildRecord) {
  EXPECT_EQ(version(), "v0.33.2");
  const std::string text = versionString();
  EXPECT_EQ(text, VersionText(version(), buildInfo()));
  // rfind from position 0 can only match at the start, so this is a prefix test; the trailing
  // space requires more fields to follow the version.
  EXPECT_EQ(text.rfind("version=v0.33.2 ", 0), 0u) << text;
  const BuildInfo info = buildInfo();
  // The build time may be empty, so only a time that is present has to end in Z.
  if (!info.time.empty()) {
    EXPECT_EQ(info.time.back(), 'Z') << info.time;
  }
}

}  // namespace
}  // namespace stratoweft::app
