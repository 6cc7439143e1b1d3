/*
 * Gives tests a launcher whose commands follow scripts instead of running processes. Ready picks a
 * script and appends a journal entry; the Command it returns keeps that entry's index and updates
 * it under the owner's mutex when it starts, ends or is interrupted. Start also wakes AwaitStarts
 * and registers held commands, and Release later sets their signals. Held commands block in Await
 * until they are released or the context is done.
 */
#include "support/fake_launcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <utility>

#include "sync/wait.h"

namespace stratoweft::testing {

class FakeLauncher::Command final : public execute::Launch {
 public:
  Command(FakeLauncher& owner, std::size_t index, Script script)
      : owner_(owner), index_(index), script_(std::move(script)) {}

  Error Start() override {
    // A failed start returns before anything is recorded, so it never counts toward AwaitStarts or
    // Started().
    if (script_.StartError) return script_.StartError;
    std::lock_guard lock(owner_.mu_);
    owner_.journal_[index_].Started = true;
    owner_.start_order_.push_back(index_);
    // The pair keeps its own copy of the signal pointer, so Release can set it even after the
    // command is gone. Only commands that have started can be released.
    if (script_.Held) owner_.held_.emplace_back(owner_.journal_[index_].Template.Dir, release_);
    // Wakes AwaitStarts, which waits on start_order_.
    owner_.cv_.notify_all();
    return {};
  }

  bool Await(const sync::Context& ctx, Error* result) override {
    enum class Woke { kReleased, kCancelled };
    if (script_.Held &&
        sync::WaitAny<Woke>(sync::OnSignal(release_), sync::OnDone(ctx)) != Woke::kReleased) {
      // A cancelled wait leaves the entry not ended and exited_ false, so ExitCode stays empty.
      return false;
    }
    end(false);
    exited_ = true;
    // For example, a script with ExitCode 3 yields the error "exit status 3".
    if (script_.ExitCode != 0) *result = Errorf("exit status {}", script_.ExitCode);
    return true;
  }

  // Marks the entry ended and interrupted without setting exited_, so ExitCode reports nullopt
  // unless Await had already finished.
  void Abort() override { end(true); }

  std::string Output() const override { return script_.Output; }

  // An interrupted command counts as ended by its signal.
  std::optional<int> ExitCode() const override {
    if (!exited_) return std::nullopt;
    return script_.ExitCode;
  }

 private:
  void end(bool interrupted) {
    // The journal is read from the test thread through Journal() and AwaitStarts, hence the
    // owner's lock.
    std::lock_guard lock(owner_.mu_);
    owner_.journal_[index_].Ended = true;
    owner_.journal_[index_].Interrupted = interrupted;
  }

  FakeLauncher& owner_;
  // An index and not a pointer, because journal_ grows with push_back and may reallocate.
  const std::size_t index_;
  const Script script_;
  const std::shared_ptr<sync::Signal> release_ = sync::NewSignal();
  // Only the job that owns the command reads and writes it.
  bool exited_ = false;
};

FakeLauncher::FakeLauncher(std::vector<Script> scripts)
    : scripts_(std::move(scripts)), used_(scripts_.size(), 0) {}

Result<std::unique_ptr<execute::Launch>> FakeLauncher::Ready(const execute::Template& t) {
  std::lock_guard lock(mu_);
  Script script;
  for (std::size_t i = 0; i < scripts_.size(); ++i) {
    const Script& s = scripts_[i];
    // Both checks are suffix or exact matches. With scripts {Dir "net", Uses 1} and {Dir ""}, the
    // first template under ".../net" takes script 0 and the next one takes script 1.
    if (!t.Dir.ends_with(s.Dir) || (!s.Command.empty() && s.Command != t.Command)) continue;
    if (s.Uses > 0 && used_[i] >= s.Uses) continue;
    ++used_[i];
    script = s;
    break;
  }
  // The request is journalled even when preparation fails, so its entry stays not started.
  Launched launched;
  launched.Template = t;
  journal_.push_back(std::move(launched));
  if (script.ReadyError) return {nullptr, script.ReadyError};
  return {std::make_unique<Command>(*this, journal_.size() - 1, std::move(script)), {}};
}

bool FakeLauncher::AwaitStarts(std::size_t n) {
  std::unique_lock lock(mu_);
  // cv_ is notified on every start. Only a hang reaches the one-minute limit.
  const bool ok =
      cv_.wait_for(lock, std::chrono::minutes(1), [&] { return start_order_.size() >= n; });
  // A non-fatal check: the test goes on, and the caller decides what to do with false.
  EXPECT_TRUE(ok) << "only " << start_order_.size() << " of " << n << " commands ever started";
  return ok;
}

void FakeLauncher::Release(std::string_view dir) {
  std::lock_guard lock(mu_);
  for (const auto& [held_dir, signal] : held_) {
    // A suffix match: Release("net") also ends a command held in ".../subnet".
    if (std::string_view(held_dir).ends_with(dir)) signal->Set();
  }
}

std::vector<Launched> FakeLauncher::Journal() const {
  std::lock_guard lock(mu_);
  return journal_;
}

std::vector<std::string> FakeLauncher::Started() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (std::size_t i : start_order_) {
    const std::string& dir = journal_[i].Template.Dir;
    // With no '/', npos + 1 wraps to 0 and the whole directory is kept; "/tmp/r/net" gives "net".
    out.push_back(dir.substr(dir.find_last_of('/') + 1));
  }
  return out;
}

}  // namespace stratoweft::testing
