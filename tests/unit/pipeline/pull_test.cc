/*
 * Tests the pull stage, which gathers the container images a run will use and pulls each with
 * docker. `uniqueImages` collects terraform's image and the images of the hooks that apply to the
 * action, the enabled stacks and the target. Each image is rendered per stack, trimmed,
 * deduplicated and sorted. `pull::Run` prints a bold header per image, pulls it and returns one
 * error per failed pull. The pull tests prepend the fixtures' bin folder to PATH, and an
 * environment variable names the images whose pull should fail.
 */
#include "pipeline/pull/pull.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "support/stacks.h"
#include "support/temp_dir.h"
#include "sync/context.h"

namespace stratoweft::pull {
namespace {

using ::stratoweft::testing::FixturesBin;
using ::stratoweft::testing::MakeStack;

// Makes a before-hook that runs `true`; with empty action and stack sets the tests treat it as
// applying to every action and stack.
model::Hook hook(std::string name, std::string image, model::StringSet actions = {},
                 model::StringSet stacks = {}) {
  model::Hook h;
  h.Name = std::move(name);
  h.Image = std::move(image);
  h.Action = std::move(actions);
  h.Stack = std::move(stacks);
  h.Before = true;
  h.Run = {"true"};
  return h;
}

// Puts the docker stand-in first on PATH for the life of the object.
class StandInPath {
 public:
  // Keeps the old PATH, or empty if unset, and puts the fixtures' bin folder before it.
  StandInPath() : old_(getenv("PATH") ? getenv("PATH") : "") {
    setenv("PATH", (FixturesBin().string() + ":" + old_).c_str(), 1);
  }
  // Restores PATH and clears the failure list, so later tests see the normal environment.
  ~StandInPath() {
    setenv("PATH", old_.c_str(), 1);
    unsetenv("STANDIN_DOCKER_FAIL_PULL");
  }

 private:
  std::string old_;
};

// `Input` holds a pointer to `config`, so the config must outlive the call.
std::vector<std::string> imagesFor(const model::Config& config, const model::Action& action,
                                   const model::Stacks& stacks, std::string target = "") {
  Input in;
  in.Action = action;
  in.Stacks = stacks;
  in.Config = &config;
  in.Target = std::move(target);
  return uniqueImages(in);
}

TEST(PullTest, UniqueImagesTrimsAndDeduplicates) {
  model::Config config;
  config.Image = " tf:1 ";
  // " tf:1 " and "  tf:1" trim to the same image and are counted once; the empty image of hook c
  // is dropped; the result is sorted.
  config.Hooks = {hook("a", "tf:1"), hook("b", "  tf:1"), hook("c", ""), hook("d", "lint:2")};
  EXPECT_EQ(imagesFor(config, "plan", {MakeStack("net")}),
            (std::vector<std::string>{"lint:2", "tf:1"}));
}

TEST(PullTest, HookSelectionFollowsActionAndEnabledStacks) {
  model::Config config;
  config.Hooks = {hook("apply-only", "a:1", {"apply"}), hook("db-only", "db:1", {}, {"db"}),
                  hook("any", "any:1")};
  // The apply-only hook joins only for apply, and the db-only hook only when a db stack is in the
  // list.
  EXPECT_EQ(imagesFor(config, "apply", {MakeStack("net")}),
            (std::vector<std::string>{"a:1", "any:1"}));
  EXPECT_EQ(imagesFor(config, "plan", {MakeStack("net"), MakeStack("db")}),
            (std::vector<std::string>{"any:1", "db:1"}));
  // A disabled db stack brings in no hook image.
  EXPECT_EQ(imagesFor(config, "plan", {MakeStack("db", /*disabled=*/true)}),
            std::vector<std::string>{});
  // Terraform's image runs only in an enabled stack, so with none there is nothing to pull.
  config.Image = "tf:1";
  EXPECT_EQ(imagesFor(config, "plan", {}), std::vector<std::string>{});
  EXPECT_EQ(imagesFor(config, "plan", {MakeStack("db", /*disabled=*/true)}),
            std::vector<std::string>{});
  EXPECT_EQ(imagesFor(config, "plan", {MakeStack("net")}), (std::vector<std::string>{"any:1", "tf:1"}));
}

// The images are pulled as they will run: rendered for each stack and the target, and only
// those of the hooks that run for the target.
TEST(PullTest, ImagesAreRenderedForEachStackAndTheTarget) {
  model::Config config;
  config.Image = "tf:{{ env }}";
  config.Default = {{"env", "none"}};
  config.Targets = {{"dev", {{"env", "dev"}}}, {"prod", {{"env", "prod"}}}};
  model::Hook per_stack = hook("lint", "lint:{{ stack }}-{{ env }}");
  model::Hook prod_only = hook("audit", "audit:{{ env }}");
  prod_only.Target = {"prod"};
  config.Hooks = {per_stack, prod_only};
  struct Case {
    std::string target;
    model::Stacks stacks;
    std::vector<std::string> want;
  };
  // The per-stack hook gives one image per enabled stack, e.g. lint:db-dev and lint:net-dev. The
  // prod-only audit hook is kept for prod and for an empty target. Without a target, env falls
  // back to the default "none".
  const Case cases[] = {
      {"dev", {MakeStack("net"), MakeStack("db")}, {"lint:db-dev", "lint:net-dev", "tf:dev"}},
      {"prod", {MakeStack("net")}, {"audit:prod", "lint:net-prod", "tf:prod"}},
      // Without a target no hook is left out for its target list, as in the pipeline.
      {"", {MakeStack("net")}, {"audit:none", "lint:net-none", "tf:none"}},
      {"dev", {MakeStack("net"), MakeStack("db", /*disabled=*/true)}, {"lint:net-dev", "tf:dev"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(imagesFor(config, "plan", c.stacks, c.target), c.want) << c.target;
  }
}

TEST(PullTest, PullsEachImageAndReportsEveryFailure) {
  StandInPath path;
  // The pulls of bad:1 and worse:2 fail; good:1 succeeds.
  setenv("STANDIN_DOCKER_FAIL_PULL", "bad:1,worse:2", 1);
  model::Config config;
  config.Image = "good:1";
  config.Hooks = {hook("a", "bad:1"), hook("b", "worse:2")};
  Input in;
  in.Action = "plan";
  in.Stacks = {MakeStack("net")};
  in.Config = &config;
  output::StringWriter out;
  std::vector<Error> errs = pull::Run(in, out, sync::Background());
  ASSERT_EQ(errs.size(), 2u);
  // `rfind(..., 0) == 0` checks a prefix. The errors come in image order and good:1 adds none.
  EXPECT_EQ(errs[0].Message().rfind("could not pull bad:1: exit status 1", 0), 0u)
      << errs[0].Message();
  EXPECT_EQ(errs[1].Message().rfind("could not pull worse:2: ", 0), 0u);
  // A header per image, in bold, with the command line.
  for (const char* image : {"bad:1", "good:1", "worse:2"}) {
    EXPECT_NE(out.str().find(std::string(" > \033[1mdocker pull ") + image + "\033[22m\n\n"),
              std::string::npos)
        << out.str();
  }
}

TEST(PullTest, NothingToPullWritesNothing) {
  model::Config config;
  Input in;
  in.Action = "apply";
  in.Config = &config;
  output::StringWriter out;
  // No image and no hooks: nothing is pulled, no header is printed and no error is returned.
  EXPECT_TRUE(pull::Run(in, out, sync::Background()).empty());
  EXPECT_EQ(out.str(), "");
}

TEST(PullTest, CancelledContextPullsNothingMore) {
  StandInPath path;
  model::Config config;
  config.Image = "tf:1";
  Input in;
  in.Action = "apply";
  in.Stacks = {MakeStack("net")};
  in.Config = &config;
  auto [ctx, cancel] = sync::WithCancel(sync::Background());
  cancel();
  output::StringWriter out;
  // A context cancelled before the run pulls nothing and returns no error.
  EXPECT_TRUE(pull::Run(in, out, ctx).empty());
  EXPECT_EQ(out.str(), "");
}

TEST(PullTest, MissingDockerIsAStartErrorPerImage) {
  const std::string old = getenv("PATH") ? getenv("PATH") : "";
  setenv("PATH", "/nonexistent", 1);
  model::Config config;
  config.Image = "tf:1";
  config.Hooks = {hook("a", "lint:1")};
  Input in;
  in.Action = "plan";
  in.Stacks = {MakeStack("net")};
  in.Config = &config;
  output::StringWriter out;
  std::vector<Error> errs = pull::Run(in, out, sync::Background());
  // PATH is restored before the asserts, so a failed assert does not leave it pointing nowhere.
  setenv("PATH", old.c_str(), 1);
  // docker cannot be started, so each of the two images, tf:1 and lint:1, gives its own error.
  ASSERT_EQ(errs.size(), 2u);
  EXPECT_NE(errs[0].Message().find("docker"), std::string::npos) << errs[0].Message();
}

}  // namespace
}  // namespace stratoweft::pull
