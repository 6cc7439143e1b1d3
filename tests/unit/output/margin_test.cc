/*
 * Margin copies a reader to a writer and puts a padded, faint label and a bar in front of every
 * line, and these tests check its output. Labels come from MarginCycle, which is the given labels
 * followed by one blank entry, all padded to the widest label in bytes. The last colour sequence
 * of a line that is not the reset is re-emitted after the next line's margin, and a final reset
 * closes the output while such a colour is still active. Lines longer than the limit are cut into
 * pieces that never split a UTF-8 character or an escape sequence. Every case also runs with small
 * reads, to show the result does not depend on read sizes.
 */
#include "output/margin.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test_io.h"

namespace stratoweft::output {
namespace {

using testing::ChunkedReader;
using testing::FailingWriter;
using testing::ScopedNoColor;

using testing::kGreen;
using testing::kReset;

// Faint is SGR 2; SGR 22 returns to normal intensity without touching the colour.
std::string Faint(const std::string& s) { return "\x1b[2m" + s + "\x1b[22m"; }
// A margin line without a carried colour.
std::string Plain(const std::string& label, const std::string& text) {
  return Faint(label) + " │ " + text + "\n";
}
// A margin line that carries `colour` across the margin.
std::string Carried(const std::string& colour, const std::string& label, const std::string& text) {
  // The leading reset keeps the carried colour off the label, and the colour is reapplied only
  // after the bar.
  return kReset + Faint(label) + " │ " + colour + text + "\n";
}

// An empty chunk list lets each read fill whatever buffer Margin offers.
std::string RunMargin(const std::string& in, const std::vector<std::string>& labels,
                      std::vector<std::size_t> chunks = {}) {
  ChunkedReader r(in, std::move(chunks));
  StringWriter w;
  Margin(w, r, labels);
  return w.str();
}

struct MarginCase {
  const char* name;
  std::vector<std::string> labels;
  std::string in;
  std::string want;
};

// Unsets NO_COLOR for each case so labels are faint, and restores it afterwards.
class MarginTest : public ::testing::TestWithParam<MarginCase> {
  ScopedNoColor colour_{nullptr};
};

// The reads of 1, 2 and 5 bytes repeat, so lines, CR LF pairs and sequences are all split across
// reads.
TEST_P(MarginTest, Renders) {
  const MarginCase& c = GetParam();
  EXPECT_EQ(RunMargin(c.in, c.labels), c.want);
  // Reads of any size give the same result.
  EXPECT_EQ(RunMargin(c.in, c.labels, {1, 2, 5}), c.want);
}

const std::vector<std::string> kNetApp = {"network", "app"};

// labels_cycle: the cycle is network, app and a blank entry, all padded to 7 bytes, so five lines
// get network, app, blank, network, app. The last line is given a line feed even when the input
// lacks one. A carriage return just before a line feed or at the very end is dropped, but one
// inside a line stays. A colour is carried only when the line's last style sequence is not the
// reset: SGR 39 and the bare ESC [ m both leave a carry, the bare form because it does not count
// as a style sequence at all. A reset on a later line ends the carry for the lines after it, so no
// closing reset is written.
INSTANTIATE_TEST_SUITE_P(
    Cases, MarginTest,
    ::testing::Values(
        MarginCase{"labels_cycle_with_one_blank", kNetApp, "a\nb\nc\nd\ne\n",
                   Plain("network", "a") + Plain("app    ", "b") + Plain("       ", "c") +
                       Plain("network", "d") + Plain("app    ", "e")},
        MarginCase{"empty_label_list", {}, "x\ny\n", Plain("", "x") + Plain("", "y")},
        MarginCase{"empty_input", kNetApp, "", ""},
        MarginCase{"one_empty_line", {"a"}, "\n", Plain("a", "")},
        MarginCase{"last_line_without_line_feed", {"a"}, "x\ny", Plain("a", "x") + Plain(" ", "y")},
        MarginCase{"carriage_return_before_line_feed_dropped",
                   {"a"},
                   "x\r\ny\r",
                   Plain("a", "x") + Plain(" ", "y")},
        MarginCase{"inner_carriage_return_kept", {"a"}, "x\ry\n", Plain("a", "x\ry")},
        // Multi-byte labels: the width counts bytes ("üü" is four), the padding characters.
        MarginCase{"multi_byte_label",
                   {"ab", "üü"},
                   "1\n2\n3\n",
                   Plain("ab  ", "1") + Plain("üü  ", "2") + Plain("    ", "3")},
        MarginCase{"colour_carried_to_next_line",
                   {"s"},
                   "one\ntwo\nthree " + kGreen + "\nfour\n",
                   Plain("s", "one") + Plain(" ", "two") + Plain("s", "three " + kGreen) +
                       Carried(kGreen, " ", "four") + kReset},
        MarginCase{"colour_carried_over_several_lines",
                   {"s"},
                   kGreen + "a\nb\nc\n",
                   Plain("s", kGreen + "a") + Carried(kGreen, " ", "b") +
                       Carried(kGreen, "s", "c") + kReset},
        MarginCase{"reset_in_same_line_ends_carry",
                   {"s"},
                   kGreen + "ok" + kReset + "\nnext\n",
                   Plain("s", kGreen + "ok" + kReset) + Plain(" ", "next")},
        MarginCase{"reset_on_a_later_line",
                   {"s"},
                   kGreen + "a\n" + kReset + "b\nc\n",
                   Plain("s", kGreen + "a") + Carried(kGreen, " ", kReset + "b") + Plain("s", "c")},
        MarginCase{"default_colour_is_not_the_reset",
                   {"s"},
                   "a\x1b[39m\nb\n",
                   Plain("s", "a\x1b[39m") + Carried("\x1b[39m", " ", "b") + kReset},
        MarginCase{"bare_esc_m_is_not_a_reset",
                   {"s"},
                   kGreen + "a\x1b[m\nb\n",
                   Plain("s", kGreen + "a\x1b[m") + Carried(kGreen, " ", "b") + kReset},
        MarginCase{"line_without_sequence_keeps_carry",
                   {"s"},
                   "\x1b[1;31ma\nb\nc",
                   Plain("s", "\x1b[1;31ma") + Carried("\x1b[1;31m", " ", "b") +
                       Carried("\x1b[1;31m", "s", "c") + kReset}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Even an empty label list yields a one-entry cycle, holding a faint empty label.
TEST(MarginCycleTest, EveryEntryIsPaddedAndFaint) {
  ScopedNoColor colour(nullptr);
  EXPECT_THAT(MarginCycle({"network", "app"}),
              ::testing::ElementsAre(Faint("network"), Faint("app    "), Faint("       ")));
  EXPECT_THAT(MarginCycle({}), ::testing::ElementsAre(Faint("")));
}

// Without colour the labels are bare, and the blank entry is still padded to the label width: "xy"
// then two spaces.
TEST(MarginNoColourTest, NoColorLeavesBareLabels) {
  ScopedNoColor off("1");
  EXPECT_EQ(RunMargin("a\nb\n", {"xy"}), "xy │ a\n   │ b\n");
}

class MarginLongLineTest : public ::testing::Test {
  ScopedNoColor colour_{nullptr};

 protected:
  // The line length limit as these tests expect Margin to apply it.
  static constexpr std::size_t kMax = 64 * 1024;
};

// A line of exactly the limit stays whole, whether it ends in CR LF or at end of input, so the CR
// LF does not count against the limit.
TEST_F(MarginLongLineTest, LineOfExactlyTheLimitIsWhole) {
  const std::string line(kMax, 'x');
  EXPECT_EQ(RunMargin(line + "\r\nend\n", {"s"}), Plain("s", line) + Plain(" ", "end"));
  EXPECT_EQ(RunMargin(line, {"s"}), Plain("s", line));
}

// 2*kMax bytes plus "tail" give pieces of kMax, kMax and 4 bytes, labelled s, blank, s. "end" then
// continues the cycle with the blank entry.
TEST_F(MarginLongLineTest, LongerLineContinuesInPiecesAndTheCopyGoesOn) {
  const std::string line = std::string(2 * kMax, 'x') + "tail";
  EXPECT_EQ(RunMargin(line + "\nend\n", {"s"}, {1000}), Plain("s", std::string(kMax, 'x')) +
                                                            Plain(" ", std::string(kMax, 'x')) +
                                                            Plain("s", "tail") + Plain(" ", "end"));
}

// "é" is two bytes starting at kMax-1, so it would end past the limit. The first piece therefore
// holds kMax-1 bytes.
TEST_F(MarginLongLineTest, PiecesDoNotSplitCharactersOrSequences) {
  // "é" straddles the limit: the first piece stops before it.
  const std::string utf8 = std::string(kMax - 1, 'x') + "é" + "z\n";
  EXPECT_EQ(RunMargin(utf8, {"s"}), Plain("s", std::string(kMax - 1, 'x')) + Plain(" ", "éz"));
  // A colour sequence straddles the limit: it moves whole to the next piece and is carried on.
  const std::string sgr = std::string(kMax - 3, 'x') + kGreen + "z\nw\n";
  EXPECT_EQ(RunMargin(sgr, {"s"}), Plain("s", std::string(kMax - 3, 'x')) +
                                       Plain(" ", kGreen + "z") + Carried(kGreen, "s", "w") +
                                       kReset);
}

// 10*kMax+7 bytes give ten full pieces and a 7-byte tail, so there are 11 line feeds and no 'y' is
// lost.
TEST_F(MarginLongLineTest, HugeLineNeverBuffersMoreThanTheLimit) {
  const std::string line(10 * kMax + 7, 'y');
  const std::string out = RunMargin(line + "\n", {"s"});
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 11);
  EXPECT_EQ(std::count(out.begin(), out.end(), 'y'), static_cast<long>(line.size()));
}

// The unterminated "partial" after the last line feed is not printed once the read fails, but the
// closing reset still follows because green was being carried.
TEST(MarginFailureTest, ReadFailureEndsTheCopyWithTheClosingReset) {
  ScopedNoColor colour(nullptr);
  ChunkedReader r(kGreen + "a\nb\npartial", {4}, Error::New("read failed"));
  StringWriter w;
  Margin(w, r, {"s"});
  EXPECT_EQ(w.str(), Plain("s", kGreen + "a") + Carried(kGreen, " ", "b") + kReset);
}

// The writer accepts nothing from this 200000-byte line, and Margin returns normally without
// surfacing the failure.
TEST(MarginFailureTest, WriteFailuresAreIgnored) {
  ChunkedReader r(std::string(200000, 'z') + "\n", {});
  FailingWriter w(10);
  Margin(w, r, {"s"});
  EXPECT_EQ(w.str(), "");
}

}  // namespace
}  // namespace stratoweft::output
