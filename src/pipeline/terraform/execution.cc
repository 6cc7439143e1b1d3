#include "pipeline/terraform/execution.h"

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "logs/header_footer.h"
#include "logs/strip_ansi.h"

namespace stratoweft::tf {

namespace {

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

}  // namespace

Error Execution::Start(const execute::Template& t, execute::Prepared p, Results results,
                       Execution* out) {
  const logs::Time start = std::chrono::system_clock::now();
  // The header goes in before the process exists: once it runs, its output copiers write into
  // the same file, and the header must come first.
  if (p.log_file) logs::Header(t, *p.log_file, start, *p.cmd, buildURL());
  if (Error err = p.cmd->Start()) {
    if (p.log_file) (void)finishLog(*p.log_file, start, nullptr);
    if (p.out_file) (void)p.out_file->Close();
    out->p_ = std::move(p);
    return err;
  }
  out->p_ = p;
  out->results_ = results;
  out->waiter_ = sync::StartThread([p = std::move(p), results = std::move(results), start] {
    results->Send(p.cmd->Wait());
    if (p.log_file) results->Send(finishLog(*p.log_file, start, p.cmd.get()));
    if (p.out_file) results->Send(p.out_file->Close());
  });
  return {};
}

void Execution::drain(int n) {
  for (int i = 0; i < n; ++i) (void)results_->Receive();
  waiter_.Join();
}

bool Execution::Await(const sync::Context& ctx, Error* result) {
  std::optional<Error> first;
  // A result that is already there wins over a cancellation that is: the process has ended,
  // and its outcome is what happened.
  int fired = sync::WaitAny(sync::OnReceive(results_, first), sync::OnDone(ctx));
  if (fired != 0) return false;
  *result = first.value_or(Error());
  drain(pending() - 1);
  return true;
}

void Execution::Abort() {
  (void)p_.cmd->Interrupt();
  drain(pending());
}

}  // namespace stratoweft::tf
