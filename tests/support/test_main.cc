// The main of every test binary. Besides running the tests it makes skipped cases visible: each
// one is listed after the run and appended to the file that STRATOWEFT_SKIP_LOG names, so the
// test script can show them all in its summary even though ctest reports the binary as passed.
// Under CI=true a skip fails the binary: on CI every tool and oracle a test needs is installed,
// so a skip there means a check silently did not run.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Skip {
  std::string name;
  std::string reason;
};

std::vector<Skip> SkippedCases() {
  std::vector<Skip> skips;
  const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
  for (int s = 0; s < unit.total_test_suite_count(); ++s) {
    const ::testing::TestSuite& suite = *unit.GetTestSuite(s);
    for (int t = 0; t < suite.total_test_count(); ++t) {
      const ::testing::TestInfo& info = *suite.GetTestInfo(t);
      if (!info.should_run() || !info.result()->Skipped()) continue;
      std::string reason;
      const ::testing::TestResult& result = *info.result();
      for (int p = 0; p < result.total_part_count(); ++p) {
        const ::testing::TestPartResult& part = result.GetTestPartResult(p);
        if (part.skipped() && part.message() != nullptr) reason = part.message();
      }
      // gtest prefixes the streamed text with "Skipped\n"; only the reason is of interest.
      const std::string_view prefix = "Skipped\n";
      if (reason.rfind(prefix, 0) == 0) reason.erase(0, prefix.size());
      while (!reason.empty() && reason.back() == '\n') reason.pop_back();
      for (char& c : reason) {
        if (c == '\n') c = ' ';
      }
      skips.push_back({std::string(suite.name()) + "." + info.name(), reason});
    }
  }
  return skips;
}

bool OnCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true";
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  int status = RUN_ALL_TESTS();

  const std::vector<Skip> skips = SkippedCases();
  if (skips.empty()) return status;
  const std::string program = argc > 0 ? argv[0] : "test";
  const std::string binary = program.substr(program.find_last_of('/') + 1);
  const bool ci = OnCi();
  if (const char* log = std::getenv("STRATOWEFT_SKIP_LOG"); log != nullptr && *log != '\0') {
    if (std::FILE* out = std::fopen(log, "a")) {
      for (const Skip& s : skips) {
        std::fprintf(out, "%s: %s: %s\n", binary.c_str(), s.name.c_str(), s.reason.c_str());
      }
      std::fclose(out);
    }
  }
  for (const Skip& s : skips) {
    std::fprintf(stderr, "%s: %s skipped%s: %s\n", binary.c_str(), s.name.c_str(),
                 ci ? " (a failure under CI=true)" : "", s.reason.c_str());
  }
  if (ci && status == 0) status = 1;
  return status;
}
