// The bundled example repository driven as README's main job drives it: every command on a fresh
// copy of examples/, the terraform stand-in first on PATH, checked on the lines a user reads
// (progress lines, margins, the status table and the resource summary) and on what terraform
// was asked to do (the stand-in's journal).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "fixtures/bin/standin_journal.h"
#include "support/json.h"
#include "support/temp_dir.h"

namespace stratoweft::e2e::examples_test {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

// The enabled stacks in configuration order, with their directories and the terraform_data
// resources their configuration declares.
struct StackInfo {
  std::string name;
  std::string dir;
  int resources;
};
const std::vector<StackInfo> kStacks = {{"network", "network", 2},
                                        {"dns", "dns", 2},
                                        {"database", "database", 1},
                                        {"app", "services/app", 1},
                                        {"monitoring", "monitoring", 2}};
// stack -> the stacks it needs.
const std::map<std::string, std::vector<std::string>> kNeeds = {{"dns", {"network"}},
                                                                {"database", {"network"}},
                                                                {"app", {"database", "dns"}},
                                                                {"monitoring", {"app"}}};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

// True when `text` is `pattern` with each '#' standing for one digit.
bool Like(std::string_view text, std::string_view pattern) {
  if (text.size() != pattern.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (pattern[i] == '#' ? !isdigit(static_cast<unsigned char>(text[i])) : text[i] != pattern[i]) {
      return false;
    }
  }
  return true;
}

// The messages of the "HH:MM:SS > message" progress lines, in order.
std::vector<std::string> Messages(const std::string& out) {
  std::vector<std::string> messages;
  for (const std::string& line : Lines(out)) {
    if (line.size() > 11 && Like(line.substr(0, 11), "##:##:## > ")) {
      messages.push_back(line.substr(11));
    }
  }
  return messages;
}

// True when some line of `raw`, without escape sequences, is `text` behind the margin of `labels`:
// each label, or the blank entry that follows them, padded to the longest label, then " │ ".
bool HasMarginLine(const std::string& raw, const std::vector<std::string>& labels,
                   const std::string& text) {
  // terraform colours its output whatever NO_COLOR says; the margin carries those colours over.
  const std::string out = StripSgr(raw);
  size_t width = 0;
  for (const std::string& l : labels) width = std::max(width, l.size());
  std::vector<std::string> entries = labels;
  entries.push_back("");
  for (std::string& e : entries) e.resize(width, ' ');
  const std::vector<std::string> lines = Lines(out);
  return std::any_of(entries.begin(), entries.end(), [&](const std::string& e) {
    return std::find(lines.begin(), lines.end(), e + " │ " + text) != lines.end();
  });
}

// One row of the terraform status table, cut at its fixed columns.
struct Row {
  std::string glyph, name, status, before, after;
};

std::string Trim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// The rows of the last table that lists the disabled stack legacy (the final table does; the
// tables drawn after each update in verbose mode leave disabled stacks out).
std::vector<Row> FinalTable(const std::string& out) {
  const std::vector<std::string> lines = Lines(out);
  size_t last = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind(" ⛔ legacy ", 0) == 0) last = i;
  }
  if (last == lines.size()) return {};
  size_t first = last;
  while (first > 0 && !lines[first - 1].empty()) --first;
  std::vector<Row> rows;
  for (size_t i = first; i <= last; ++i) {
    // " " glyph " " name (30) "  " status (30) " " before (30) " " after (30)
    const std::string& line = lines[i];
    size_t glyph_end = line.find(' ', 1);
    std::string rest = line.substr(glyph_end + 1);
    if (rest.size() < 125) rest.resize(125, ' ');
    rows.push_back({line.substr(1, glyph_end - 1), Trim(rest.substr(0, 30)),
                    Trim(rest.substr(32, 30)), Trim(rest.substr(63, 30)),
                    Trim(rest.substr(94, 31))});
  }
  return rows;
}

// Successes are festive in December.
bool IsSuccessGlyph(const std::string& glyph) { return glyph == "✅" || glyph == "🎄"; }

class ExamplesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::copy(testing::SourceDir() / "examples", root(), fs::copy_options::recursive);
  }

  fs::path root() const { return dir_.path() / "repo"; }
  std::string journal() const { return (dir_.path() / "journal").string(); }

  RunResult Run(std::vector<std::string> args, bool colour = false) {
    RunOptions options;
    options.args = std::move(args);
    options.cwd = root();
    if (!colour) options.env["NO_COLOR"] = "1";
    options.env["STANDIN_JOURNAL"] = journal();
    options.env["STRATOWEFT_CONCURRENCY"] = std::nullopt;
    options.env["STRATOWEFT_XMAS"] = std::nullopt;
    options.env["BUILD_URL"] = std::nullopt;
    options.path_prefix = {FixturesBinDir()};
    return RunStratoweft(options);
  }

  // Runs a command that must succeed; the journal then holds only its own records.
  RunResult Ok(std::vector<std::string> args) {
    fs::remove(journal());
    RunResult result = Run(std::move(args));
    EXPECT_EQ(result.exit_code, 0) << Describe(result);
    EXPECT_EQ(result.err, "") << Describe(result);
    return result;
  }

  // The start and exit records of terraform, each with the stack it ran for.
  struct Step {
    std::string kind;  // start or exit
    std::string stack;
    std::vector<std::string> argv;
    std::string cwd;
    int exit = -1;
  };
  std::vector<Step> TerraformSteps() const {
    std::map<long, std::string> stack_of;
    std::vector<Step> steps;
    for (const standin::Record& r : standin::ReadJournal(journal())) {
      if (r.prog != "terraform") continue;
      if (r.kind == "start") {
        stack_of[r.pid] = r.EnvValue("STRATOWEFT_STACK");
        steps.push_back({"start", stack_of[r.pid], r.argv, r.cwd});
      } else if (r.kind == "exit") {
        steps.push_back({"exit", stack_of[r.pid], {}, "", r.exit});
      }
    }
    return steps;
  }
  // The stacks terraform started for, in order.
  std::vector<std::string> Started() const {
    std::vector<std::string> names;
    for (const Step& s : TerraformSteps()) {
      if (s.kind == "start") names.push_back(s.stack);
    }
    return names;
  }
  // Position of the first step of `kind` for `stack`; -1 when there is none.
  long Position(const std::string& kind, const std::string& stack) const {
    const std::vector<Step> steps = TerraformSteps();
    for (size_t i = 0; i < steps.size(); ++i) {
      if (steps[i].kind == kind && steps[i].stack == stack) return static_cast<long>(i);
    }
    return -1;
  }

  void Prepare(const std::string& target = "dev") {
    Ok({"generate", target});
    Ok({"init", target});
  }

  testing::TempDir dir_;
};

TEST_F(ExamplesTest, GenerateWritesEachTargetsAttributesAndVariables) {
  struct Case {
    std::string target;
    std::map<std::string, std::vector<std::string>> tfvars;  // stack dir -> lines it must hold
    std::map<std::string, std::vector<std::string>> absent;  // stack dir -> lines it must not
  };
  const Case cases[] = {
      {"dev",
       {{"network",
         {"availability_zones = [\"eu-west-1a\", \"eu-west-1b\"]", "cidr_block = \"10.20.0.0/16\"",
          "  environment = \"dev\""}},
        {"database", {"engine = \"postgres-16\""}},
        {"services/app", {"image = \"registry.example.internal/app:1.42.0\""}},
        {"dns", {"  cost_centre = \"engineering\""}}},
       {{"database", {"instance_class = \"db.large\""}},
        {"services/app", {"replicas = 3"}},
        {"dns", {"cidr_block = \"10.20.0.0/16\""}}}},
      {"prod",
       {{"network",
         {"availability_zones = [\"eu-central-1a\", \"eu-central-1b\", \"eu-central-1c\"]"}},
        {"database",
         {"engine = \"postgres-16\"", "instance_class = \"db.large\"", "multi_az = true"}},
        {"services/app", {"replicas = 3"}},
        {"monitoring", {"  backup      = \"daily\""}}},
       {{"monitoring", {"replicas = 3"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const RunResult result = Ok({"generate", c.target});
    // One attribute line per enabled stack, in configuration order; legacy is disabled.
    const std::string region = c.target == "prod" ? "eu-central-1" : "eu-west-1";
    const std::string size = c.target == "prod" ? "large" : "small";
    std::string want;
    for (const StackInfo& s : kStacks) {
      want += "k:env,v:" + c.target + ",k:owner,v:platform-team,k:region,v:" + region +
              ",k:size,v:" + size + ",k:stack,v:" + s.name + "\n";
      const std::string locals = testing::TempDir::Read(root() / s.dir / "stratoweft.tf");
      EXPECT_THAT(locals, HasSubstr("  stack = \"" + s.name + "\"\n")) << s.name;
      EXPECT_THAT(locals, HasSubstr("  env = \"" + c.target + "\"\n")) << s.name;
    }
    EXPECT_EQ(result.out, want);
    EXPECT_FALSE(fs::exists(root() / "legacy" / "stratoweft.tf"));
    for (const auto& [dir, lines] : c.tfvars) {
      const std::string tfvars = testing::TempDir::Read(root() / dir / "stratoweft.auto.tfvars");
      EXPECT_THAT(tfvars, HasSubstr("# This file was generated by stratoweft on ")) << dir;
      for (const std::string& line : lines) EXPECT_THAT(tfvars, HasSubstr(line + "\n")) << dir;
    }
    for (const auto& [dir, lines] : c.absent) {
      const std::string tfvars = testing::TempDir::Read(root() / dir / "stratoweft.auto.tfvars");
      for (const std::string& line : lines) EXPECT_THAT(tfvars, Not(HasSubstr(line))) << dir;
    }
  }
}

TEST_F(ExamplesTest, InitHandsEveryStackItsOwnStatePath) {
  const RunResult result = Ok({"init", "dev"});
  std::vector<std::string> started;
  for (const Step& s : TerraformSteps()) {
    if (s.kind != "start") continue;
    started.push_back(s.stack);
    EXPECT_THAT(s.argv, ElementsAre("terraform", "init", "-input=false", "-reconfigure",
                                    "-backend-config=path=" + s.stack + ".tfstate"));
  }
  EXPECT_THAT(started,
              ::testing::UnorderedElementsAre("network", "dns", "database", "app", "monitoring"));
  for (const StackInfo& s : kStacks) {
    SCOPED_TRACE(s.name);
    EXPECT_TRUE(HasMarginLine(result.out, {s.name}, "Terraform has been successfully initialized!"))
        << result.out;
    EXPECT_TRUE(HasMarginLine(result.out, {s.name},
                              "Successfully configured the backend \"local\"! Terraform will "
                              "automatically"))
        << result.out;
    // init also generated the stack's files.
    EXPECT_TRUE(fs::exists(root() / s.dir / "stratoweft.tf"));
  }
  // Only the output of terraform is printed: no progress lines, no table.
  EXPECT_THAT(Messages(result.out), ElementsAre());
  EXPECT_THAT(result.out, Not(HasSubstr("legacy")));
}

TEST_F(ExamplesTest, InitReportsABackendSettingTerraformRejects) {
  // A setting of another backend type instead of the local backend's path.
  std::string config = testing::TempDir::Read(root() / "stratoweft.yml");
  const std::string path = "  path: \"{{ stack }}.tfstate\"";
  ASSERT_NE(config.find(path), std::string::npos);
  dir_.Write("repo/stratoweft.yml", config.replace(config.find(path), path.size(), "  bucket: x"));
  const RunResult init = Run({"init", "dev", "-s", "network"});
  EXPECT_EQ(init.exit_code, 6) << Describe(init);
  EXPECT_THAT(init.err, HasSubstr("Error: could not fully initialize"));
  EXPECT_THAT(init.err, HasSubstr("network initialization failed"));
  EXPECT_TRUE(
      HasMarginLine(init.out, {"network"},
                    "│ The backend configuration argument \"bucket\" given on the command line is"))
      << init.out;
}

TEST_F(ExamplesTest, PlanThenApplyTheSavedPlansInDependencyOrder) {
  Prepare();
  const RunResult plan = Ok({"plan", "dev", "--file"});
  for (const StackInfo& s : kStacks) {
    SCOPED_TRACE(s.name);
    const std::string summary =
        "Plan: " + std::to_string(s.resources) + " to add, 0 to change, 0 to destroy.";
    EXPECT_TRUE(HasMarginLine(plan.out, {s.name}, summary)) << plan.out;
    EXPECT_TRUE(fs::exists(root() / s.dir / "stratoweft.tfplan"));
    // The resource summary: the stack padded to 30, then terraform's own line.
    EXPECT_THAT(plan.out, HasSubstr("\n" + (s.name + std::string(30 - s.name.size(), ' ')) + " " +
                                    summary + "\n"));
  }
  for (const Step& s : TerraformSteps()) {
    if (s.kind == "start") {
      EXPECT_THAT(s.argv,
                  ElementsAre("terraform", "plan", "-input=false", "-out", "stratoweft.tfplan"));
    }
  }

  // With room for every stack at once, only the dependencies hold the stacks back.
  const RunResult apply = Ok({"apply", "dev", "--file", "-c", "8"});
  // Every stack starts only after the stacks it needs have finished.
  for (const auto& [stack, needs] : kNeeds) {
    for (const std::string& need : needs) {
      EXPECT_LT(Position("exit", need), Position("start", stack)) << stack << " needs " << need;
    }
  }
  for (const Step& s : TerraformSteps()) {
    if (s.kind == "start") {
      EXPECT_THAT(s.argv, ElementsAre("terraform", "apply", "-input=false", "-auto-approve",
                                      "stratoweft.tfplan"));
    }
  }
  const std::vector<std::string> messages = Messages(apply.out);
  auto at = [&](const std::string& m) {
    return std::find(messages.begin(), messages.end(), m) - messages.begin();
  };
  for (const StackInfo& s : kStacks) {
    SCOPED_TRACE(s.name);
    // Progress lines in the order of the stack's steps.
    const long started = at("running generated before " + s.name);
    const long applying = at("applying " + s.name + " stack");
    const long applied = at(s.name + " stack applied!");
    const long recorded = at("record after " + s.name + " completed");
    EXPECT_LT(started, applying);
    EXPECT_LT(applying, applied);
    EXPECT_LT(applied, recorded);
    EXPECT_LT(recorded, static_cast<long>(messages.size()));
    const std::string summary = "Apply complete! Resources: " + std::to_string(s.resources) +
                                " added, 0 changed, 0 destroyed.";
    EXPECT_TRUE(HasMarginLine(apply.out, {s.name}, summary)) << apply.out;
    EXPECT_THAT(apply.out, HasSubstr("\n" + (s.name + std::string(30 - s.name.size(), ' ')) + " " +
                                     summary + "\n"));
    // The after hook's output: on screen behind its margin, and in its output file.
    const std::string record = s.name + " applied to dev in eu-west-1";
    EXPECT_TRUE(HasMarginLine(apply.out, {"record", "after", s.name}, record)) << apply.out;
    EXPECT_EQ(testing::TempDir::Read(root() / s.dir / "last-apply.txt"), record + "\n");
    // The state lives where the backend setting put it.
    EXPECT_TRUE(fs::exists(root() / s.dir / (s.name + ".tfstate")));
  }
  // Hooks restricted by stack and target.
  EXPECT_THAT(apply.out, HasSubstr("\nsnapshot │ snapshot of database (dev) taken before apply\n"));
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "running snapshot before database"), 1);
  EXPECT_THAT(apply.out, Not(HasSubstr("announce")));

  const std::vector<Row> table = FinalTable(apply.out);
  ASSERT_EQ(table.size(), kStacks.size() + 1) << apply.out;
  for (size_t i = 0; i < kStacks.size(); ++i) {
    SCOPED_TRACE(kStacks[i].name);
    EXPECT_TRUE(IsSuccessGlyph(table[i].glyph)) << table[i].glyph;
    EXPECT_EQ(table[i].name, kStacks[i].name);
    EXPECT_TRUE(Like(table[i].status, "success in ##m ##s")) << table[i].status;
    const std::string befores = kStacks[i].name == "database" ? "2" : "1";
    EXPECT_TRUE(Like(table[i].before, befores + " before in ##m ##s")) << table[i].before;
    EXPECT_TRUE(Like(table[i].after, "1 after in ##m ##s")) << table[i].after;
  }
  EXPECT_EQ(table.back().glyph, "⛔");
  EXPECT_EQ(table.back().status, "disabled");
  EXPECT_EQ(table.back().before + table.back().after, "");

  // The same plan cannot be applied twice, as with terraform; a new plan finds nothing to do.
  const RunResult again = Run({"apply", "dev", "--file", "-s", "network", "-d=false"});
  EXPECT_EQ(again.exit_code, 6) << Describe(again);
  EXPECT_THAT(again.out, HasSubstr("Saved plan is stale"));
  EXPECT_THAT(again.err, HasSubstr("network has failed to apply!"));
  const RunResult replan = Ok({"plan", "dev"});
  for (const StackInfo& s : kStacks) {
    EXPECT_THAT(replan.out,
                HasSubstr("\n" + (s.name + std::string(30 - s.name.size(), ' ')) +
                          " No changes. Your infrastructure matches the configuration.\n"));
  }
}

TEST_F(ExamplesTest, DestroyRunsAgainstTheDependencies) {
  Prepare();
  Ok({"apply", "dev"});
  const RunResult destroy = Ok({"destroy", "dev", "-c", "8"});
  for (const auto& [stack, needs] : kNeeds) {
    for (const std::string& need : needs) {
      EXPECT_LT(Position("exit", stack), Position("start", need))
          << need << " is needed by " << stack;
    }
  }
  for (const StackInfo& s : kStacks) {
    SCOPED_TRACE(s.name);
    EXPECT_TRUE(HasMarginLine(
        destroy.out, {s.name},
        "Destroy complete! Resources: " + std::to_string(s.resources) + " destroyed."))
        << destroy.out;
  }
  EXPECT_THAT(destroy.out, HasSubstr("\nsnapshot │ snapshot of database (dev) taken before "
                                     "destroy\n"));
  // No resource summary after a destroy.
  EXPECT_THAT(destroy.out, Not(HasSubstr("network                        Destroy complete!")));
  const RunResult plan = Ok({"plan", "dev"});
  EXPECT_THAT(plan.out, HasSubstr("\nnetwork                        Plan: 2 to add, 0 to change, "
                                  "0 to destroy.\n"));
}

TEST_F(ExamplesTest, ValidateAndRunVisitEveryEnabledStack) {
  Prepare();
  const RunResult validate = Ok({"validate", "dev"});
  for (const StackInfo& s : kStacks) {
    EXPECT_TRUE(HasMarginLine(validate.out, {s.name}, "Success! The configuration is valid."))
        << validate.out;
  }
  EXPECT_THAT(Started(),
              ::testing::UnorderedElementsAre("network", "dns", "database", "app", "monitoring"));
  // validate runs no hooks.
  EXPECT_THAT(validate.out, Not(HasSubstr("generated")));

  const RunResult run = Ok({"run", "dev", "ls", "main.tf"});
  const std::vector<std::string> lines = Lines(run.out);
  for (const StackInfo& s : kStacks) {
    SCOPED_TRACE(s.name);
    EXPECT_TRUE(HasMarginLine(run.out, {s.name}, "main.tf")) << run.out;
    // The run table: glyph, the name padded to 15, two spaces, the status.
    const std::string prefix = " " + (s.name + std::string(15 - s.name.size(), ' ')) + "  ";
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
      for (const std::string glyph : {"✅", "🎄"}) {
        if (Like(l, " " + glyph + prefix + "success in ##m ##s")) return true;
      }
      return false;
    })) << run.out;
  }
}

TEST_F(ExamplesTest, SelectionTakesTheNeededStacksAlong) {
  Prepare();
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> stacks;  // planned, in configuration order
  };
  const Case cases[] = {
      {{"plan", "dev", "-s", "app"}, {"network", "dns", "database", "app"}},
      {{"plan", "dev", "-s", "app", "--dependencies=false"}, {"app"}},
      {{"plan", "dev", "--any-tags", "core"}, {"network", "dns"}},
      {{"plan", "dev", "-s", "monitoring", "-s", "dns"},
       {"network", "dns", "database", "app", "monitoring"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Ok(c.args);
    std::vector<std::string> started = Started();
    std::sort(started.begin(), started.end());
    std::vector<std::string> want = c.stacks;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(started, want);
  }
}

// graph goes through the selection of the commands, so the stacks it gives a level are exactly
// the stacks plan then runs, and the level order is an order plan may start them in.
TEST_F(ExamplesTest, GraphShowsWhatPlanRuns) {
  Prepare();
  const std::vector<std::vector<std::string>> selections = {
      {"-s", "app"},
      {"-s", "app", "--dependencies=false"},
      {"--any-tags", "core"},
      {"-s", "monitoring", "-s", "dns", "--reverse"},
      {"--all-tags", "web"},
      {},
  };
  for (const auto& selection : selections) {
    SCOPED_TRACE(::testing::PrintToString(selection));
    std::vector<std::string> graph_args = {"graph", "dev", "--format", "json"};
    graph_args.insert(graph_args.end(), selection.begin(), selection.end());
    const RunResult graph = Ok(graph_args);
    std::string error;
    const auto json = testing::ParseJson(graph.out, &error);
    ASSERT_TRUE(json) << error << "\n" << graph.out;
    std::map<std::string, int> level;
    for (const testing::Json& node : json->Find("nodes")->AsArray()) {
      const testing::Json* l = node.Find("level");
      if (std::holds_alternative<double>(l->value)) {
        level[node.Find("name")->AsString()] = static_cast<int>(std::get<double>(l->value));
      }
    }

    std::vector<std::string> plan_args = {"plan", "dev", "--ordered"};
    plan_args.insert(plan_args.end(), selection.begin(), selection.end());
    Ok(plan_args);
    const std::vector<std::string> started = Started();
    std::vector<std::string> sorted_started = started;
    std::sort(sorted_started.begin(), sorted_started.end());
    std::vector<std::string> shown;
    for (const auto& [name, l] : level) shown.push_back(name);
    EXPECT_EQ(shown, sorted_started);
    // With one stack at a time, a stack never starts before one of a lower level.
    for (std::size_t i = 1; i < started.size(); ++i) {
      EXPECT_LE(level[started[i - 1]], level[started[i]]) << started[i - 1] << ", " << started[i];
    }
  }
}

// README draws the example's graph; it must be what the program draws.
TEST_F(ExamplesTest, ReadmeShowsTheExampleGraphAsTheProgramDrawsIt) {
  const RunResult mermaid = Ok({"graph", "--format", "mermaid"});
  std::ifstream readme(testing::SourceDir() / "README.md");
  const std::string text((std::istreambuf_iterator<char>(readme)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("```mermaid\n" + mermaid.out + "```\n"), std::string::npos)
      << "README's diagram differs from:\n"
      << mermaid.out;
}

// A dry run names the very commands the run then starts: for every stack, terraform's command
// line and directory are those the stand-in saw.
TEST_F(ExamplesTest, DryRunShowsTheCommandsTheRunThenStarts) {
  Prepare();
  const struct {
    std::vector<std::string> args;
    std::string label;  // of terraform's command under each stack
  } cases[] = {
      {{"plan", "dev", "--file"}, "plan"},
      {{"apply", "dev"}, "apply"},
      {{"validate", "dev"}, "validate"},
      {{"init", "dev", "--generate=false", "-s", "network,app"}, "init"},
      {{"destroy", "dev", "-s", "database"}, "destroy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    std::vector<std::string> dry_args = c.args;
    dry_args.push_back("--dry-run");
    const RunResult dry = Ok(dry_args);
    EXPECT_TRUE(standin::ReadJournal(journal()).empty()) << "the dry run started a program";

    // stack -> {command line, directory} of its terraform command, from the plan.
    std::map<std::string, std::pair<std::string, std::string>> planned;
    std::string stack, label;
    std::size_t start = 0;
    while (start < dry.out.size()) {
      std::size_t end = dry.out.find('\n', start);
      if (end == std::string::npos) end = dry.out.size();
      const std::string line = dry.out.substr(start, end - start);
      start = end + 1;
      if (line.starts_with("level ")) {
        const std::size_t name = line.find_first_not_of(' ', line.find(' ', 6));
        stack = line.substr(name, line.find(' ', name) - name);
      } else if (line.starts_with("    command:     ") && label == c.label) {
        planned[stack].first = line.substr(17);
      } else if (line.starts_with("    directory:   ") && label == c.label) {
        planned[stack].second = line.substr(17);
      } else if (line.starts_with("  ") && !line.starts_with("   ")) {
        label = line.substr(2);
      }
    }

    Ok(c.args);
    std::map<std::string, std::pair<std::string, std::string>> started;
    for (const Step& step : TerraformSteps()) {
      if (step.kind != "start") continue;
      std::string command = "terraform";
      for (std::size_t i = 1; i < step.argv.size(); ++i) command += " " + step.argv[i];
      std::string dir = step.cwd;
      // init runs in the stack's folder as configured, relative to ours.
      if (c.label == "init") dir = fs::relative(step.cwd, root()).string();
      started[step.stack] = {command, dir};
    }
    EXPECT_FALSE(started.empty());
    EXPECT_EQ(planned, started) << dry.out;
  }
}

TEST_F(ExamplesTest, AFailedStackStopsTheStacksThatNeedIt) {
  Prepare();
  const testing::TempDir& dir = dir_;
  dir.Write("repo/database/.standin", "fail=apply\nfail_message=Error creating database\n");
  fs::remove(journal());
  const RunResult apply = Run({"apply", "dev"});
  EXPECT_EQ(apply.exit_code, 6) << Describe(apply);
  EXPECT_THAT(apply.err, HasSubstr("Error: one or more stacks could not be applied"));
  EXPECT_THAT(apply.err, HasSubstr("database has failed to apply!"));
  EXPECT_TRUE(HasMarginLine(apply.out, {"database"}, "│ Error: Error creating database"))
      << apply.out;
  // app needs database, monitoring needs app: neither ever starts.
  EXPECT_EQ(Position("start", "app"), -1);
  EXPECT_EQ(Position("start", "monitoring"), -1);
  const std::vector<Row> table = FinalTable(apply.out);
  ASSERT_EQ(table.size(), kStacks.size() + 1) << apply.out;
  std::map<std::string, std::pair<std::string, std::string>> shown;
  for (const Row& r : table) shown[r.name] = {r.glyph, r.status};
  EXPECT_EQ(shown["database"], std::make_pair(std::string("❌"), std::string("failed")));
  EXPECT_EQ(shown["app"], std::make_pair(std::string("🕑"), std::string("not started")));
  EXPECT_EQ(shown["monitoring"], std::make_pair(std::string("🕑"), std::string("not started")));
  EXPECT_TRUE(IsSuccessGlyph(shown["network"].first));
}

TEST_F(ExamplesTest, ColourMarksProgressAndMargins) {
  Prepare();
  const RunResult plan = Run({"plan", "dev", "-s", "network"}, /*colour=*/true);
  ASSERT_EQ(plan.exit_code, 0) << Describe(plan);
  const std::vector<std::string> lines = Lines(plan.out);
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return Like(l, "##:##:## > \x1b[1mplanning network stack\x1b[22m");
  })) << plan.out;
  // The margin is faint, every other line blank; terraform's own colours pass through.
  EXPECT_THAT(plan.out, HasSubstr("\n\x1b[2mnetwork\x1b[22m │ \n\x1b[2m       \x1b[22m │ Terraform "
                                  "used the selected providers"));
  EXPECT_THAT(plan.out, HasSubstr("\n\x1b[2m       \x1b[22m │ \x1b[1mPlan:\x1b[0m 2 to add"));
}

}  // namespace
}  // namespace stratoweft::e2e::examples_test
