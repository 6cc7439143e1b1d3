// Cost of one short child process through Template::Ready and its handle, next to the bare
// system calls. Each benchmark runs /bin/true 2,000 times.
//
//   cmake --preset release -B build/release && cmake --build build/release --target bench_execute
//   build/release/bench/bench_execute
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "execute/template.h"

extern char** environ;

namespace {

constexpr int kRuns = 2000;

// The floor: posix_spawn and waitpid, nothing captured.
void BM_PlainSpawnWait(benchmark::State& state) {
  char* argv[] = {const_cast<char*>("/bin/true"), nullptr};
  for (auto _ : state) {
    pid_t pid;
    if (posix_spawn(&pid, "/bin/true", nullptr, nullptr, argv, environ) != 0) {
      state.SkipWithError("posix_spawn failed");
      break;
    }
    int status;
    waitpid(pid, &status, 0);
    benchmark::DoNotOptimize(status);
  }
}
BENCHMARK(BM_PlainSpawnWait)->Iterations(kRuns)->Unit(benchmark::kMicrosecond);

// The same with what Ready adds by hand: stdout and stderr through pipes, read to the end.
void BM_PlainSpawnPipes(benchmark::State& state) {
  char* argv[] = {const_cast<char*>("/bin/true"), nullptr};
  for (auto _ : state) {
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
      state.SkipWithError("pipe2 failed");
      break;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    pid_t pid;
    int rc = posix_spawn(&pid, "/bin/true", &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    close(err[1]);
    if (rc != 0) {
      state.SkipWithError("posix_spawn failed");
      break;
    }
    char buf[4096];
    while (read(out[0], buf, sizeof buf) > 0) {
    }
    while (read(err[0], buf, sizeof buf) > 0) {
    }
    close(out[0]);
    close(err[0]);
    int status;
    waitpid(pid, &status, 0);
    benchmark::DoNotOptimize(status);
  }
}
BENCHMARK(BM_PlainSpawnPipes)->Iterations(kRuns)->Unit(benchmark::kMicrosecond);

// Ready, Start, Wait and reading the capture buffer: environment merge, program check, pipes,
// two copier threads, own process group, signal reset.
void BM_ReadyStartWait(benchmark::State& state) {
  stratoweft::execute::Template t{.Command = "/bin/true", .Env = {"STRATOWEFT_TRY=1"}};
  for (auto _ : state) {
    auto [p, err] = t.Ready();
    if (err || p.cmd->Start() || p.cmd->Wait()) {
      state.SkipWithError("run failed");
      break;
    }
    benchmark::DoNotOptimize(p.buffer->String());
  }
}
BENCHMARK(BM_ReadyStartWait)->Iterations(kRuns)->Unit(benchmark::kMicrosecond);

// The same with a bare name, so the program is looked up on PATH each time.
void BM_ReadyStartWaitPathLookup(benchmark::State& state) {
  stratoweft::execute::Template t{.Command = "true", .Env = {"STRATOWEFT_TRY=1"}};
  for (auto _ : state) {
    auto [p, err] = t.Ready();
    if (err || p.cmd->Start() || p.cmd->Wait()) {
      state.SkipWithError("run failed");
      break;
    }
    benchmark::DoNotOptimize(p.buffer->String());
  }
}
BENCHMARK(BM_ReadyStartWaitPathLookup)->Iterations(kRuns)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
