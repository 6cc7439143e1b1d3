// GCC 12 warns about std::function inside <regex> when optimising (a known false positive).
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "output/ansi.h"

#include <gtest/gtest.h>

#include <random>
#include <regex>

#include "test_io.h"

namespace stratoweft::output {
namespace {

using testing::ChunkedReader;
using testing::FailingWriter;

// The reference patterns, byte for byte as the program's users know them.
const std::regex& MarginRegex() {
  static const std::regex re("\x1b\\[[^m]+m");
  return re;
}
const std::regex& AnsiRegex() {
  static const std::regex re("\x1b\\[([0-9][0-9;]*)*m");
  return re;
}

std::string RegexLast(const std::string& s) {
  std::string last;
  for (auto it = std::sregex_iterator(s.begin(), s.end(), MarginRegex());
       it != std::sregex_iterator(); ++it) {
    last = it->str();
  }
  return last;
}

// Texts made mostly of the bytes that matter to the two patterns.
std::string RandomText(std::mt19937& rng, std::size_t max_len, bool newlines) {
  static constexpr char kBytes[] = {'\x1b', '\x1b', '\x1b', '[', '[', '[', 'm',    'm',    '0', '1',
                                    '3',    '9',    ';',    ';', 'a', ' ', '\xc3', '\xa9', '\r'};
  std::uniform_int_distribution<std::size_t> len(0, max_len);
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kBytes - (newlines ? 0 : 1));
  std::string s(len(rng), ' ');
  for (char& c : s) {
    std::size_t i = pick(rng);
    c = i == sizeof kBytes ? '\n' : kBytes[i];
  }
  return s;
}

struct LastCase {
  const char* name;
  std::string line;
  std::string want;
};

class LastStyleSequenceTest : public ::testing::TestWithParam<LastCase> {};

TEST_P(LastStyleSequenceTest, FindsTheLastMatch) {
  EXPECT_EQ(LastStyleSequence(GetParam().line), GetParam().want);
  EXPECT_EQ(RegexLast(GetParam().line), GetParam().want) << "reference disagrees with the table";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LastStyleSequenceTest,
    ::testing::Values(LastCase{"plain", "no colour here", ""},
                      LastCase{"green", "text \x1b[32m", "\x1b[32m"},
                      LastCase{"last_of_several", "\x1b[1m a \x1b[32m b \x1b[0m c", "\x1b[0m"},
                      LastCase{"bare_reset_is_no_match", "\x1b[32m a \x1b[m", "\x1b[32m"},
                      LastCase{"default_colour", "a \x1b[39m", "\x1b[39m"},
                      LastCase{"esc_inside_a_match", "\x1b[\x1b[31m", "\x1b[\x1b[31m"},
                      LastCase{"any_bytes_before_m", "\x1b[?25lxm", "\x1b[?25lxm"},
                      LastCase{"unterminated", "\x1b[1;31", ""},
                      LastCase{"esc_at_end", "a\x1b", ""},
                      LastCase{"esc_bracket_at_end", "\x1b[32ma\x1b[", "\x1b[32m"},
                      LastCase{"bare_then_real", "\x1b[m\x1b[1m", "\x1b[1m"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(LastStyleSequenceTest, AgreesWithTheRegularExpressionOnGeneratedLines) {
  std::mt19937 rng(7);
  for (int i = 0; i < 20000; ++i) {
    const std::string s = RandomText(rng, 24, false);
    ASSERT_EQ(std::string(LastStyleSequence(s)), RegexLast(s)) << ::testing::PrintToString(s);
  }
}

struct StripCase {
  const char* name;
  std::string in;
  std::string want;
};

class StripAnsiTest : public ::testing::TestWithParam<StripCase> {};

TEST_P(StripAnsiTest, RemovesSequences) {
  const StripCase& c = GetParam();
  EXPECT_EQ(std::regex_replace(c.in, AnsiRegex(), ""), c.want) << "reference disagrees";
  EXPECT_EQ(StripAnsi(c.in), c.want);
  // The same through a stream cut into one-byte reads.
  ChunkedReader r(c.in, {1});
  StringWriter w;
  Result<std::size_t> got = StripAnsi(r, w);
  EXPECT_FALSE(got.err);
  EXPECT_EQ(w.str(), c.want);
  EXPECT_EQ(got.value, c.want.size());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StripAnsiTest,
    ::testing::Values(StripCase{"bold_red_error", "\x1b[1;31mError\x1b[0m\n", "Error\n"},
                      StripCase{"bare_reset", "a\x1b[mb\n", "ab\n"},
                      StripCase{"empty_params_semicolon_first", "\x1b[;1mx", "\x1b[;1mx"},
                      StripCase{"trailing_semicolons", "\x1b[1;;mx", "x"},
                      StripCase{"other_final_byte_kept", "\x1b[2Kx\x1b[?25l", "\x1b[2Kx\x1b[?25l"},
                      StripCase{"doubled_esc", "\x1b\x1b[0mx", "\x1bx"},
                      StripCase{"esc_bracket_esc", "\x1b[\x1b[32mx", "\x1b[x"},
                      StripCase{"no_trailing_line_feed", "a\x1b[32mb", "ab"},
                      StripCase{"unfinished_at_end", "a\x1b[12", "a\x1b[12"},
                      StripCase{"lone_esc_at_end", "a\x1b", "a\x1b"},
                      StripCase{"does_not_span_lines", "\x1b[1\nm", "\x1b[1\nm"},
                      StripCase{"empty", "", ""},
                      StripCase{"utf8_untouched", "\x1b[32m✓\x1b[0m tests\r\n", "✓ tests\r\n"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(StripAnsiStreamTest, AgreesWithTheRegularExpressionWhateverTheChunks) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<std::size_t> chunk(1, 9);
  for (int i = 0; i < 3000; ++i) {
    const std::string s = RandomText(rng, 80, true);
    const std::string want = std::regex_replace(s, AnsiRegex(), "");
    ASSERT_EQ(StripAnsi(s), want) << ::testing::PrintToString(s);
    ChunkedReader r(s, {chunk(rng), chunk(rng), chunk(rng)});
    StringWriter w;
    Result<std::size_t> got = StripAnsi(r, w);
    ASSERT_FALSE(got.err);
    ASSERT_EQ(w.str(), want) << ::testing::PrintToString(s);
  }
}

TEST(StripAnsiStreamTest, LongParameterRunAcrossManyReads) {
  const std::string params(100000, '1');
  const std::string in = "a\x1b[" + params + "mb\x1b[" + params + "xc";
  ChunkedReader r(in, {4096});
  StringWriter w;
  ASSERT_FALSE(StripAnsi(r, w).err);
  EXPECT_EQ(w.str(), "ab\x1b[" + params + "xc");
}

TEST(StripAnsiStreamTest, ReadFailureReturnsTheBytesWrittenBeforeIt) {
  ChunkedReader r("\x1b[31mred\x1b[0m\nplain\n", {64}, Error::New("input/output error"));
  StringWriter w;
  Result<std::size_t> got = StripAnsi(r, w);
  ASSERT_TRUE(got.err);
  EXPECT_EQ(got.err.Message(), "input/output error");
  EXPECT_EQ(w.str(), "red\nplain\n");
  EXPECT_EQ(got.value, w.str().size());
}

TEST(StripAnsiStreamTest, WriteFailureIsReportedWithTheCountBeforeIt) {
  // Larger than one output block, so the first block lands and the second fails.
  std::string in;
  while (in.size() < 8 * BufferedWriter::kBlock) in += "\x1b[32mok\x1b[0m line\n";
  ChunkedReader r(in, {});
  FailingWriter w(BufferedWriter::kBlock + BufferedWriter::kBlock / 2);
  Result<std::size_t> got = StripAnsi(r, w);
  ASSERT_TRUE(got.err);
  EXPECT_EQ(got.err.Message(), "disk full");
  EXPECT_EQ(got.value, w.str().size());
  EXPECT_GT(got.value, 0u);
}

}  // namespace
}  // namespace stratoweft::output
