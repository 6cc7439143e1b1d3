/*
 * Tests generate::Run, which writes a locals file (stratoweft.tf) and a merged variables file
 * (stratoweft.auto.tfvars) into each enabled stack and records the target in
 * .terraform/stratoweft-target. The GenerateRun fixture builds a Config in a temporary directory;
 * its stack path holds a "{{ stack }}" placeholder, and Generate runs with locals and variables
 * both on and a fixed clock. Failures are kept in separate Locals and Variables lists, and one
 * stack failing does not stop the others. Later tests cover replacement that keeps the old file
 * when writing fails, permissions, symbolic links and FIFOs, plus an optional check against an
 * external formatter script.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "generate/generate.h"
#include "generate_support.h"
#include "generate/vars.h"
#include "hcl/read.h"
#include "support/temp_dir.h"

namespace stratoweft::generate {
namespace {

namespace fs = std::filesystem;
using stratoweft::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// A fixed clock makes the file headers, and so the whole output, identical from one run to the
// next.
std::chrono::system_clock::time_point FixedNow() {
  return std::chrono::system_clock::time_point(std::chrono::seconds(kStamp));
}

// Root passes file permission checks through its capability to override them. While an instance
// lives, the calling thread (and every thread it starts) runs without that capability and so
// meets permissions as any other user does; capabilities belong to each thread, so the rest of
// the process keeps them, and the destructor takes them back.
class WithoutPermissionOverride {
 public:
  // A non-root user has no override to drop, so the constructor returns without changing anything
  // and the destructor restores nothing.
  WithoutPermissionOverride() {
    if (geteuid() != 0) return;
    // Version 3 of the header uses two data words, and pid 0 names the calling thread.
    header_.version = _LINUX_CAPABILITY_VERSION_3;
    header_.pid = 0;
    if (syscall(SYS_capget, &header_, saved_) != 0) {
      ADD_FAILURE() << "capget: " << std::strerror(errno);
      return;
    }
    // Only the effective set is cleared. The permitted set stays, which is what lets the
    // destructor set the saved capabilities back.
    __user_cap_data_struct reduced[2];
    std::memcpy(reduced, saved_, sizeof reduced);
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
      // CAP_TO_INDEX chooses one of the two 32-bit words and CAP_TO_MASK the bit inside it.
      reduced[CAP_TO_INDEX(cap)].effective &= ~CAP_TO_MASK(cap);
    }
    // dropped_ makes the destructor restore only after a successful drop.
    dropped_ = syscall(SYS_capset, &header_, reduced) == 0;
    if (!dropped_) ADD_FAILURE() << "capset: " << std::strerror(errno);
  }
  ~WithoutPermissionOverride() {
    if (dropped_) syscall(SYS_capset, &header_, saved_);
  }
  WithoutPermissionOverride(const WithoutPermissionOverride&) = delete;
  WithoutPermissionOverride& operator=(const WithoutPermissionOverride&) = delete;

 private:
  __user_cap_header_struct header_{};
  __user_cap_data_struct saved_[2]{};
  bool dropped_ = false;
};

// Returns bare names of direct entries, dot files included, without recursion; a set makes the
// comparison independent of order.
std::set<std::string> Listing(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// The variables of a generated file, read back with our reader.
hcl::ValueMap ReadBack(const fs::path& file) {
  // A failure prints the generated file so the cause is visible.
  hcl::ReadResult read = hcl::ReadVariables(TempDir::Read(file), file.string());
  EXPECT_THAT(read.diagnostics, IsEmpty()) << TempDir::Read(file);
  return read.attributes;
}

hcl::Value Str(std::string_view s) { return hcl::Value::String(s); }

// Root defaults to "stack", and tests that name a file by an absolute path pass "config".
model::Variable Var(std::string path, std::string root = "stack") {
  model::Variable v;
  v.Path = std::move(path);
  v.Root = std::move(root);
  return v;
}

model::Variable When(model::Variable v, model::Attributes when) {
  v.When = std::move(when);
  return v;
}

model::Variable ForStacks(model::Variable v, model::StringSet stacks) {
  v.Stack = std::move(stacks);
  return v;
}

model::Variable Required(model::Variable v) {
  v.Required = true;
  return v;
}

// Now is set to FixedNow so that headers do not depend on the wall clock.
Input MakeInput(const model::Config* config, std::string target, bool locals, bool variables) {
  Input input;
  input.Config = config;
  input.Target = std::move(target);
  input.Locals = locals;
  input.Variables = variables;
  input.Now = FixedNow;
  return input;
}

model::Target MakeTarget(std::string name, model::Attributes attributes) {
  model::Target t;
  t.Name = std::move(name);
  t.Attributes = std::move(attributes);
  return t;
}

class GenerateRun : public ::testing::Test {
 protected:
  // The directory is created even for a disabled stack, so tests can check that nothing was
  // written into it.
  model::Stack AddStack(const std::string& name, bool disabled = false) {
    model::Stack stack;
    stack.Name = name;
    // The placeholder stays in the path; the written files end up in stacks/<name>, so the
    // generator fills it in for each stack.
    stack.Path = (dir.path() / "stacks" / "{{ stack }}").string();
    stack.Disabled = disabled;
    fs::create_directories(dir.path() / "stacks" / name);
    config.Stacks.push_back(stack);
    return stack;
  }
  fs::path StackDir(const std::string& name) const { return dir.path() / "stacks" / name; }

  Failures Generate(const std::string& target = "") {
    return generate::Run(MakeInput(&config, target, true, true), out);
  }

  TempDir dir;
  model::Config config;
  output::StringWriter out;
};

TEST_F(GenerateRun, WritesOnlyIntoEnabledStacks) {
  // The output line shows values from all three sources: env from the target, region from the
  // defaults, and the stack's own name.
  config.Default = {{"region", "eu"}};
  config.Targets.push_back(MakeTarget("prod", {{"env", "prod"}}));
  config.Variables.push_back(Var("app.tfvars"));
  AddStack("app");
  AddStack("old", /*disabled=*/true);
  dir.Write("stacks/app/app.tfvars", "size = 3\n");
  dir.Write("stacks/old/app.tfvars", "size = 4\n");

  Failures failures = Generate("prod");

  EXPECT_THAT(failures.Locals, IsEmpty());
  EXPECT_THAT(failures.Variables, IsEmpty());
  EXPECT_EQ(out.str(), "k:env,v:prod,k:region,v:eu,k:stack,v:app\n");
  // ".terraform" holds the record of the target the files were generated for.
  EXPECT_EQ(Listing(StackDir("app")), (std::set<std::string>{".terraform", "app.tfvars",
                                                              "stratoweft.tf",
                                                              "stratoweft.auto.tfvars"}));
  EXPECT_EQ(TempDir::Read(StackDir("app") / ".terraform" / "stratoweft-target"),
            "generate prod\n");
  // The disabled stack keeps only its input file: no generated files and no record.
  EXPECT_EQ(Listing(StackDir("old")), std::set<std::string>{"app.tfvars"});
  EXPECT_EQ(ReadBack(StackDir("app") / "stratoweft.auto.tfvars"),
            (hcl::ValueMap{{"size", hcl::Value::Number(hcl::Number::FromInt(3))}}));
  EXPECT_THAT(TempDir::Read(StackDir("app") / "stratoweft.tf"),
              HasSubstr("locals {\n"
                        "  # tflint-ignore: terraform_unused_declarations\n"
                        "  env = \"prod\"\n"));
}

TEST_F(GenerateRun, FlagsChooseTheFiles) {
  config.Variables.push_back(Var("app.tfvars"));
  AddStack("app");
  dir.Write("stacks/app/app.tfvars", "size = 3\n");
  // Locals off and variables on: only the variables file is written, and with no target there is
  // no .terraform record.
  Input input = MakeInput(&config, "", false, true);
  Failures failures = generate::Run(input, out);
  EXPECT_THAT(failures.Variables, IsEmpty());
  EXPECT_EQ(Listing(StackDir("app")),
            (std::set<std::string>{"app.tfvars", "stratoweft.auto.tfvars"}));
  input.Locals = true;
  input.Variables = false;
  fs::remove(StackDir("app") / "stratoweft.auto.tfvars");
  generate::Run(input, out);
  EXPECT_EQ(Listing(StackDir("app")), (std::set<std::string>{"app.tfvars", "stratoweft.tf"}));
  // Each run prints one line for the stack, whichever files it wrote.
  EXPECT_EQ(out.str(), "k:stack,v:app\nk:stack,v:app\n");
}

TEST_F(GenerateRun, LocalsAlwaysHoldStack) {
  // A default named stack gives way to the stack's own name.
  config.Default = {{"stack", "not-me"}};
  AddStack("app");
  Failures failures = Generate();
  EXPECT_THAT(failures.Locals, IsEmpty());
  hcl::ReadResult back = hcl::ReadVariables(
      [&] {
        std::string text = TempDir::Read(StackDir("app") / "stratoweft.tf");
        // 9 is the length of "locals {\n". The text up to the last "}\n" is the block body, which
        // the variables reader can parse on its own.
        size_t open = text.find("locals {\n") + 9;
        return text.substr(open, text.rfind("}\n") - open);
      }(),
      "stratoweft.tf");
  EXPECT_THAT(back.diagnostics, IsEmpty());
  EXPECT_EQ(back.attributes, (hcl::ValueMap{{"stack", Str("app")}}));
}

TEST_F(GenerateRun, NoApplicableFileLeavesOldVariablesFileAlone) {
  // This file applies only when env is prod. Target dev leaves no applicable file, so the old
  // variables file stays while the locals file is still written.
  config.Variables.push_back(When(Var("prod.tfvars"), {{"env", "prod"}}));
  config.Targets.push_back(MakeTarget("dev", {{"env", "dev"}}));
  AddStack("app");
  dir.Write("stacks/app/prod.tfvars", "size = 3\n");
  fs::path old = dir.Write("stacks/app/stratoweft.auto.tfvars", "old = true\n");

  Failures failures = Generate("dev");

  EXPECT_THAT(failures.Variables, IsEmpty());
  EXPECT_EQ(TempDir::Read(old), "old = true\n");
  EXPECT_TRUE(fs::exists(StackDir("app") / "stratoweft.tf"));
}

TEST_F(GenerateRun, FileWithNoVariablesWritesNothing) {
  config.Variables.push_back(Var("empty.tfvars"));
  AddStack("app");
  // A file that holds only a comment has no variables, and no variables file is created.
  dir.Write("stacks/app/empty.tfvars", "# nothing yet\n");
  Failures failures = Generate();
  EXPECT_THAT(failures.Variables, IsEmpty());
  EXPECT_FALSE(fs::exists(StackDir("app") / "stratoweft.auto.tfvars"));
}

TEST_F(GenerateRun, LaterFileWinsAndMissingFilesAreSkipped) {
  // Trace: common gives region "eu" and size 1, then app.tfvars replaces region with "us" and adds
  // name. The missing files, even the one marked Required, and the directory named subdir are
  // skipped without any failure.
  fs::path common = dir.Write("common.tfvars", "region = \"eu\"\nsize = 1\n");
  config.Variables = {
      Var(common.string(), "config"),
      Required(Var("missing.tfvars")),
      Var("{{ stack }}.tfvars"),
      Var("also-missing.tfvars"),
      Var("subdir"),
  };
  AddStack("app");
  dir.Write("stacks/app/app.tfvars", "region = \"us\"\nname = \"x\"\n");
  fs::create_directories(StackDir("app") / "subdir");

  Failures failures = Generate();

  EXPECT_THAT(failures.Variables, IsEmpty());
  EXPECT_EQ(ReadBack(StackDir("app") / "stratoweft.auto.tfvars"),
            (hcl::ValueMap{{"name", Str("x")},
                           {"region", Str("us")},
                           {"size", hcl::Value::Number(hcl::Number::FromInt(1))}}));
}

TEST_F(GenerateRun, FailingVariableFileKeepsOldFileAndOtherStacksGoOn) {
  config.Variables = {
      Var("good.tfvars"),
      ForStacks(Var("bad.tfvars"), {"app"}),
  };
  AddStack("app");
  AddStack("db");
  dir.Write("stacks/app/good.tfvars", "a = 1\n");
  fs::path bad = dir.Write("stacks/app/bad.tfvars", "b = var.x\nlocals {\n}\n");
  fs::path old = dir.Write("stacks/app/stratoweft.auto.tfvars", "old = true\n");
  dir.Write("stacks/db/good.tfvars", "a = 2\n");

  Failures failures = Generate();

  EXPECT_THAT(failures.Locals, IsEmpty());
  EXPECT_THAT(Messages(failures.Variables),
              ElementsAre(bad.string() +
                          ":2,1-7: Unexpected \"locals\" block; Blocks are not allowed here."));
  EXPECT_EQ(TempDir::Read(old), "old = true\n");
  EXPECT_TRUE(fs::exists(StackDir("app") / "stratoweft.tf"));
  EXPECT_EQ(ReadBack(StackDir("db") / "stratoweft.auto.tfvars"),
            (hcl::ValueMap{{"a", hcl::Value::Number(hcl::Number::FromInt(2))}}));
  EXPECT_EQ(out.str(), "k:stack,v:app\nk:stack,v:db\n");
}

// The record names the target only where every file was written for it; without a target, or
// after a failure, it names none, and the init entry is left alone.
TEST_F(GenerateRun, RecordsTheTargetOnlyWhereEveryFileWasWritten) {
  // Trace: app fails, so its "generate dev" line is removed and "init dev" kept; db succeeds, so
  // "generate prod" takes the place of "generate dev". The second run without targets removes db's
  // generate line as well.
  config.Targets = {MakeTarget("dev", {}), MakeTarget("prod", {})};
  config.Variables = {ForStacks(Var("bad.tfvars"), {"app"})};
  AddStack("app");
  AddStack("db");
  dir.Write("stacks/app/.terraform/stratoweft-target", "generate dev\ninit dev\n");
  dir.Write("stacks/db/.terraform/stratoweft-target", "generate dev\ninit dev\n");
  dir.Write("stacks/app/bad.tfvars", "b = var.x\n");

  Failures failures = Generate("prod");
  EXPECT_THAT(failures.Locals, IsEmpty());
  EXPECT_EQ(failures.Variables.size(), 1u);
  EXPECT_EQ(TempDir::Read(StackDir("app") / ".terraform/stratoweft-target"), "init dev\n");
  EXPECT_EQ(TempDir::Read(StackDir("db") / ".terraform/stratoweft-target"),
            "generate prod\ninit dev\n");

  config.Targets.clear();
  EXPECT_THAT(Generate().Locals, IsEmpty());
  EXPECT_EQ(TempDir::Read(StackDir("db") / ".terraform/stratoweft-target"), "init dev\n");
}

TEST_F(GenerateRun, ErrorsOfEveryFailingFileAreCollected) {
  config.Variables = {Var("one.tfvars"), Var("two.tfvars")};
  AddStack("app");
  dir.Write("stacks/app/one.tfvars", "x = var.y\n");
  dir.Write("stacks/app/two.tfvars", "y = max(1, 2)\n");
  Failures failures = Generate();
  ASSERT_THAT(failures.Variables, SizeIs(2));
  // Errors from both files are reported in configuration order, and neither file's variables are
  // written.
  EXPECT_THAT(failures.Variables[0].Message(),
              HasSubstr("one.tfvars:1,5-8: Variables not allowed"));
  EXPECT_THAT(failures.Variables[1].Message(),
              HasSubstr("two.tfvars:1,5-14: Function calls not allowed"));
  EXPECT_FALSE(fs::exists(StackDir("app") / "stratoweft.auto.tfvars"));
}

TEST_F(GenerateRun, UnwritableStackIsReportedWithItsPath) {
  // An absolute path with the placeholder, resolved once for each stack.
  config.Variables.push_back(Var(dir.path().string() + "/{{ stack }}.tfvars", "config"));
  AddStack("app");
  AddStack("gone");
  dir.Write("app.tfvars", "a = 1\n");
  dir.Write("gone.tfvars", "a = 1\n");
  // A file where the stack's directory should be: creating anything inside it fails for every
  // user, root included.
  fs::remove_all(StackDir("gone"));
  // A file in place of the stack directory makes both writes fail with "Not a directory", while
  // app is still written.
  dir.Write("stacks/gone", "not a directory");

  Failures failures = Generate();

  std::string locals = (StackDir("gone") / "stratoweft.tf").string();
  std::string vars = (StackDir("gone") / "stratoweft.auto.tfvars").string();
  EXPECT_THAT(Messages(failures.Locals),
              ElementsAre("cannot write " + locals + ": Not a directory"));
  EXPECT_THAT(Messages(failures.Variables),
              ElementsAre("cannot write " + vars + ": Not a directory"));
  EXPECT_TRUE(fs::exists(StackDir("app") / "stratoweft.tf"));
  EXPECT_TRUE(fs::exists(StackDir("app") / "stratoweft.auto.tfvars"));
}

TEST_F(GenerateRun, ReadOnlyStackDirectory) {
  AddStack("app");
  fs::path old = dir.Write("stacks/app/stratoweft.tf", "old\n");
  // The owner may read and search but not create entries. Root would bypass that, which is why the
  // override is dropped around the run.
  fs::permissions(StackDir("app"), fs::perms::owner_read | fs::perms::owner_exec);
  Failures failures;
  {
    WithoutPermissionOverride as_a_user;
    failures = Generate();
  }
  // Write permission is restored right after the run, before the assertions, so the temporary
  // directory can be removed even when a check fails.
  fs::permissions(StackDir("app"), fs::perms::owner_all);
  EXPECT_THAT(Messages(failures.Locals),
              ElementsAre("cannot write " + old.string() + ": Permission denied"));
  EXPECT_EQ(TempDir::Read(old), "old\n");
}

TEST_F(GenerateRun, FailedReplacementKeepsOldFileAndLeavesNoTemporaryFile) {
  AddStack("app");
  // A directory in the way makes the final rename fail after the content was written.
  fs::create_directories(StackDir("app") / "stratoweft.tf" / "keep");
  Failures failures = Generate();
  ASSERT_THAT(failures.Locals, SizeIs(1));
  EXPECT_THAT(failures.Locals[0].Message(),
              HasSubstr("cannot write " + (StackDir("app") / "stratoweft.tf").string()));
  // Only the blocking directory is left, so the temporary file was removed after the failed
  // rename.
  EXPECT_EQ(Listing(StackDir("app")), std::set<std::string>{"stratoweft.tf"});
  EXPECT_TRUE(fs::is_directory(StackDir("app") / "stratoweft.tf" / "keep"));
}

TEST_F(GenerateRun, ReplacesExistingFilesWithNewContent) {
  config.Variables.push_back(Var("app.tfvars"));
  AddStack("app");
  dir.Write("stacks/app/app.tfvars", "a = 1\n");
  // Old files of 10000 bytes: any leftover tail after shorter new content would show up as runs of
  // x or y.
  dir.Write("stacks/app/stratoweft.tf", std::string(10000, 'x'));
  dir.Write("stacks/app/stratoweft.auto.tfvars", std::string(10000, 'y'));
  Failures failures = Generate();
  EXPECT_THAT(failures.Locals, IsEmpty());
  EXPECT_THAT(failures.Variables, IsEmpty());
  std::string locals = TempDir::Read(StackDir("app") / "stratoweft.tf");
  std::string first_vars = TempDir::Read(StackDir("app") / "stratoweft.auto.tfvars");
  EXPECT_EQ(locals.find("xxxx"), std::string::npos);
  EXPECT_EQ(first_vars.find("yyyy"), std::string::npos);
  // The same second gives the same bytes.
  Generate();
  EXPECT_EQ(TempDir::Read(StackDir("app") / "stratoweft.tf"), locals);
  EXPECT_EQ(TempDir::Read(StackDir("app") / "stratoweft.auto.tfvars"), first_vars);
}

TEST_F(GenerateRun, NewFilesFollowTheProcessMask) {
  AddStack("app");
  // With mask 022, read-write for all becomes 0644, the mode expected below. The old mask is
  // restored at once so other tests are not affected.
  mode_t old_mask = umask(022);
  Generate();
  umask(old_mask);
  struct stat st {};
  ASSERT_EQ(stat((StackDir("app") / "stratoweft.tf").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(GenerateRun, ReplacementKeepsPermissionsOfExistingFile) {
  AddStack("app");
  fs::path old = dir.Write("stacks/app/stratoweft.tf", "old\n");
  // 0600 on the existing file must survive the replacement, rather than being reset to the mask's
  // default.
  fs::permissions(old, fs::perms::owner_read | fs::perms::owner_write);
  Failures failures = Generate();
  EXPECT_THAT(failures.Locals, IsEmpty());
  EXPECT_EQ(fs::status(old).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_NE(TempDir::Read(old), "old\n");
}

TEST_F(GenerateRun, RefusedAttributeKeyKeepsOldLocalsFile) {
  // A key with a space is not a valid identifier, so the whole locals file is refused and the old
  // one kept with no leftovers.
  config.Default = {{"bad key", "x"}};
  AddStack("app");
  fs::path old = dir.Write("stacks/app/stratoweft.tf", "old\n");
  Failures failures = Generate();
  EXPECT_THAT(Messages(failures.Locals),
              ElementsAre("cannot write " + old.string() +
                          ": attribute \"bad key\" cannot be written as a local: not a valid "
                          "identifier"));
  EXPECT_EQ(TempDir::Read(old), "old\n");
  EXPECT_EQ(Listing(StackDir("app")), std::set<std::string>{"stratoweft.tf"});
}

TEST_F(GenerateRun, SymbolicLinkKeepsPointingAtTheReplacedFile) {
  AddStack("app");
  fs::path shared = dir.Write("shared/locals.tf", "old\n");
  // The link itself stays, the file it points at gets the new content, and nothing extra is left
  // beside that file.
  fs::create_symlink(shared, StackDir("app") / "stratoweft.tf");
  Failures failures = Generate();
  EXPECT_THAT(failures.Locals, IsEmpty());
  EXPECT_TRUE(fs::is_symlink(StackDir("app") / "stratoweft.tf"));
  EXPECT_THAT(TempDir::Read(shared), HasSubstr("stack = \"app\""));
  EXPECT_EQ(Listing(shared.parent_path()), std::set<std::string>{"locals.tf"});
}

TEST_F(GenerateRun, FifoIsRefusedInsteadOfBlocking) {
  config.Variables.push_back(Var("pipe.tfvars"));
  AddStack("app");
  std::string fifo = (StackDir("app") / "pipe.tfvars").string();
  // Opening a FIFO with no writer would block, so the generator checks the file type and reports
  // "not a regular file".
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  Failures failures = Generate();
  EXPECT_THAT(Messages(failures.Variables),
              ElementsAre("cannot read " + fifo + ": not a regular file"));
}

TEST(GenerateRunInput, MissingConfigurationIsAFailure) {
  output::StringWriter out;
  // An Input with no Config gives one Locals failure and prints nothing.
  Failures failures = generate::Run(Input{}, out);
  EXPECT_THAT(failures.Locals, SizeIs(1));
  EXPECT_EQ(out.str(), "");
}

// ---- stability against HashiCorp's formatter ----

struct Output {
  // status stays -1 when popen fails or the child did not exit normally.
  int status = -1;
  std::string out;
};

// Wraps text in single quotes for the shell; each quote inside becomes '\'' (close, escaped quote,
// reopen). Example: it's gives 'it'\''s'.
std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') {
      q += "'\\''";
    } else {
      q.push_back(c);
    }
  }
  return q + "'";
}

Output RunCommand(const std::string& command) {
  Output o;
  // popen runs the command through sh and reads only its standard output; callers that want stderr
  // add 2>&1 themselves.
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return o;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) o.out.append(buf, n);
  int status = pclose(p);
  o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return o;
}

// The oracle script, or empty with the reason it is not usable.
std::string FindOracle(std::string* reason) {
  const char* src = std::getenv("STRATOWEFT_SOURCE_DIR");
  // STRATOWEFT_SOURCE_DIR overrides the source directory known at build time.
  fs::path root = src != nullptr ? fs::path(src) : stratoweft::testing::SourceDir();
  fs::path oracle = root / ".." / "shared" / "hcl-oracle" / "oracle";
  if (!fs::exists(oracle)) {
    *reason = "hcl oracle not found at " + oracle.string();
    return "";
  }
  // stderr is merged into the output so that a failed setup explains itself in the skip reason.
  Output setup = RunCommand(Quote(oracle.string()) + " setup 2>&1");
  if (setup.status != 0) {
    *reason = "hcl oracle cannot be built (needs Go and the Debian HCL packages): " + setup.out;
    return "";
  }
  return oracle.string();
}

TEST_F(GenerateRun, HashiCorpFormatChangesNothing) {
  std::string reason;
  std::string oracle = FindOracle(&reason);
  // Without the script or its toolchain the test is skipped, not failed.
  if (oracle.empty()) GTEST_SKIP() << reason;

  // The defaults exercise quotes, backslashes, template sequences, non-ASCII text, a hyphenated
  // key and an empty value. The variables cover nested objects, several kinds of number, null, an
  // empty object and a heredoc.
  config.Default = {{"quote", "say \"hi\" \\ ${x} %{y}"}, {"café", "naïve"}, {"a-b", ""}};
  config.Variables.push_back(Var("app.tfvars"));
  AddStack("app");
  dir.Write("stacks/app/app.tfvars",
            "s = \"a\\\\b\\\"c\"\n"
            "n = [1, 2.5, -0.001, 1e3]\n"
            "o = { b = { c = [true, null] }, a = \"x\" }\n"
            "l = [{ a = 1 }, { a = 2, bb = 3 }]\n"
            "e = {}\n"
            "h = <<EOT\n  two\n  lines\nEOT\n");
  Failures failures = Generate();
  ASSERT_THAT(failures.Locals, IsEmpty());
  ASSERT_THAT(failures.Variables, IsEmpty());

  for (const char* name : {"stratoweft.tf", "stratoweft.auto.tfvars"}) {
    SCOPED_TRACE(name);
    fs::path file = StackDir("app") / name;
    Output formatted = RunCommand(Quote(oracle) + " format " + Quote(file.string()));
    ASSERT_EQ(formatted.status, 0) << formatted.out;
    // Formatting must change nothing at all: the formatter's output has to match the generated
    // file byte for byte.
    EXPECT_EQ(formatted.out, TempDir::Read(file));
  }
}

}  // namespace
}  // namespace stratoweft::generate
