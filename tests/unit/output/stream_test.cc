#include "output/stream.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "test_io.h"

namespace stratoweft::output {
namespace {

struct CutCase {
  const char* name;
  std::string piece;
  std::size_t want;
};

class SafeCutTest : public ::testing::TestWithParam<CutCase> {};

TEST_P(SafeCutTest, Cuts) { EXPECT_EQ(SafeCut(GetParam().piece), GetParam().want); }

INSTANTIATE_TEST_SUITE_P(
    Cases, SafeCutTest,
    ::testing::Values(CutCase{"plain", "abc", 3}, CutCase{"whole_utf8", "aé", 3},
                      CutCase{"half_utf8", "a\xc3", 1}, CutCase{"two_of_three", "a\xe2\x94", 1},
                      CutCase{"three_of_four", "a\xf0\x9f\x98", 1},
                      CutCase{"stray_continuation", "a\x80", 2},
                      CutCase{"open_sequence", "ab\x1b[1;3", 2}, CutCase{"lone_esc", "ab\x1b", 2},
                      CutCase{"closed_sequence", "ab\x1b[1m", 6},
                      CutCase{"two_byte_escape",
                              "ab\x1b"
                              "7",
                              4},
                      CutCase{"nothing_left_before", "\x1b[31", 4},
                      CutCase{"only_a_lead_byte", "\xc3", 1}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(LineReaderTest, LinesAcrossReadsOfAnySize) {
  for (std::size_t chunk : {1u, 2u, 3u, 7u, 4096u}) {
    testing::ChunkedReader r("one\r\ntwo\n\nthree\r", {chunk});
    LineReader lines(r);
    std::vector<std::string> got;
    std::string_view line;
    while (lines.Next(&line)) got.emplace_back(line);
    EXPECT_EQ(got, (std::vector<std::string>{"one", "two", "", "three"})) << chunk;
    EXPECT_FALSE(lines.err());
  }
}

TEST(LineReaderTest, SmallLimitCutsAndReportsIt) {
  testing::ChunkedReader r("abcdefg\nhi\n", {});
  LineReader lines(r, 3);
  std::string_view line;
  ASSERT_TRUE(lines.Next(&line));
  EXPECT_EQ(line, "abc");
  EXPECT_TRUE(lines.cut());
  ASSERT_TRUE(lines.Next(&line));
  EXPECT_EQ(line, "defg");  // fits with the room kept for CR LF
  EXPECT_FALSE(lines.cut());
  ASSERT_TRUE(lines.Next(&line));
  EXPECT_EQ(line, "hi");
  EXPECT_FALSE(lines.Next(&line));
}

TEST(FdStreamTest, RoundTripThroughAPipe) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  FdWriter w(fds[1]);
  ASSERT_FALSE(w.Write("hello\n"));
  close(fds[1]);
  FdReader r(fds[0]);
  char buf[16];
  Result<std::size_t> got = r.Read(buf, sizeof buf);
  ASSERT_FALSE(got.err);
  EXPECT_EQ(std::string_view(buf, got.value), "hello\n");
  EXPECT_EQ(r.Read(buf, sizeof buf).value, 0u);
  close(fds[0]);
  EXPECT_TRUE(FdReader(fds[0]).Read(buf, sizeof buf).err);
}

}  // namespace
}  // namespace stratoweft::output
