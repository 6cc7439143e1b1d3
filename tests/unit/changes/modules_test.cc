/*
 * Tests how Terraform folders are searched for local modules. MayUseLocalModule is a quick text
 * test that may wrongly say yes but must never wrongly say no. DirectModules reads the local
 * module sources of one folder. ModuleScan spreads that reading over workers and hands its results
 * to a ModuleReader through Finish. Each case writes files into a temporary directory. The scan
 * tests compare a reader taught by the scan with one that reads every folder itself, so the number
 * of workers must never change what a stack resolves to.
 */
#include "changes/modules.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hcl/blocks.h"
#include "support/temp_dir.h"
#include "sync/context.h"

namespace stratoweft::changes {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Reference check built on hcl::BlockStrings: true when any module block's source begins with "./"
// or "../". Registry names and "git::" URLs match neither prefix, so they count as remote.
bool HasLocalSource(const std::string& text) {
  for (const std::string& source : hcl::BlockStrings(text, "module", "source")) {
    if (source.starts_with("./") || source.starts_with("../")) return true;
  }
  return false;
}

// The quick test decides whether a file is read for tokens at all, so it may let through a file
// without local modules, but never hold back one with them.
TEST(MayUseLocalModuleTest, NeverHoldsBackAFileWithALocalModule) {
  struct Case {
    const char* name;
    std::string text;
    bool may;
  };
  // Only "the words in a comment only" expects a true that HasLocalSource would not give, which is
  // the kind of false positive the quick test is allowed. Every false case has no local source at
  // all.
  const std::vector<Case> cases = {
      {"a sibling module", "module \"a\" {\n  source = \"./a\"\n}\n", true},
      {"a module above", "module \"a\" {\n  source = \"../modules/a\"\n}\n", true},
      {"a folder inside a package", "module \"a\" {\n  source = \"./pkg//sub\"\n}\n", true},
      {"after other blocks",
       "resource \"x\" \"y\" {\n  count = 1\n}\n\nmodule \"a\" {\n  version = \"1\"\n  source "
       "= \"../a\"\n}\n",
       true},
      {"one line", "module a { source = \"./a\" }\n", true},
      {"CRLF line ends", "module \"a\" {\r\n  source = \"./a\"\r\n}\r\n", true},
      {"the words in a comment only", "# module source ./x\nresource \"x\" \"y\" {}\n", true},
      {"no module", "resource \"terraform_data\" \"x\" {\n  input = \"./a\"\n}\n", false},
      {"a registry module",
       "module \"vpc\" {\n  source = \"terraform-aws-modules/vpc/aws\"\n}\n", false},
      {"a git module", "module \"a\" {\n  source = \"git::https://example.com/a.git\"\n}\n",
       false},
      {"a module without source", "module \"a\" {\n  count = 1\n}\n", false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MayUseLocalModule(c.text), c.may);
    // Rechecks the one-way rule apart from the table: whenever the reference finds a local source,
    // the quick test must say true.
    if (HasLocalSource(c.text)) {
      EXPECT_TRUE(MayUseLocalModule(c.text));
    }
  }
}

TEST(DirectModulesTest, ReadsTheLocalSourcesOfEveryTerraformFile) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"none", {{"stack/main.tf", "resource \"x\" \"y\" {}\n"}}, {}},
      {"files in name order",
       {{"stack/b.tf", "module \"b\" {\n  source = \"../mods/b\"\n}\n"},
        {"stack/a.tf", "module \"a\" {\n  source = \"./a\"\n}\n"}},
       {"stack/a", "mods/b"}},
      {"the package of a sub-folder",
       {{"stack/main.tf", "module \"a\" {\n  source = \"../mods/net//vpc\"\n}\n"}},
       {"mods/net"}},
      {"only .tf files",
       {{"stack/main.tf.json", "module \"a\" {\n  source = \"./json\"\n}\n"},
        {"stack/notes.txt", "module \"a\" {\n  source = \"./txt\"\n}\n"},
        {"stack/sub/main.tf", "module \"a\" {\n  source = \"./deeper\"\n}\n"}},
       {}},
      {"remote and local sources",
       {{"stack/main.tf",
         "module \"r\" {\n  source = \"hashicorp/consul/aws\"\n}\n"
         "module \"l\" {\n  source = \"./l\"\n}\n"}},
       {"stack/l"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    for (const auto& [file, content] : c.files) dir.Write(file, content);
    EXPECT_EQ(DirectModules(dir.path().string(), "stack"), c.want);
  }
  testing::TempDir empty;
  // A folder that does not exist yields an empty list, not a failure.
  EXPECT_THAT(DirectModules(empty.path().string(), "missing"), IsEmpty());
}

// A tree of `count` stack folders: every third uses the shared module, every fifth a module of
// its own; the rest use none.
std::vector<std::string> WriteStackTree(const testing::TempDir& dir, int count) {
  std::vector<std::string> dirs;
  for (int i = 0; i < count; ++i) {
    const std::string name = "stacks/s" + std::to_string(i);
    std::string text = "resource \"terraform_data\" \"x\" {}\n";
    // "../../modules/shared" seen from "stacks/sN" resolves to "modules/shared".
    if (i % 3 == 0) text += "module \"shared\" {\n  source = \"../../modules/shared\"\n}\n";
    if (i % 5 == 0) text += "module \"own\" {\n  source = \"./own\"\n}\n";
    dir.Write(name + "/main.tf", text);
    dirs.push_back(name);
  }
  // The shared module has a local module of its own, so a stack using it also resolves
  // "modules/shared/inner". For example, s15 (divisible by 3 and by 5) gets shared, inner and its
  // own module. Neither "own" folder is ever written, yet it is still listed.
  dir.Write("modules/shared/main.tf", "module \"inner\" {\n  source = \"./inner\"\n}\n");
  return dirs;
}

TEST(ModuleScanTest, WorkersReadWhatOneReaderWouldRead) {
  struct Case {
    int dirs;
    std::size_t max_workers;
    std::size_t want_workers;
  };
  // Small trees get no workers (0 or 10 folders). With a cap of 4, 130 folders get 2 and 300 get
  // 4. A cap of 1 gives 1, and a cap of 0 gives none even for 300 folders.
  const Case cases[] = {
      {0, 4, 0}, {10, 4, 0}, {130, 4, 2}, {300, 4, 4}, {300, 1, 1}, {300, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.dirs << " folders, at most " << c.max_workers);
    testing::TempDir dir;
    const std::vector<std::string> dirs = WriteStackTree(dir, c.dirs);
    const std::string root = dir.path().string();
    ModuleScan scan(root, dirs, sync::Background(), c.max_workers);
    EXPECT_EQ(scan.Workers(), c.want_workers);
    ModuleReader scanned(root);
    // Finish returns true once the scan has completed and taught the reader.
    ASSERT_TRUE(scan.Finish(scanned));
    ModuleReader alone(root);
    for (const std::string& stack : dirs) {
      EXPECT_EQ(scanned.Modules(stack), alone.Modules(stack)) << stack;
    }
    // Only trees of more than 15 folders contain "stacks/s15". s1 is divisible by neither 3 nor 5,
    // so it has no modules.
    if (c.dirs > 15) {
      EXPECT_THAT(scanned.Modules("stacks/s15"),
                  ElementsAre("modules/shared", "modules/shared/inner", "stacks/s15/own"));
      EXPECT_THAT(scanned.Modules("stacks/s1"), IsEmpty());
    }
  }
}

TEST(ModuleScanTest, ACancelledScanTeachesNothingAndAnAbandonedOneEnds) {
  testing::TempDir dir;
  const std::vector<std::string> dirs = WriteStackTree(dir, 300);
  const std::string root = dir.path().string();

  auto [ctx, cancel] = sync::WithCancel(sync::Background());
  // Cancelling before the scan is built means it starts with a context that is already done.
  cancel();
  ModuleScan cancelled(root, dirs, ctx, 4);
  ModuleReader reader(root);
  EXPECT_FALSE(cancelled.Finish(reader));
  // Untaught, the reader reads the folders itself rather than taking the scan's empty slots.
  EXPECT_THAT(reader.Modules("stacks/s0"),
              ElementsAre("modules/shared", "modules/shared/inner", "stacks/s0/own"));

  // Never finished: the destructor stops and waits for the workers.
  { ModuleScan abandoned(root, dirs, sync::Background(), 4); }
}

}  // namespace
}  // namespace stratoweft::changes
