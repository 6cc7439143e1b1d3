#include "output/stream.h"

#include <gtest/gtest.h>
#include <signal.h>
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

// Exit status of the child that plays a program whose console readers go away: 0 when every
// step behaved, else the number of the first step that did not.
int ConsoleWhoseReadersLeave() {
  ::signal(SIGPIPE, SIG_IGN);
  int calls = 0;
  OnConsoleClosed([&calls] { ++calls; });
  auto broken_pipe_onto = [](int fd) {
    int p[2];
    if (::pipe(p) != 0) return false;
    ::close(p[0]);
    const bool ok = ::dup2(p[1], fd) == fd;
    ::close(p[1]);
    return ok;
  };

  // Any other descriptor whose reader left: an error, but not the console.
  int other[2];
  if (::pipe(other) != 0) return 90;
  ::close(other[0]);
  if (!FdWriter(other[1]).Write("x")) return 1;
  if (calls != 0) return 2;

  if (!broken_pipe_onto(STDOUT_FILENO)) return 91;
  if (!FdWriter(STDOUT_FILENO).Write("lost")) return 3;
  if (calls != 1) return 4;
  // The stream stays closed, even where a reader waits again behind the same descriptor.
  int fresh[2];
  if (::pipe(fresh) != 0 || ::dup2(fresh[1], STDOUT_FILENO) != STDOUT_FILENO) return 92;
  ::close(fresh[1]);
  if (!FdWriter(STDOUT_FILENO).Write("after")) return 5;
  if (!FileWriter(stdout).Write("after")) return 6;
  ::close(STDOUT_FILENO);
  char buf[16];
  if (::read(fresh[0], buf, sizeof buf) != 0) return 7;

  // Standard error closing later does not call the handler again.
  if (!broken_pipe_onto(STDERR_FILENO)) return 93;
  if (!FileWriter(stderr).Write("lost")) return 8;
  if (calls != 1) return 9;
  return 0;
}

TEST(ConsoleTest, ABrokenPipeClosesTheStreamAndCallsTheHandlerOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The closed state belongs to the whole process, so the program's part runs in a child.
  EXPECT_EXIT(::_exit(ConsoleWhoseReadersLeave()), ::testing::ExitedWithCode(0), "");
}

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
