// Generated files under faults, through the generate and init commands: a variable file that
// cannot be read never replaces the stack's existing variables file, and a generated file that
// cannot be written is reported with its path. Tests run as root, so the faults are made with
// things in the way (a directory, a named pipe) rather than with permissions.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "support/temp_dir.h"

namespace stratoweft::e2e::generate_faults_test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kConfig = R"(stacks:
  - app
  - db
variables:
  - vars.tfvars
)";

constexpr const char* kOldVars = "# written by an earlier run\nold = true\n";

struct FaultCase {
  std::string name;
  // Prepares the repository; app/ and db/ exist, each with a good vars.tfvars and an old
  // generated variables file.
  std::function<void(const testing::TempDir&)> setup;
  // Texts the report must hold, in order of appearance.
  std::vector<std::string> messages;
  // Whether app's old stratoweft.auto.tfvars must still be there, byte for byte.
  bool app_vars_kept = true;
};

void RunCase(const FaultCase& c, const std::vector<std::string>& args, int code) {
  SCOPED_TRACE(c.name + " / " + args[0]);
  testing::TempDir dir;
  dir.Write("stratoweft.yml", kConfig);
  for (const std::string stack : {"app", "db"}) {
    dir.Write(stack + "/main.tf", "resource \"terraform_data\" \"x\" {}\n");
    dir.Write(stack + "/vars.tfvars", "region = \"" + stack + "\"\n");
    dir.Write(stack + "/stratoweft.auto.tfvars", kOldVars);
  }
  c.setup(dir);

  RunOptions options;
  options.args = args;
  options.cwd = dir.path();
  options.env["NO_COLOR"] = "1";
  options.path_prefix = {FixturesBinDir()};
  const RunResult result = RunStratoweft(options);

  EXPECT_EQ(result.exit_code, code) << Describe(result);
  std::size_t at = 0;
  for (const std::string& message : c.messages) {
    const std::size_t found = result.err.find(message, at);
    EXPECT_NE(found, std::string::npos) << "missing or out of order: " << message << "\n"
                                        << Describe(result);
    if (found != std::string::npos) at = found + message.size();
  }
  if (c.app_vars_kept) {
    EXPECT_EQ(testing::TempDir::Read(dir.path() / "app/stratoweft.auto.tfvars"), kOldVars);
  }
  // The healthy stack is generated whatever happens to the other.
  EXPECT_THAT(testing::TempDir::Read(dir.path() / "db/stratoweft.auto.tfvars"),
              HasSubstr("region = \"db\""));
  EXPECT_THAT(testing::TempDir::Read(dir.path() / "db/stratoweft.tf"), HasSubstr("locals {"));
  // No temporary file is left beside the generated ones.
  for (const auto& entry : fs::directory_iterator(dir.path() / "app")) {
    EXPECT_THAT(entry.path().filename().string(), Not(HasSubstr(".tmp"))) << entry.path();
  }
}

const std::vector<FaultCase>& Cases() {
  static const std::vector<FaultCase> cases = {
      {"syntax error in a variable file",
       [](const testing::TempDir& dir) { dir.Write("app/vars.tfvars", "region = \"eu\n"); },
       {"Error: could not write variables", "app/vars.tfvars:1,"}},
      {"block in a variable file",
       [](const testing::TempDir& dir) {
         dir.Write("app/vars.tfvars", "region = \"eu\"\nlocals {\n}\n");
       },
       {"Error: could not write variables",
        "app/vars.tfvars:2,1-7: Unexpected \"locals\" block; Blocks are not allowed here."}},
      {"reference in a variable file",
       [](const testing::TempDir& dir) { dir.Write("app/vars.tfvars", "region = var.x\n"); },
       {"Error: could not write variables", "app/vars.tfvars:1,10-13: Variables not allowed"}},
      {"bytes that are not UTF-8",
       [](const testing::TempDir& dir) { dir.Write("app/vars.tfvars", "region = \"\xff\"\n"); },
       {"Error: could not write variables", "app/vars.tfvars:1,"}},
      {"named pipe instead of a variable file",
       [](const testing::TempDir& dir) {
         fs::remove(dir.path() / "app/vars.tfvars");
         ASSERT_EQ(::mkfifo((dir.path() / "app/vars.tfvars").c_str(), 0644), 0);
       },
       {"Error: could not write variables", "app/vars.tfvars"}},
      {"variables file that is a directory",
       [](const testing::TempDir& dir) {
         fs::remove(dir.path() / "app/stratoweft.auto.tfvars");
         dir.Write("app/stratoweft.auto.tfvars/keep", "");
       },
       {"Error: could not write variables", "cannot write app/stratoweft.auto.tfvars"},
       /*app_vars_kept=*/false},
      {"locals file that is a directory",
       [](const testing::TempDir& dir) { dir.Write("app/stratoweft.tf/keep", ""); },
       {"Error: could not write locals", "cannot write app/stratoweft.tf"},
       /*app_vars_kept=*/false},  // its variables are fine and replaced
      {"locals and variables both fail, locals first",
       [](const testing::TempDir& dir) {
         dir.Write("app/stratoweft.tf/keep", "");
         dir.Write("app/vars.tfvars", "region = upper(\"x\")\n");
       },
       {"Error: could not write locals", "cannot write app/stratoweft.tf",
        "Error: could not write variables", "app/vars.tfvars:1,10-"}},
  };
  return cases;
}

TEST(GenerateFaults, GenerateKeepsOldVariablesAndNamesTheFile) {
  for (const FaultCase& c : Cases()) RunCase(c, {"generate"}, 4);
}

TEST(GenerateFaults, InitGeneratesTheSameWayBeforeInitialising) {
  for (const FaultCase& c : Cases()) RunCase(c, {"init"}, 5);
}

}  // namespace
}  // namespace stratoweft::e2e::generate_faults_test
