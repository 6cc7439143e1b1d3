// The run, init and generate commands from the outside: every exit code with the whole report
// on standard error, what each command leaves in the stacks, the command lines and environments
// it gives its children (through the terraform stand-in's journal), and the scheduling of run.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/harness.h"
#include "fixtures/bin/standin_journal.h"
#include "support/temp_dir.h"

namespace stratoweft::e2e::run_init_generate_test {
namespace {

namespace fs = std::filesystem;

// One record of the report on standard error, as drawn without colour.
std::string ReportRecord(std::string_view label, std::string_view headline,
                         const std::vector<std::string>& errors, bool first = true) {
  // ErrorReport and WarningReport always pass first as true, so each report begins with its own
  // bar line and two reports joined by + each carry one. For example, ReportRecord("Error", "x",
  // {"a"}) gives "│\n│ Error: x\n│\n│  a\n│\n".
  std::string text = first ? "│\n" : "";
  text += "│ " + std::string(label) + ": " + std::string(headline) + "\n│\n";
  // With no errors the record ends right after the bar line under the headline, with no second
  // blank bar.
  if (!errors.empty()) {
    for (const std::string& e : errors) text += "│  " + e + "\n";
    text += "│\n";
  }
  return text;
}

// The label is the only difference from WarningReport. Expected standard error in the cases is
// built from these two helpers, so their layout must match the program's plain output byte for
// byte.
std::string ErrorReport(std::string_view headline, const std::vector<std::string>& errors) {
  return ReportRecord("Error", headline, errors);
}

std::string WarningReport(std::string_view headline, const std::vector<std::string>& errors) {
  return ReportRecord("Warning", headline, errors);
}

// A repository in a temporary directory with the stand-ins first on PATH, a journal of every
// terraform the program starts, and no colour.
class Repo {
 public:
  const fs::path& path() const { return dir_.path(); }
  void Write(std::string_view relative, std::string_view content) const {
    dir_.Write(relative, content);
  }
  // An executable shell script in the repository's own bin folder, which Run puts on PATH
  // before the stand-ins.
  void Script(const std::string& name, std::string_view body) const {
    // The path is relative to the repository, so the script lands in the folder that Bin()
    // returns. The shebang line is prepended, so bodies hold only shell commands.
    const fs::path file = dir_.Write("bin/" + name, "#!/bin/sh\n" + std::string(body));
    // The permissions are replaced rather than added, so the owner can execute the file. Without
    // the execute bit, a PATH lookup by the program would not run the script.
    fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec,
                    fs::perm_options::replace);
  }
  fs::path Bin() const { return path() / "bin"; }
  fs::path Journal() const { return path() / "journal"; }

  RunResult Run(std::vector<std::string> args) const {
    RunOptions options;
    options.args = std::move(args);
    options.cwd = path();
    // NO_COLOR keeps the report free of colour codes, so it can be compared with the text that
    // ReportRecord draws.
    options.env["NO_COLOR"] = "1";
    // Every terraform found on PATH appends its records to this file. Starts and StartedIn read it
    // back after the command returns.
    options.env["STANDIN_JOURNAL"] = Journal().string();
    // The outcome must not depend on the caller's shell.
    options.env["STRATOWEFT_CONCURRENCY"] = std::nullopt;
    // An inherited TF_IN_AUTOMATION would make the checks that the program sets it only for
    // terraform by that name pass or fail for the wrong reason.
    options.env["TF_IN_AUTOMATION"] = std::nullopt;
    // The repository's bin comes first, so scripts and aliases written there shadow anything of
    // the same name in the fixtures folder. The fixtures folder still supplies terraform itself.
    options.path_prefix = {Bin(), FixturesBinDir()};
    return RunStratoweft(options);
  }

  // The start records of the journal: one per terraform process, in the order they started.
  std::vector<standin::Record> Starts() const {
    std::vector<standin::Record> starts;
    // The journal can hold records of other kinds. Keeping only "start" gives exactly one entry
    // per process, and moving them out of the temporary vector avoids copies.
    for (standin::Record& r : standin::ReadJournal(Journal().string())) {
      if (r.kind == "start") starts.push_back(std::move(r));
    }
    return starts;
  }
  // The names of the stack directories terraform ran in, sorted.
  std::vector<std::string> StartedIn() const {
    std::vector<std::string> names;
    // Each stack is a direct child of the repository, so the last part of the working directory is
    // the stack's name. The list is sorted because stacks run concurrently and their start order
    // varies.
    for (const standin::Record& r : Starts()) names.push_back(fs::path(r.cwd).filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  bool Exists(const std::string& relative) const { return fs::exists(path() / relative); }

 private:
  testing::TempDir dir_;
};

// Two enabled stacks, app needing net, and a disabled one; a target, a default attribute, a
// per-stack backend and a variable file in every stack.
constexpr std::string_view kConfig = R"(default:
  region: eu
targets:
  dev: {env: dev}
stacks:
  - net
  - app
  - {name: old, disabled: true}
dependencies:
  - {stack: app, needs: net}
backend:
  key: "state/{{ stack }}.tfstate"
  bucket: "b-{{ env }}"
  region: "{{ region }}"
variables:
  - common.tfvars
)";

// Even the disabled stack old gets a main.tf and a variable file, so the tests can show that it is
// skipped because it is disabled and not because it is empty.
void WriteBase(const Repo& repo) {
  repo.Write("stratoweft.yml", kConfig);
  for (const char* stack : {"net", "app", "old"}) {
    repo.Write(std::string(stack) + "/main.tf", "resource \"terraform_data\" \"x\" {}\n");
    repo.Write(std::string(stack) + "/common.tfvars", "size = 1\n");
  }
}

// These are the two files that generation writes into each stack. stratoweft.tf is the locals file
// that BlockLocals blocks.
const char* const kGenerated[] = {"stratoweft.tf", "stratoweft.auto.tfvars"};

// This is an aggregate filled by brace lists. Because of the defaults, a case can stop after err.
// A case that omits terraform_in asserts that terraform was never started.
struct CodeCase {
  std::string name;
  std::vector<std::string> args;
  int code;
  std::string err;  // the whole of standard error
  // Changes to the base repository.
  std::function<void(const Repo&)> setup = nullptr;
  // Directories terraform was started in, sorted.
  std::vector<std::string> terraform_in = {};
};

void RunCodeCase(const CodeCase& c) {
  SCOPED_TRACE(c.name);
  // Each case gets a fresh repository, so no journal, log or broken file carries over into the
  // next case.
  Repo repo;
  WriteBase(repo);
  if (c.setup) c.setup(repo);
  const RunResult result = repo.Run(c.args);
  EXPECT_EQ(result.exit_code, c.code) << Describe(result);
  EXPECT_EQ(result.err, c.err) << Describe(result);
  // This comparison also covers every failure that stops before execution: their empty
  // terraform_in shows that nothing ran.
  EXPECT_EQ(repo.StartedIn(), c.terraform_in);
}

void RemoveConfig(const Repo& repo) { fs::remove(repo.path() / "stratoweft.yml"); }
void BreakConfig(const Repo& repo) { repo.Write("stratoweft.yml", "stacks: [net\n"); }
void RemoveApp(const Repo& repo) { fs::remove_all(repo.path() / "app"); }
// A setup that adds one entry to the dependencies.
std::function<void(const Repo&)> AddDependency(std::string entry) {
  // The entry is captured by value because the lambda is called later, after AddDependency has
  // returned.
  return [entry](const Repo& repo) {
    std::string config(kConfig);
    const std::string edge = "  - {stack: app, needs: net}\n";
    // The new entry goes right after the existing app edge, so it stays inside the dependencies
    // list and before backend. For example, "{stack: ghost, needs: net}" becomes the line "  -
    // {stack: ghost, needs: net}". kConfig contains the edge, so find never returns npos here.
    config.insert(config.find(edge) + edge.size(), "  - " + entry + "\n");
    repo.Write("stratoweft.yml", config);
  };
}
// This file in net's directory makes terraform fail there on the named subcommand, which is the
// basis of the "net failed" reports.
void FailValidateInNet(const Repo& repo) { repo.Write("net/.standin", "fail=validate\n"); }
void FailInitInNet(const Repo& repo) { repo.Write("net/.standin", "fail=init\n"); }
// The locals file of net cannot be created: a directory holds its name.
void BlockLocals(const Repo& repo) { fs::create_directories(repo.path() / "net/stratoweft.tf"); }
// app's variable file is not literal HCL.
void BreakVariables(const Repo& repo) { repo.Write("app/common.tfvars", "size = var.x\n"); }
// Both generation failures at once: the cases that use this expect two reports, locals first, and
// not one combined report.
void BlockLocalsAndBreakVariables(const Repo& repo) {
  BlockLocals(repo);
  BreakVariables(repo);
}

const std::string kMissingApp = "non existent path app to app stack";
const std::string kBlockedLocals = "cannot write net/stratoweft.tf: Is a directory";
const std::string kBrokenVariables =
    "app/common.tfvars:1,8-11: Variables not allowed; Variables may not be used here.";
// This report is shared by the run, init and generate cases, so all three commands report a
// missing configuration the same way and differ only in the exit code.
const std::string kNoConfig =
    ErrorReport("cannot load stratoweft.yaml", {"open stratoweft.yml: No such file or directory"});

TEST(RunInitGenerateTest, RunExitCodes) {
  // For run, the exit codes rise with the stage that fails: concurrency 1, configuration 2, input
  // 3, preflight or graph 4, executions 5. The second case removes the configuration and still
  // expects 1, which proves that concurrency is checked first. The combined case shows that input
  // problems are gathered in one report, ordered stacks, target, command. The failure cases still
  // list app as started: without ordering, net's failure does not stop it.
  const CodeCase cases[] = {
      {"concurrency too high",
       {"run", "-c", "9", "dev", "true"},
       1,
       ErrorReport("input validation has failed", {"concurrency must range from 1 to 8"})},
      {"concurrency checked before the configuration is read",
       {"run", "-c", "0", "dev", "true"},
       1,
       ErrorReport("input validation has failed", {"concurrency must range from 1 to 8"}),
       RemoveConfig},
      {"configuration missing", {"run", "dev", "true"}, 2, kNoConfig, RemoveConfig},
      {"configuration broken",
       {"run", "dev", "true"},
       2,
       ErrorReport("cannot load stratoweft.yaml",
                   {"stratoweft.yml: line 2, column 1: end of sequence flow not found"}),
       BreakConfig},
      {"unknown stack",
       {"run", "-s", "ghost", "dev", "true"},
       3,
       ErrorReport("input validation has failed", {"ghost stack does not exist"})},
      {"unknown target",
       {"run", "qa", "true"},
       3,
       ErrorReport("input validation has failed", {"qa target does not exist"})},
      {"the only argument is the target",
       {"run", "dev"},
       3,
       ErrorReport("input validation has failed", {"no command given"})},
      {"every input problem in one report",
       {"run", "-s", "ghost", "-s", "old", "qa"},
       3,
       ErrorReport("input validation has failed",
                   {"ghost stack does not exist", "old stack is disabled",
                    "qa target does not exist", "no command given"})},
      {"preflight",
       {"run", "dev", "true"},
       4,
       ErrorReport("preflight checks have failed", {kMissingApp}),
       RemoveApp},
      {"preflight warnings are printed and the run goes on",
       {"run", "-d", "dev", "true"},
       0,
       WarningReport("preflight checks have produced warnings",
                     {"dependencies stated for unknown stack ghost"}),
       AddDependency("{stack: ghost, needs: net}")},
      {"dependency cycle",
       {"run", "dev", "true"},
       4,
       ErrorReport("could not build dependency graph",
                   {"cycle detected in graph involving: net, app"}),
       AddDependency("{stack: net, needs: app}")},
      {"executions failed",
       {"run", "dev", "terraform", "validate"},
       5,
       ErrorReport("one or more executions failed", {"net failed"}),
       FailValidateInNet,
       {"app", "net"}},
      {"failures ignored",
       {"run", "--ignore-failures", "dev", "terraform", "validate"},
       0,
       WarningReport("one or more executions failed", {"net failed"}),
       FailValidateInNet,
       {"app", "net"}},
      {"success", {"run", "dev", "terraform", "validate"}, 0, "", nullptr, {"app", "net"}},
  };
  // Each case runs in turn under its own trace. A failing case reports its name and does not stop
  // the others.
  for (const CodeCase& c : cases) RunCodeCase(c);
}

TEST(RunInitGenerateTest, RunWithoutArgumentsIsAParserError) {
  Repo repo;
  WriteBase(repo);
  // With no arguments at all, the argument parser rejects the call before the program's own
  // validation runs.
  const RunResult result = repo.Run({"run"});
  EXPECT_EQ(result.exit_code, 1) << Describe(result);
  // The parser's message goes to standard output, not to standard error like the reports.
  EXPECT_EQ(result.out, "requires at least 1 arg(s), only received 0\n") << Describe(result);
  EXPECT_EQ(repo.StartedIn(), std::vector<std::string>{});
}

TEST(RunInitGenerateTest, InitExitCodes) {
  const std::vector<std::string> both = {"app", "net"};
  // Init shifts the codes up by one from preflight on: generation failures give 5, a failed
  // terraform init gives 6. The blank target " " is reported as empty, so surrounding spaces are
  // trimmed before the check. With --generate=false, even both broken inputs give 0 and terraform
  // still starts in both stacks. When net's init fails, app is still initialised.
  const CodeCase cases[] = {
      {"concurrency too low",
       {"init", "-c", "0", "dev"},
       1,
       ErrorReport("input validation has failed", {"concurrency must range from 1 to 8"}),
       RemoveConfig},
      {"configuration missing", {"init", "dev"}, 2, kNoConfig, RemoveConfig},
      {"unknown and disabled stacks",
       {"init", "-s", "ghost", "-s", "old", "dev"},
       3,
       ErrorReport("input validation has failed",
                   {"ghost stack does not exist", "old stack is disabled"})},
      {"unknown target",
       {"init", "qa"},
       3,
       ErrorReport("input validation has failed", {"qa target does not exist"})},
      {"blank target",
       {"init", " "},
       3,
       ErrorReport("input validation has failed", {"target is empty"})},
      {"preflight",
       {"init", "dev"},
       4,
       ErrorReport("preflight checks have failed", {kMissingApp}),
       RemoveApp},
      {"locals not written",
       {"init", "dev"},
       5,
       ErrorReport("could not write locals", {kBlockedLocals}),
       BlockLocals},
      {"variables not written",
       {"init", "dev"},
       5,
       ErrorReport("could not write variables", {kBrokenVariables}),
       BreakVariables},
      {"locals and variables not written: two reports, locals first",
       {"init", "dev"},
       5,
       ErrorReport("could not write locals", {kBlockedLocals}) +
           ErrorReport("could not write variables", {kBrokenVariables}),
       BlockLocalsAndBreakVariables},
      {"nothing is generated, so nothing fails to be",
       {"init", "--generate=false", "dev"},
       0,
       "",
       BlockLocalsAndBreakVariables,
       both},
      {"init fails",
       {"init", "dev"},
       6,
       ErrorReport("could not fully initialize", {"net initialization failed"}),
       FailInitInNet,
       both},
      {"success", {"init", "dev"}, 0, "", nullptr, both},
  };
  for (const CodeCase& c : cases) RunCodeCase(c);
}

TEST(RunInitGenerateTest, GenerateExitCodes) {
  // Generate has no concurrency check, so its codes start at 1 for a missing configuration. No
  // case sets terraform_in, so generate never starts terraform, even on success. Where targets are
  // defined, leaving the target out counts as an empty target.
  const CodeCase cases[] = {
      {"configuration missing", {"generate", "dev"}, 1, kNoConfig, RemoveConfig},
      {"unknown target",
       {"generate", "qa"},
       2,
       ErrorReport("input validation has failed", {"qa target does not exist"})},
      {"no target where targets are defined",
       {"generate"},
       2,
       ErrorReport("input validation has failed", {"target is empty"})},
      {"preflight",
       {"generate", "dev"},
       3,
       ErrorReport("preflight checks have failed", {kMissingApp}),
       RemoveApp},
      {"locals not written",
       {"generate", "dev"},
       4,
       ErrorReport("could not write locals", {kBlockedLocals}),
       BlockLocals},
      {"variables not written",
       {"generate", "dev"},
       4,
       ErrorReport("could not write variables", {kBrokenVariables}),
       BreakVariables},
      {"locals and variables not written: two reports, locals first",
       {"generate", "dev"},
       4,
       ErrorReport("could not write locals", {kBlockedLocals}) +
           ErrorReport("could not write variables", {kBrokenVariables}),
       BlockLocalsAndBreakVariables},
      {"success", {"generate", "dev"}, 0, ""},
  };
  for (const CodeCase& c : cases) RunCodeCase(c);
}

TEST(RunInitGenerateTest, InitGeneratesOnlyWhenAskedAndAlwaysRunsTerraformInit) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::vector<std::string> generated_in;  // stacks that get both generated files
    std::vector<std::string> initialised;   // sorted
  };
  const Case cases[] = {
      {"generation on by default", {"init", "dev"}, {"net", "app"}, {"app", "net"}},
      {"generation off", {"init", "--generate=false", "dev"}, {}, {"app", "net"}},
      // Generation covers every enabled stack; the selection only limits the init runs.
      {"selection limits init alone", {"init", "-s", "app", "dev"}, {"net", "app"}, {"app"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Repo repo;
    WriteBase(repo);
    const RunResult result = repo.Run(c.args);
    ASSERT_EQ(result.exit_code, 0) << Describe(result);
    // old is checked as well: it is disabled and must never receive either file, whatever the
    // case.
    for (const char* stack : {"net", "app", "old"}) {
      const bool expected =
          std::find(c.generated_in.begin(), c.generated_in.end(), stack) != c.generated_in.end();
      for (const char* file : kGenerated) {
        EXPECT_EQ(repo.Exists(std::string(stack) + "/" + file), expected) << stack << "/" << file;
      }
    }
    EXPECT_EQ(repo.StartedIn(), c.initialised);
    // Every init start is checked, so a stack that received the wrong arguments or environment is
    // caught even when the set of stacks is right.
    for (const standin::Record& r : repo.Starts()) {
      const std::string stack = fs::path(r.cwd).filename();
      SCOPED_TRACE(stack);
      // The backend settings rendered per stack and target, sorted by key.
      const std::vector<std::string> argv = {"terraform",
                                             "init",
                                             "-input=false",
                                             "-reconfigure",
                                             "-backend-config=bucket=b-dev",
                                             "-backend-config=key=state/" + stack + ".tfstate",
                                             "-backend-config=region=eu"};
      EXPECT_EQ(r.argv, argv);
      EXPECT_EQ(r.EnvValue("TF_IN_AUTOMATION"), "stratoweft");
      EXPECT_EQ(r.EnvValue("STRATOWEFT_INIT"), "true");
      EXPECT_EQ(r.EnvValue("STRATOWEFT_STACK"), stack);
      // Init starts carry no execution id. The run test below expects one on every start.
      EXPECT_EQ(r.Env("STRATOWEFT_EXEC_ID"), nullptr);
    }
  }
}

TEST(RunInitGenerateTest, InitWithoutBackendSettingsPassesNoBackendArguments) {
  Repo repo;
  // This configuration has no backend and no targets, so init is called without a target and still
  // succeeds.
  repo.Write("stratoweft.yml", "stacks: [net]\n");
  repo.Write("net/main.tf", "");
  const RunResult result = repo.Run({"init"});
  ASSERT_EQ(result.exit_code, 0) << Describe(result);
  const std::vector<standin::Record> starts = repo.Starts();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].argv,
            (std::vector<std::string>{"terraform", "init", "-input=false", "-reconfigure"}));
}

// Stacks net, other, app (needs net) and web (needs app). Every stack runs the script step,
// which logs its start and end in ../log. The files a case puts in a stack steer it: `fail`
// makes it exit 1; `gate-read` makes it wait on the FIFO ../gate until a stack with
// `gate-write` opens it. The gate lets a stack fail only once another one is known to run, so
// what the failure stops does not depend on how the threads happen to be scheduled.
TEST(RunInitGenerateTest, OrderedRunsStopTheDependantsOfAFailedStack) {
  // files maps a stack to the marker files written into it. started and ended are the sets
  // expected from the log.
  struct Case {
    std::string name;
    std::vector<std::string> flags;
    std::map<std::string, std::vector<std::string>> files;
    int code;
    std::set<std::string> started;
    std::set<std::string> ended;
    std::string err;
  };
  const std::set<std::string> all = {"net", "other", "app", "web"};
  const std::string failed_net = ErrorReport("one or more executions failed", {"net failed"});
  // Ordered trace: with -c 4, net and other start while app waits on net and web on app. net
  // blocks on the gate until other opens it, then fails, so app and web never start. Unordered,
  // all four start and only net fails to end. Reversed, web runs first and fails once other opens
  // the gate, so app and net never start.
  const Case cases[] = {
      {"ordered: a failure stops its dependants, not the others",
       {"--ordered"},
       {{"net", {"fail", "gate-read"}}, {"other", {"gate-write"}}},
       5,
       {"net", "other"},
       {"other"},
       failed_net},
      {"unordered: a failure stops nothing",
       {},
       {{"net", {"fail", "gate-read"}}, {"other", {"gate-write"}}},
       5,
       all,
       {"other", "app", "web"},
       failed_net},
      {"reverse order: the dependants come first and a failure stops what they need",
       {"--ordered", "--reverse"},
       {{"web", {"fail", "gate-read"}}, {"other", {"gate-write"}}},
       5,
       {"web", "other"},
       {"other"},
       ErrorReport("one or more executions failed", {"web failed"})},
      {"ordered success", {"-o"}, {}, 0, all, all, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Repo repo;
    repo.Write("stratoweft.yml", R"(stacks: [net, other, app, web]
dependencies:
  - {stack: app, needs: net}
  - {stack: web, needs: app}
)");
    for (const std::string& stack : all) repo.Write(stack + "/main.tf", "");
    for (const auto& [stack, files] : c.files) {
      for (const std::string& f : files) repo.Write(stack + "/" + f, "");
    }
    // A FIFO blocks its reader until a writer opens it. That is what holds net or web back until
    // other is known to be running. In the success case no stack has gate-read, so nothing waits
    // on it.
    ASSERT_EQ(mkfifo((repo.path() / "gate").c_str(), 0600), 0);
    // Each stack's working directory is its own folder, so ../log and ../gate are shared by all
    // stacks. $1 is the stack name that {{ stack }} is replaced with.
    repo.Script("step", R"(echo "start $1" >> ../log
if [ -e gate-read ]; then read line < ../gate; fi
if [ -e gate-write ]; then echo open > ../gate; fi
if [ -e fail ]; then exit 1; fi
echo "end $1" >> ../log
)");
    // Four slots is enough for every stack at once, so only dependencies, not the concurrency
    // limit, decide which stacks wait.
    std::vector<std::string> args = {"run", "-c", "4"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    args.insert(args.end(), {"step", "{{ stack }}"});
    const RunResult result = repo.Run(args);
    EXPECT_EQ(result.exit_code, c.code) << Describe(result);
    EXPECT_EQ(result.err, c.err) << Describe(result);

    std::istringstream log(testing::TempDir::Read(repo.path() / "log"));
    std::vector<std::string> lines;
    std::set<std::string> started;
    std::set<std::string> ended;
    for (std::string line; std::getline(log, line);) {
      lines.push_back(line);
      // rfind with start position 0 only matches at the beginning of the line. The substr offsets
      // 6 and 4 are the lengths of "start " and "end ".
      if (line.rfind("start ", 0) == 0) started.insert(line.substr(6));
      if (line.rfind("end ", 0) == 0) ended.insert(line.substr(4));
    }
    EXPECT_EQ(started, c.started);
    EXPECT_EQ(ended, c.ended);
    // Both the long flag and the short one mark a case as ordered; the success case uses -o.
    const bool ordered = std::find(c.flags.begin(), c.flags.end(), "--ordered") != c.flags.end() ||
                         std::find(c.flags.begin(), c.flags.end(), "-o") != c.flags.end();
    // Only a fully successful ordered run has all four start and end lines. In the other cases,
    // at() would return the size of the log for a missing line.
    if (ordered && c.code == 0) {
      auto at = [&](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) - lines.begin();
      };
      EXPECT_LT(at("end net"), at("start app"));
      EXPECT_LT(at("end app"), at("start web"));
    }
  }
}

TEST(RunInitGenerateTest, RunSubstitutesTheStackInArgumentsOnly) {
  Repo repo;
  repo.Write("stratoweft.yml", "stacks: [net, app]\n");
  repo.Write("net/main.tf", "");
  repo.Write("app/main.tf", "");
  // The command keeps its placeholder: it is found by that very name, and never as one of
  // the decoys that a substituted name would find.
  repo.Script("show-{{ stack }}", "printf '%s\\n' \"$@\" > args\n");
  // A decoy fails the run and leaves a decoy file, so a substituted command name would show up
  // either in the exit code or in the file.
  for (const char* decoy : {"show-net", "show-app"}) repo.Script(decoy, "touch decoy\nexit 1\n");
  const RunResult result =
      repo.Run({"run", "show-{{ stack }}", "{{ stack }}", "a-{{ stack }}-b-{{ stack }}", "plain",
                "{{stack}}", "{{ STACK }}", "{{ stack }}{{ stack }}"});
  ASSERT_EQ(result.exit_code, 0) << Describe(result);
  for (const std::string stack : {"net", "app"}) {
    SCOPED_TRACE(stack);
    // For net the file must read "net\na-net-b-net\nplain\n{{stack}}\n{{ STACK }}\nnetnet\n". Only
    // the exact lower-case form with inner spaces is replaced, and every occurrence of it is.
    EXPECT_EQ(testing::TempDir::Read(repo.path() / stack / "args"),
              stack + "\na-" + stack + "-b-" + stack + "\nplain\n{{stack}}\n{{ STACK }}\n" + stack +
                  stack + "\n");
    EXPECT_FALSE(repo.Exists(stack + "/decoy"));
  }
}

TEST(RunInitGenerateTest, RunMarksAutomationOnlyForTerraformByThatName) {
  struct Case {
    std::string name;
    std::string command;
    bool automation;
  };
  // Only the bare name terraform gets TF_IN_AUTOMATION. A full path to the same binary, a
  // different case and an extension all do not.
  const Case cases[] = {
      {"terraform", "terraform", true},
      {"a path to terraform", (FixturesBinDir() / "terraform").string(), false},
      {"another case", "Terraform", false},
      {"an extension", "terraform.exe", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Repo repo;
    WriteBase(repo);
    for (const char* alias : {"Terraform", "terraform.exe"}) {
      fs::create_directories(repo.Bin());
      // Both names point at the fixtures' terraform, so every alias still writes journal records
      // and can be checked like the original.
      fs::create_symlink(FixturesBinDir() / "terraform", repo.Bin() / alias);
    }
    const RunResult result = repo.Run({"run", "dev", c.command, "validate", "{{ stack }}"});
    ASSERT_EQ(result.exit_code, 0) << Describe(result);
    const std::vector<standin::Record> starts = repo.Starts();
    // The two starts are net and app, because old is disabled.
    ASSERT_EQ(starts.size(), 2u);
    for (const standin::Record& r : starts) {
      const std::string stack = fs::path(r.cwd).filename();
      SCOPED_TRACE(stack);
      // argv[0] differs with the alias used, so only the arguments after it are compared. The
      // trailing {{ stack }} must arrive substituted.
      EXPECT_EQ(std::vector<std::string>(r.argv.begin() + 1, r.argv.end()),
                (std::vector<std::string>{"validate", stack}));
      EXPECT_EQ(r.Env("TF_IN_AUTOMATION") != nullptr, c.automation);
      if (c.automation) {
        EXPECT_EQ(r.EnvValue("TF_IN_AUTOMATION"), "stratoweft");
      }
      EXPECT_EQ(r.EnvValue("STRATOWEFT_RUN"), "true");
      EXPECT_EQ(r.EnvValue("STRATOWEFT_STACK"), stack);
      EXPECT_EQ(r.EnvValue("STRATOWEFT_TARGET"), "dev");
      const std::string id = r.EnvValue("STRATOWEFT_EXEC_ID");
      EXPECT_FALSE(id.empty());
      // Both stacks of one run share one execution id, made only of digits.
      EXPECT_EQ(id, starts[0].EnvValue("STRATOWEFT_EXEC_ID"));
      EXPECT_EQ(id.find_first_not_of("0123456789"), std::string::npos) << id;
    }
  }
}

// The target check accepts a name with spaces around it; what follows must then use that
// target's attributes, not silently none.
TEST(RunInitGenerateTest, ATargetWithSpacesAroundItIsThatTarget) {
  struct Case {
    std::vector<std::string> args;
    // What terraform's first start record must show.
    std::function<void(const standin::Record&)> check;
  };
  const Case cases[] = {
      {{"init", " dev "},
       [](const standin::Record& r) {
         // Finding the b-dev bucket shows that the trimmed name resolved to dev's env attribute,
         // not to no attributes at all.
         EXPECT_NE(std::find(r.argv.begin(), r.argv.end(), "-backend-config=bucket=b-dev"),
                   r.argv.end());
       }},
      {{"run", " dev ", "terraform", "validate"},
       [](const standin::Record& r) { EXPECT_EQ(r.EnvValue("STRATOWEFT_TARGET"), "dev"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    Repo repo;
    WriteBase(repo);
    const RunResult result = repo.Run(c.args);
    ASSERT_EQ(result.exit_code, 0) << Describe(result);
    const std::vector<standin::Record> starts = repo.Starts();
    ASSERT_FALSE(starts.empty());
    // Only the first start is checked: every start of these runs uses the same target.
    c.check(starts[0]);
  }

  Repo repo;
  WriteBase(repo);
  const RunResult result = repo.Run({"generate", " dev "});
  ASSERT_EQ(result.exit_code, 0) << Describe(result);
  // The locals written for net must hold dev's env attribute, so generate also resolves the padded
  // name.
  EXPECT_NE(testing::TempDir::Read(repo.path() / "net/stratoweft.tf").find("env = \"dev\""),
            std::string::npos);

  // validate: a hook limited to the target runs.
  Repo hooked;
  WriteBase(hooked);
  // The appended hook is limited to target dev. If the untrimmed " dev " were compared against
  // that list, the hook would be skipped.
  hooked.Write("stratoweft.yml",
               std::string(kConfig) +
                   "hooks:\n  - {name: probe, before: true, action: [validate], target: [dev], "
                   "run: [terraform, version]}\n");
  const RunResult validated = hooked.Run({"validate", " dev "});
  ASSERT_EQ(validated.exit_code, 0) << Describe(validated);
  bool probed = false;
  for (const standin::Record& r : hooked.Starts()) {
    // The hook runs terraform version. Finding a start whose first argument is version shows that
    // the hook ran.
    probed = probed || (r.argv.size() > 1 && r.argv[1] == "version");
  }
  EXPECT_TRUE(probed) << Describe(validated);
}

}  // namespace
}  // namespace stratoweft::e2e::run_init_generate_test
