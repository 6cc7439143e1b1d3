#include "console/updates.h"

#include <optional>
#include <utility>
#include <vector>

#include "console/duration.h"
#include "sync/thread.h"

namespace stratoweft::console {

namespace {

class Loop {
 public:
  Loop(std::shared_ptr<sync::Channel<Event>> events, std::shared_ptr<sync::Channel<Update>> updates,
       std::chrono::nanoseconds checkpoints, std::chrono::nanoseconds buffer,
       std::shared_ptr<Clock> clock)
      : events_(std::move(events)),
        updates_(std::move(updates)),
        checkpoints_(checkpoints),
        buffer_(buffer),
        clock_(std::move(clock)) {}

  void Run() {
    start_ = clock_->Now();
    const bool ticking = checkpoints_ > std::chrono::nanoseconds::zero();
    Clock::TimePoint next_tick = start_ + checkpoints_;

    for (;;) {
      std::optional<Event> event;
      int fired;
      int tick = -1;
      int timer = -1;
      {
        // The ticker and the timer come first: when a deadline has passed while events kept the
        // loop busy, it is honoured before the next event.
        std::vector<sync::Alternative> alternatives;
        if (ticking) {
          tick = static_cast<int>(alternatives.size());
          alternatives.push_back(clock_->At(next_tick));
        }
        if (!batch_.empty()) {
          // A fresh timer on every pass: the batch goes out once `buffer` has passed without
          // anything waking the loop.
          timer = static_cast<int>(alternatives.size());
          alternatives.push_back(clock_->At(clock_->Now() + buffer_));
        }
        alternatives.push_back(sync::OnReceive(events_, event));
        fired = clock_->WaitAny(alternatives);
      }

      if (fired == tick) {
        const Clock::TimePoint now = clock_->Now();
        Update u;
        u.Messages.push_back(Duration(now - start_, "Checkpoint at %s"));
        u.Checkpoint = true;
        updates_->Send(std::move(u));
        // Ticks missed while the consumer was slow are dropped, not delivered in a burst.
        next_tick += checkpoints_;
        if (next_tick <= now) next_tick += ((now - next_tick) / checkpoints_ + 1) * checkpoints_;
        continue;
      }
      if (fired == timer) {
        SendBatch();
        continue;
      }
      if (!event) break;  // the pipeline is done
      if (event->Output.empty()) {
        batch_.push_back(std::move(*event));
        continue;
      }
      SendBatch();
      if (event->Type == EventType::Failed || event->Type == EventType::Aborted) issues_ = true;
      // The event keeps its output: the history of events is the whole record of the run.
      Update u;
      u.Messages.push_back(event->Message);
      u.Output = std::make_shared<const std::string>(event->Output);
      u.Margin = event->Margin;
      u.Events.push_back(std::move(*event));
      updates_->Send(std::move(u));
    }

    SendBatch();
    Update summary;
    summary.Messages.push_back(Duration(
        clock_->Now() - start_, issues_ ? "Done, with issues, after %s!" : "All done here in %s!"));
    summary.Checkpoint = true;
    updates_->Send(std::move(summary));
    updates_->Close();
  }

 private:
  void SendBatch() {
    if (batch_.empty()) return;
    const Tally t = batch_.Tally();
    if (t.fail > 0 || t.aborted > 0) issues_ = true;
    Update u;
    u.Messages.reserve(batch_.size());
    for (const Event& e : batch_) u.Messages.push_back(e.Message);
    u.Events = std::move(batch_);
    batch_.clear();
    updates_->Send(std::move(u));
  }

  std::shared_ptr<sync::Channel<Event>> events_;
  std::shared_ptr<sync::Channel<Update>> updates_;
  const std::chrono::nanoseconds checkpoints_;
  const std::chrono::nanoseconds buffer_;
  std::shared_ptr<Clock> clock_;
  Clock::TimePoint start_;
  Events batch_;
  bool issues_ = false;
};

}  // namespace

std::shared_ptr<sync::Channel<Update>> Updates(std::shared_ptr<sync::Channel<Event>> events,
                                               std::chrono::nanoseconds checkpoints,
                                               std::chrono::nanoseconds buffer,
                                               std::shared_ptr<Clock> clock) {
  auto updates = sync::MakeChannel<Update>(0);
  auto loop =
      std::make_shared<Loop>(std::move(events), updates, checkpoints, buffer, std::move(clock));
  // The task owns everything it touches, so it can run on its own; the last thing it does is
  // closing the update queue.
  sync::StartThread([loop] { loop->Run(); }).Detach();
  return updates;
}

}  // namespace stratoweft::console
