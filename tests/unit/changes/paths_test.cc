/*
 * Table tests for the path helpers in changes. Generated spots files a run writes for itself.
 * PlainPathspec decides whether git would read a path literally. GlobMatch matches patterns.
 * ParseNameStatus splits NUL-separated name-status output. FromTop rebases repository-top paths
 * onto the working directory. DirectoryIndex maps a path to the registered directories that
 * contain it, deepest first.
 */
#include "changes/paths.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace stratoweft::changes {
namespace {

TEST(GeneratedTest, FilesARunWritesNeverCount) {
  struct Case {
    const char* path;
    bool generated;
  };
  // Names starting with "stratoweft." count when they end in .tf, .auto.tfvars or
  // .auto.tfvars.json, and so does any .tfplan. A top-level name of double-dash-joined parts
  // counts with .txt but not with .md. Everything under .terraform/ counts, while the sibling lock
  // file does not.
  const Case cases[] = {
      {"net/stratoweft.tf", true},
      {"net/stratoweft.auto.tfvars", true},
      {"net/stratoweft.outputs.auto.tfvars.json", true},
      {"net/stratoweft.tfplan", true},
      {"net/prod.tfplan", true},
      {"stratoweft--20261216--plan--net--1.txt", true},
      {"net/.terraform/providers/x", true},
      {"net/.terraform.lock.hcl", false},
      {"net/main.tf", false},
      {"net/stratoweft.tf.bak", false},
      {"net/stratoweft--notes.md", false},
      {"stratoweft.yml", false},
  };
  for (const Case& c : cases) EXPECT_EQ(Generated(c.path), c.generated) << c.path;
}

TEST(PlainPathspecTest, OnlyPathsGitReadsAsThemselves) {
  struct Case {
    const char* path;
    bool plain;
  };
  // Rejected: empty paths, "." and "..", escapes upward, absolute paths, a leading ":" (git's
  // magic prefix), and the glob characters "*", "[", "?" and a backslash. Spaces, dashes,
  // underscores and dots inside names are accepted.
  const Case cases[] = {
      {"net", true},
      {"stacks/s00000/common.tfvars", true},
      {"modules/web/inner", true},
      {"with space/and-dash_1.2", true},
      {"", false},
      {".", false},
      {"..", false},
      {"../outside", false},
      {"/abs/path", false},
      {":(glob)net", false},
      {":/", false},
      {"net/*", false},
      {"we[ir]d", false},
      {"what?", false},
      {"back\\slash", false},
  };
  for (const Case& c : cases) EXPECT_EQ(PlainPathspec(c.path), c.plain) << c.path;
}

TEST(GlobMatchTest, ElementsAndDoubleStars) {
  struct Case {
    const char* pattern;
    const char* path;
    bool match;
  };
  const Case cases[] = {
      {"scripts/*.sh", "scripts/deploy.sh", true},
      {"scripts/*.sh", "scripts/sub/deploy.sh", false},
      {"scripts/**", "scripts/sub/deploy.sh", true},
      {"scripts/**/*.sh", "scripts/deploy.sh", true},
      {"scripts/**/*.sh", "scripts/a/b/deploy.sh", true},
      {"**/shared.json", "data/x/shared.json", true},
      {"**/shared.json", "shared.json", true},
      {"./data/?.csv", "data/a.csv", true},
      {"data/?.csv", "data/ab.csv", false},
      {"data/[ab].csv", "data/b.csv", true},
      {"data", "data/b.csv", false},
      {"../common/*.tf", "../common/main.tf", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GlobMatch(c.pattern, c.path), c.match) << c.pattern << " " << c.path;
  }
}

TEST(ParseNameStatusTest, ReadsStatusAndPathPairs) {
  // The length is given explicitly because of the embedded NULs. Three status/path pairs, each
  // part NUL-terminated, come to 2+12+2+9+2+9 = 36 bytes. A newline inside a path is kept as part
  // of that path.
  const std::string text("M\0net/main.tf\0D\0old name\0A\0new\nline\0", 36);
  EXPECT_THAT(ParseNameStatus(text),
              ::testing::ElementsAre(FileChange{'M', "net/main.tf"}, FileChange{'D', "old name"},
                                     FileChange{'A', "new\nline"}));
  EXPECT_TRUE(ParseNameStatus("").empty());
}

TEST(FromTopTest, PathsBecomeRelativeToTheWorkingDirectory) {
  struct Case {
    const char* path;
    const char* prefix;
    const char* want;
  };
  // The prefix is the working directory relative to the top, with a trailing slash. Paths under it
  // lose the prefix. Other paths climb one "../" per prefix element they do not share: "a/c/x.tf"
  // under "a/b/" shares "a" and becomes "../c/x.tf". "infra2/" is not under "infra/" despite the
  // shared letters.
  const Case cases[] = {
      {"net/main.tf", "", "net/main.tf"},
      {"infra/net/main.tf", "infra/", "net/main.tf"},
      {"infra/stratoweft.yml", "infra/", "stratoweft.yml"},
      {"modules/vpc/main.tf", "infra/", "../modules/vpc/main.tf"},
      {"infra2/x.tf", "infra/", "../infra2/x.tf"},
      {"a/c/x.tf", "a/b/", "../c/x.tf"},
  };
  for (const Case& c : cases) EXPECT_EQ(FromTop(c.path, c.prefix), c.want) << c.path;
}

TEST(DirectoryIndexTest, TheDeepestDirectoryOwnsAPath) {
  // "./net/edge/" normalises to the same directory as "net/edge", so ids 1 and 2 share one entry.
  DirectoryIndex index;
  index.Add("net", 0);
  index.Add("net/edge", 1);
  index.Add("./net/edge/", 2);
  index.Add("network", 3);
  index.Add("../shared", 4);
  struct Case {
    const char* path;
    std::vector<std::size_t> deepest;
    std::vector<std::size_t> all;
  };
  // Matching is by whole elements: "net/edgy" is not under "net/edge" and "network" is not under
  // "net". Deepest returns null when nothing contains the path. All lists the deepest ids first,
  // then those of enclosing directories.
  const Case cases[] = {
      {"net/main.tf", {0}, {0}},
      {"net/edge/main.tf", {1, 2}, {1, 2, 0}},
      {"net/edgy/main.tf", {0}, {0}},
      {"network/main.tf", {3}, {3}},
      {"netw", {}, {}},
      {"../shared/x.tf", {4}, {4}},
      {"README.md", {}, {}},
  };
  for (const Case& c : cases) {
    const auto* found = index.Deepest(c.path);
    EXPECT_EQ(found == nullptr ? std::vector<std::size_t>{} : *found, c.deepest) << c.path;
    EXPECT_EQ(index.All(c.path), c.all) << c.path;
  }
  DirectoryIndex root;
  // "." owns every path that no deeper directory claims.
  root.Add(".", 7);
  root.Add("app", 8);
  EXPECT_EQ(*root.Deepest("README.md"), std::vector<std::size_t>{7});
  EXPECT_EQ(*root.Deepest("app/main.tf"), std::vector<std::size_t>{8});
}

}  // namespace
}  // namespace stratoweft::changes
