/*
 * Checks console::Duration, which writes a span as zero-padded minutes and seconds into a format
 * string. Seconds are truncated (59.9 s gives "00m 59s"), minutes never roll into hours (100 h
 * gives "6000m") and negative spans show as zero. Only the first "%s" is filled, "%%" gives "%",
 * and a lone trailing "%" is kept as it stands.
 */
#include "console/duration.h"

#include <gtest/gtest.h>

namespace stratoweft::console {
namespace {

using namespace std::chrono_literals;

struct DurationCase {
  std::chrono::nanoseconds span;
  const char* format;
  const char* want;
};

class DurationTest : public ::testing::TestWithParam<DurationCase> {};

TEST_P(DurationTest, Formats) {
  EXPECT_EQ(Duration(GetParam().span, GetParam().format), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DurationTest,
    ::testing::Values(
        DurationCase{0s, "%s", "00m 00s"}, DurationCase{75s, "%s", "01m 15s"},
        DurationCase{59900ms, "%s", "00m 59s"}, DurationCase{1h + 2min + 5s, "%s", "62m 05s"},
        DurationCase{61min + 500ms, "%s", "61m 00s"}, DurationCase{1999999999ns, "%s", "00m 01s"},
        DurationCase{100h, "%s", "6000m 00s"}, DurationCase{-5s, "%s", "00m 00s"},
        DurationCase{90s, "started %s ago", "started 01m 30s ago"},
        DurationCase{90s, "Checkpoint at %s", "Checkpoint at 01m 30s"},
        DurationCase{90s, "100%% after %s", "100% after 01m 30s"},
        DurationCase{90s, "no verb", "no verb"}, DurationCase{90s, "%s and %s", "01m 30s and %s"},
        DurationCase{90s, "trailing %", "trailing %"}));

}  // namespace
}  // namespace stratoweft::console
