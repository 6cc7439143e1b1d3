#include "pipeline/execution.h"

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "logs/header_footer.h"
#include "logs/strip_ansi.h"
#include "sync/channel.h"
#include "sync/thread.h"
#include "sync/wait.h"

namespace stratoweft::pipeline {

namespace {

using Results = std::shared_ptr<sync::Channel<Error>>;

std::string buildURL() {
  const char* v = std::getenv("BUILD_URL");
  return v == nullptr ? std::string() : std::string(v);
}

// Footer, close, clean: what a log file needs once its process has ended (or never started).
Error finishLog(execute::File& log, logs::Time start, const execute::Process* state) {
  logs::Footer(log, start, std::chrono::system_clock::now(), state);
  if (Error err = log.Close()) return err;
  return logs::StripAnsi(log.Path());
}

// One process and, once started, its waiting task. The task hands over, on `results_`, first the
// wait result, then the log-file result when there is a log file, then the output-file result
// when there is an output file; Await and Abort take all of them so that the task can end.
class Execution final : public execute::Launch {
 public:
  Execution(execute::Template t, execute::Prepared p) : t_(std::move(t)), p_(std::move(p)) {}

  // A task still blocked on a hand-over nobody takes ends at the closed queue instead.
  ~Execution() override {
    results_->Close();
    if (waiter_.Joinable()) waiter_.Join();
  }

  Error Start() override {
    const logs::Time start = std::chrono::system_clock::now();
    // The header goes in before the process exists: once it runs, its output copiers write into
    // the same file, and the header must come first.
    if (p_.log_file) logs::Header(t_, *p_.log_file, start, *p_.cmd, buildURL());
    if (Error err = p_.cmd->Start()) {
      if (p_.log_file) (void)finishLog(*p_.log_file, start, nullptr);
      if (p_.out_file) (void)p_.out_file->Close();
      return err;
    }
    waiter_ = sync::StartThread([p = p_, results = results_, start] {
      results->Send(p.cmd->Wait());
      if (p.log_file) results->Send(finishLog(*p.log_file, start, p.cmd.get()));
      if (p.out_file) results->Send(p.out_file->Close());
    });
    return {};
  }

  bool Await(const sync::Context& ctx, Error* result) override {
    std::optional<Error> first;
    // A result that is already there wins over a cancellation that is: the process has ended,
    // and its outcome is what happened.
    enum class Woke { kEnded, kCancelled };
    if (sync::WaitAny<Woke>(sync::OnReceive(results_, first), sync::OnDone(ctx)) != Woke::kEnded) {
      return false;
    }
    *result = first.value_or(Error());
    drain(pending() - 1);
    return true;
  }

  void Abort() override {
    (void)p_.cmd->Interrupt();
    drain(pending());
  }

  std::string Output() const override { return p_.buffer->String(); }

  std::string StandardOutput() const override {
    return p_.stdout_buffer ? p_.stdout_buffer->String() : std::string();
  }

  std::optional<int> ExitCode() const override {
    const int code = p_.cmd->ExitCode();
    if (code < 0) return std::nullopt;
    return code;
  }

 private:
  int pending() const { return 1 + (p_.log_file ? 1 : 0) + (p_.out_file ? 1 : 0); }

  void drain(int n) {
    for (int i = 0; i < n; ++i) (void)results_->Receive();
    if (waiter_.Joinable()) waiter_.Join();
  }

  const execute::Template t_;
  execute::Prepared p_;
  Results results_ = sync::MakeChannel<Error>();
  sync::Thread waiter_;
};

class Processes final : public execute::Launcher {
 public:
  Result<std::unique_ptr<execute::Launch>> Ready(const execute::Template& t) override {
    return ReadyWatched(t, nullptr);
  }

  Result<std::unique_ptr<execute::Launch>> ReadyWatched(
      const execute::Template& t, std::shared_ptr<output::Writer> watch) override {
    auto [prepared, err] = t.Ready(std::move(watch));
    if (err) return {nullptr, err};
    return {std::make_unique<Execution>(t, std::move(prepared)), {}};
  }
};

}  // namespace

std::shared_ptr<execute::Launcher> ProcessLauncher() {
  static const std::shared_ptr<execute::Launcher> launcher = std::make_shared<Processes>();
  return launcher;
}

}  // namespace stratoweft::pipeline
