// The program against the real terraform on PATH, offline: a repository of five stacks with a
// diamond and a chain of dependencies, built only from terraform_data, local-exec provisioners
// and the local backend. It runs the whole life cycle, an ordered failure, an interrupt during a
// provisioner and a standard output whose reader goes away, and checks what terraform itself
// leaves behind: state, locks and running processes.
//
// Without terraform the tests skip and say why; under CI=true that is a failure instead.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "support/journal.h"
#include "support/temp_dir.h"

namespace stratoweft::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::AnyOf;
using ::testing::Eq;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kConfig = R"(default:
  region: eu-west-1
attributes: [env]
targets:
  dev: {env: dev}
  prod: {env: prod}
stacks: [network, dns, database, app, monitoring]
dependencies:
  - {stack: dns, needs: network}
  - {stack: database, needs: network}
  - {stack: app, needs: [dns, database]}
  - {stack: monitoring, needs: app}
backend:
  path: "{{ stack }}.tfstate"
)";

// Every stack is the same module; stratoweft.tf gives it local.stack and local.env. The stack
// resource records its creation and destruction in the repository's root, in the order they
// happen. The gate is replaced whenever ../break-STACK or ../slow-STACK appears or goes: the
// first makes its provisioner fail, the second makes it record its pid and sleep.
constexpr const char* kModule = R"(terraform {
  backend "local" {}
}

resource "terraform_data" "stack" {
  input = local.stack

  provisioner "local-exec" {
    command = "echo ${self.input} >> ../applied.txt"
  }

  provisioner "local-exec" {
    when    = destroy
    command = "echo ${self.input} >> ../destroyed.txt"
  }
}

resource "terraform_data" "gate" {
  triggers_replace = [
    fileexists("${path.module}/../break-${local.stack}"),
    fileexists("${path.module}/../slow-${local.stack}"),
  ]

  provisioner "local-exec" {
    command = <<-EOT
      if [ -f ../break-${local.stack} ]; then echo "gate of ${local.stack} is broken"; exit 3; fi
      if [ -f ../slow-${local.stack} ]; then echo $$ > ../sleeping-${local.stack}.tmp; mv ../sleeping-${local.stack}.tmp ../sleeping-${local.stack}; exec sleep 600; fi
    EOT
  }
}

output "target" {
  value = "${local.stack} in ${local.env}"
}
)";

const std::vector<std::string> kStacks = {"network", "dns", "database", "app", "monitoring"};

// The real terraform on PATH, or why there is none.
struct Terraform {
  fs::path path;
  std::string missing;
};

Terraform FindTerraform() {
  const char* path = std::getenv("PATH");
  std::string rest = path ? path : "";
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const fs::path folder = rest.substr(0, colon);
    rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
    const fs::path candidate = folder / "terraform";
    if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0) {
      RunOptions options;
      options.args = {"version"};
      options.env["CHECKPOINT_DISABLE"] = "1";
      options.env["TF_CLI_CONFIG_FILE"] = std::nullopt;
      const RunResult version = Run(candidate, options);
      if (version.exit_code != 0 || version.out.rfind("Terraform v1.", 0) != 0) {
        return {{}, candidate.string() + " does not run as terraform 1.x: " + Describe(version)};
      }
      return {candidate, ""};
    }
  }
  return {{}, "no terraform on PATH"};
}

const Terraform& RealTerraform() {
  static const Terraform found = FindTerraform();
  return found;
}

// Skips the test when there is no terraform; on CI that is a failure, since CI has one.
#define REQUIRE_TERRAFORM()                                                 \
  do {                                                                      \
    const Terraform& tf = RealTerraform();                                  \
    if (!tf.missing.empty()) {                                              \
      const char* ci = std::getenv("CI");                                   \
      if (ci != nullptr && std::string(ci) == "true") FAIL() << tf.missing; \
      GTEST_SKIP() << "real terraform suite skipped: " << tf.missing;       \
    }                                                                       \
  } while (0)

// Waits, woken by inotify, until `file` exists; false when `limit` passes first (a safety net).
bool AwaitFile(const fs::path& file, std::chrono::seconds limit = std::chrono::seconds(300)) {
  return testing::AwaitInFolder(file.parent_path(), [&] { return fs::exists(file); }, limit);
}

std::size_t Count(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) {
    ++n;
  }
  return n;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    auto nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

// Position of `stack` in a record of applied or destroyed stacks, or -1.
int Position(const std::vector<std::string>& order, const std::string& stack) {
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (order[i] == stack) return static_cast<int>(i);
  }
  return -1;
}

class RealRepo {
 public:
  RealRepo() {
    dir_.Write("stratoweft.yml", kConfig);
    for (const std::string& stack : kStacks) dir_.Write(stack + "/main.tf", kModule);
  }

  const fs::path& path() const { return dir_.path(); }

  RunOptions Options(std::vector<std::string> args) const {
    RunOptions options;
    options.args = std::move(args);
    options.cwd = dir_.path();
    options.env["NO_COLOR"] = "1";
    options.env["BUILD_URL"] = std::nullopt;
    options.env["CHECKPOINT_DISABLE"] = "1";
    // terraform warns in every stack about a CLI configuration file that does not exist.
    if (const char* cli = std::getenv("TF_CLI_CONFIG_FILE"); cli != nullptr && !fs::exists(cli)) {
      options.env["TF_CLI_CONFIG_FILE"] = std::nullopt;
    }
    options.timeout = std::chrono::seconds(600);
    return options;
  }

  // The run, with terraform's own colours (which NO_COLOR does not turn off) removed from the
  // console output.
  RunResult Run(std::vector<std::string> args) const {
    RunResult result = RunStratoweft(Options(std::move(args)));
    result.out = StripSgr(result.out);
    return result;
  }

  // terraform itself, in the folder of `stack`.
  RunResult Terraform(const std::string& stack, std::vector<std::string> args) const {
    RunOptions options = Options(std::move(args));
    options.cwd = dir_.path() / stack;
    return e2e::Run(RealTerraform().path, options);
  }

  void Touch(const std::string& name) const { dir_.Write(name, ""); }
  void Remove(const std::string& name) const { fs::remove(dir_.path() / name); }
  std::vector<std::string> Record(const std::string& name) const {
    return fs::exists(dir_.path() / name) ? Lines(testing::TempDir::Read(dir_.path() / name))
                                          : std::vector<std::string>{};
  }

  // The log files of the last run with artefacts, by name; removed, so that the next run starts
  // without any.
  std::map<std::string, std::string> TakeLogs() const {
    std::map<std::string, std::string> logs;
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      const std::string name = entry.path().filename();
      if (name.rfind("stratoweft--", 0) != 0) continue;
      const auto end = name.find("--", 12);
      logs["stratoweft--ID" + (end == std::string::npos ? name : name.substr(end))] =
          testing::TempDir::Read(entry.path());
      fs::remove(entry.path());
    }
    return logs;
  }

  // State lock files of the local backend that a stack still holds.
  std::vector<std::string> Locks() const {
    std::vector<std::string> locks;
    for (const std::string& stack : kStacks) {
      for (const auto& entry : fs::directory_iterator(dir_.path() / stack)) {
        const std::string name = entry.path().filename();
        if (name.find(".lock.info") != std::string::npos) locks.push_back(stack + "/" + name);
      }
    }
    return locks;
  }

 private:
  testing::TempDir dir_;
};

// generate, init and a first apply: the state every other test starts from.
void Provision(const RealRepo& repo) {
  const RunResult init = repo.Run({"init", "dev", "-c", "4"});
  ASSERT_EQ(init.exit_code, 0) << Describe(init);
  const RunResult apply = repo.Run({"apply", "dev", "-c", "4"});
  ASSERT_EQ(apply.exit_code, 0) << Describe(apply);
}

TEST(RealTerraformTest, LifeCycleInDependencyOrder) {
  REQUIRE_TERRAFORM();
  RealRepo repo;

  {
    SCOPED_TRACE("generate");
    const RunResult r = repo.Run({"generate", "dev"});
    ASSERT_EQ(r.exit_code, 0) << Describe(r);
    for (const std::string& stack : kStacks) {
      const std::string locals = testing::TempDir::Read(repo.path() / stack / "stratoweft.tf");
      EXPECT_THAT(locals, HasSubstr("\"" + stack + "\"")) << stack;
      EXPECT_THAT(locals, HasSubstr("\"dev\"")) << stack;
    }
  }
  {
    SCOPED_TRACE("init");
    const RunResult r = repo.Run({"init", "dev", "-c", "4", "-a"});
    ASSERT_EQ(r.exit_code, 0) << Describe(r);
    EXPECT_EQ(Count(r.out, "Successfully configured the backend \"local\"!"), kStacks.size())
        << Describe(r);
    const auto logs = repo.TakeLogs();
    for (const std::string& stack : kStacks) {
      EXPECT_TRUE(fs::exists(repo.path() / stack / ".terraform" / "terraform.tfstate")) << stack;
      const std::string name = "stratoweft--ID--init--" + stack + ".txt";
      ASSERT_TRUE(logs.count(name)) << name;
      EXPECT_THAT(logs.at(name), HasSubstr("-backend-config=path=" + stack + ".tfstate"));
      EXPECT_THAT(logs.at(name), HasSubstr("\nExit:        0\n"));
    }
  }
  {
    SCOPED_TRACE("plan --file");
    const RunResult r = repo.Run({"plan", "dev", "--file", "-c", "4"});
    ASSERT_EQ(r.exit_code, 0) << Describe(r);
    for (const std::string& stack : kStacks) {
      EXPECT_TRUE(fs::exists(repo.path() / stack / "stratoweft.tfplan")) << stack;
    }
    EXPECT_EQ(Count(r.out, "Plan: 2 to add, 0 to change, 0 to destroy."), 2 * kStacks.size())
        << "each stack's output and its summary line\n"
        << Describe(r);
    EXPECT_TRUE(repo.Record("applied.txt").empty());
  }
  {
    SCOPED_TRACE("apply --file -c 4");
    const RunResult r = repo.Run({"apply", "dev", "--file", "-c", "4"});
    ASSERT_EQ(r.exit_code, 0) << Describe(r);
    EXPECT_EQ(Count(r.out, "Apply complete! Resources: 2 added, 0 changed, 0 destroyed."),
              2 * kStacks.size())
        << Describe(r);
    EXPECT_THAT(r.out, HasSubstr("All done here in ")) << Describe(r);
    const auto order = repo.Record("applied.txt");
    ASSERT_EQ(order.size(), kStacks.size()) << ::testing::PrintToString(order);
    EXPECT_EQ(Position(order, "network"), 0);
    EXPECT_LT(Position(order, "dns"), Position(order, "app"));
    EXPECT_LT(Position(order, "database"), Position(order, "app"));
    EXPECT_EQ(Position(order, "monitoring"), 4);
    const RunResult outputs = repo.Terraform("app", {"output", "-raw", "target"});
    EXPECT_EQ(outputs.out, "app in dev") << Describe(outputs);
  }
  {
    SCOPED_TRACE("an ordered failure");
    repo.Touch("break-database");
    const RunResult r = repo.Run({"apply", "dev", "-c", "4", "-a"});
    repo.Remove("break-database");
    EXPECT_EQ(r.exit_code, 6) << Describe(r);
    EXPECT_THAT(r.err, HasSubstr("Error: one or more stacks could not be applied"));
    EXPECT_THAT(r.err, HasSubstr("database has failed to apply!"));
    EXPECT_THAT(r.out, HasSubstr("gate of database is broken")) << Describe(r);
    // The stacks that need the failed one never start; the others are unaffected.
    const auto logs = repo.TakeLogs();
    EXPECT_TRUE(logs.count("stratoweft--ID--apply--network--1.txt"));
    EXPECT_TRUE(logs.count("stratoweft--ID--apply--database--1.txt"));
    EXPECT_FALSE(logs.count("stratoweft--ID--apply--app--1.txt"));
    EXPECT_FALSE(logs.count("stratoweft--ID--apply--monitoring--1.txt"));
    EXPECT_THAT(r.out, Not(HasSubstr("applying app stack"))) << Describe(r);
    EXPECT_THAT(r.out, Not(HasSubstr("applying monitoring stack"))) << Describe(r);
    EXPECT_TRUE(repo.Locks().empty()) << ::testing::PrintToString(repo.Locks());
  }
  {
    SCOPED_TRACE("apply after the failure is mended");
    const RunResult r = repo.Run({"apply", "dev", "-c", "4"});
    EXPECT_EQ(r.exit_code, 0) << Describe(r);
  }
  {
    SCOPED_TRACE("destroy in reverse");
    const RunResult r = repo.Run({"destroy", "dev", "-c", "4"});
    ASSERT_EQ(r.exit_code, 0) << Describe(r);
    EXPECT_EQ(Count(r.out, "Destroy complete! Resources: 2 destroyed."), kStacks.size())
        << Describe(r);
    const auto order = repo.Record("destroyed.txt");
    ASSERT_EQ(order.size(), kStacks.size()) << ::testing::PrintToString(order);
    EXPECT_EQ(Position(order, "monitoring"), 0);
    EXPECT_LT(Position(order, "app"), Position(order, "dns"));
    EXPECT_LT(Position(order, "app"), Position(order, "database"));
    EXPECT_EQ(Position(order, "network"), 4);
    const RunResult list = repo.Terraform("network", {"state", "list"});
    EXPECT_EQ(list.exit_code, 0) << Describe(list);
    EXPECT_EQ(list.out, "") << Describe(list);
  }
}

// A stack initialised for another target is refused before terraform touches it: its state,
// its generated files and the record of what was applied stay as they were.
TEST(RealTerraformTest, ActionForAnotherTargetIsRefusedBeforeTerraformRuns) {
  REQUIRE_TERRAFORM();
  RealRepo repo;
  Provision(repo);
  const auto applied = repo.Record("applied.txt");
  {
    SCOPED_TRACE("init prod for app alone");
    const RunResult r = repo.Run({"init", "prod", "-s", "app"});
    ASSERT_EQ(r.exit_code, 0) << Describe(r);
    EXPECT_THAT(testing::TempDir::Read(repo.path() / "app" / "stratoweft.tf"),
                HasSubstr("\"prod\""));
  }
  const std::vector<std::vector<std::string>> refused = {
      {"apply", "dev", "-a", "-s", "app", "--dependencies=false"},
      {"plan", "dev", "-a", "-s", "app", "--dependencies=false"},
      {"destroy", "dev", "-a", "-s", "app", "--dependencies=false"},
      {"apply", "dev", "-a", "-c", "4"},
  };
  for (const auto& args : refused) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const RunResult r = repo.Run(args);
    EXPECT_EQ(r.exit_code, 4) << Describe(r);
    EXPECT_THAT(r.err, HasSubstr("app stack was initialized for prod, not dev: run stratoweft "
                                 "init dev"))
        << Describe(r);
    EXPECT_THAT(r.out, Not(HasSubstr("Apply complete!"))) << Describe(r);
    EXPECT_THAT(r.out, Not(HasSubstr("Destroy complete!"))) << Describe(r);
    EXPECT_TRUE(repo.TakeLogs().empty()) << "no execution may have started";
  }
  EXPECT_EQ(repo.Record("applied.txt"), applied);
  EXPECT_TRUE(repo.Record("destroyed.txt").empty());
  const RunResult state = repo.Terraform("app", {"output", "-raw", "target"});
  EXPECT_EQ(state.out, "app in dev") << Describe(state);
  {
    SCOPED_TRACE("the command the message names mends it");
    const RunResult init = repo.Run({"init", "dev", "-s", "app"});
    ASSERT_EQ(init.exit_code, 0) << Describe(init);
    const RunResult r = repo.Run({"apply", "dev", "-c", "4"});
    EXPECT_EQ(r.exit_code, 0) << Describe(r);
    EXPECT_EQ(repo.Terraform("app", {"output", "-raw", "target"}).out, "app in dev");
  }
}

// Whatever ended the run early, terraform must have been stopped the gentle way: one interrupt,
// its state saved and unlocked, no provisioner left running, and the next apply completes.
void ExpectStoppedGently(const RealRepo& repo, const std::vector<std::string>& stacks,
                         const RunResult& result, const std::vector<pid_t>& sleepers) {
  const auto logs = repo.TakeLogs();
  for (const std::string& stack : stacks) {
    SCOPED_TRACE(stack);
    const std::string name = "stratoweft--ID--apply--" + stack + "--1.txt";
    ASSERT_TRUE(logs.count(name)) << name;
    const std::string& log = logs.at(name);
    EXPECT_EQ(Count(log, "Interrupt received."), 1u) << log;
    EXPECT_THAT(log, HasSubstr("\nExit:        1\n")) << log;
  }
  for (const auto& [name, log] : logs) {
    EXPECT_THAT(log, Not(HasSubstr("Two interrupts received"))) << name;
  }
  EXPECT_THAT(result.out + result.err, Not(HasSubstr("Two interrupts received")));
  EXPECT_TRUE(repo.Locks().empty()) << ::testing::PrintToString(repo.Locks());
  // Gone, or at most a zombie waiting for whoever inherited it.
  for (pid_t pid : sleepers) {
    EXPECT_THAT(ProcessState(pid), AnyOf(Eq(""), Eq("Z"))) << "provisioner " << pid;
  }
  for (const std::string& stack : stacks) {
    const RunResult list = repo.Terraform(stack, {"state", "list"});
    EXPECT_EQ(list.exit_code, 0) << Describe(list);
    EXPECT_THAT(list.out, HasSubstr("terraform_data.stack")) << Describe(list);
    repo.Remove("slow-" + stack);
  }
  const RunResult again = repo.Run({"apply", "dev", "-c", "4"});
  EXPECT_EQ(again.exit_code, 0) << Describe(again);
}

pid_t SleeperPid(const RealRepo& repo, const std::string& stack) {
  std::ifstream in(repo.path() / ("sleeping-" + stack));
  long pid = 0;
  in >> pid;
  return static_cast<pid_t>(pid);
}

TEST(RealTerraformTest, InterruptDuringAProvisioner) {
  REQUIRE_TERRAFORM();
  RealRepo repo;
  Provision(repo);
  repo.Touch("slow-network");

  auto process =
      Process::Start(StratoweftBinary(), repo.Options({"apply", "dev", "-c", "4", "-a"}));
  if (!AwaitFile(repo.path() / "sleeping-network")) {
    process->Signal(SIGTERM);
    FAIL() << "the provisioner never started: " << Describe(process->Wait());
  }
  // As a terminal's Ctrl-C: the whole foreground group, which terraform is not part of.
  process->SignalGroup(SIGINT);
  RunResult result = process->Wait();
  result.out = StripSgr(result.out);

  EXPECT_EQ(result.exit_code, 6) << Describe(result);
  EXPECT_THAT(result.err, HasSubstr("network apply aborted!")) << Describe(result);
  EXPECT_EQ(Count(result.out, "Interrupt received."), 1u) << Describe(result);
  EXPECT_THAT(result.out, Not(HasSubstr("applying dns stack"))) << Describe(result);
  ExpectStoppedGently(repo, {"network"}, result, {SleeperPid(repo, "network")});
}

TEST(RealTerraformTest, ClosedStandardOutputStopsTerraformLikeAnInterrupt) {
  REQUIRE_TERRAFORM();
  RealRepo repo;
  Provision(repo);
  repo.Touch("slow-dns");
  repo.Touch("slow-database");

  const fs::path console = repo.path() / "console";
  ASSERT_EQ(::mkfifo(console.c_str(), 0600), 0);
  int reader = ::open(console.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  RunOptions options =
      repo.Options({"apply", "dev", "-c", "2", "-o=false", "-a", "-s", "dns,database",
                    "--dependencies=false", "--checkpoints", "100ms"});
  options.args.insert(options.args.begin(),
                      {"-c", "exec \"$0\" \"$@\" > console", StratoweftBinary().string()});
  auto process = Process::Start("/bin/sh", options);
  const bool sleeping =
      AwaitFile(repo.path() / "sleeping-dns") && AwaitFile(repo.path() / "sleeping-database");
  // The reader goes, as `head -n 1` does once it has its line.
  ::close(reader);
  if (!sleeping) {
    process->Signal(SIGTERM);
    FAIL() << "the provisioners never started: " << Describe(process->Wait());
  }
  const RunResult result = process->Wait();

  EXPECT_EQ(result.term_signal, 0) << Describe(result);
  EXPECT_EQ(result.exit_code, 6) << Describe(result);
  EXPECT_THAT(result.err, HasSubstr("dns apply aborted!")) << Describe(result);
  EXPECT_THAT(result.err, HasSubstr("database apply aborted!")) << Describe(result);
  ExpectStoppedGently(repo, {"dns", "database"}, result,
                      {SleeperPid(repo, "dns"), SleeperPid(repo, "database")});
}

}  // namespace
}  // namespace stratoweft::e2e
