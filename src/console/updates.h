#pragma once

#include <chrono>
#include <memory>

#include "console/clock.h"
#include "console/event.h"
#include "console/update.h"
#include "sync/channel.h"

namespace stratoweft::console {

// Turns the pipeline's events into updates for the printing code, on a task of its own, and
// returns the update queue at once. Events without output are collected and sent together once
// `buffer` has passed without news; an event with output is sent on its own, after the events
// collected before it. With `checkpoints` above zero a "Checkpoint at %s" line comes every
// `checkpoints`. When `events` is closed the remaining batch and a summary line follow ("All done
// here in %s!", or "Done, with issues, after %s!" after a Failed or Aborted event), and the
// update queue is closed.
//
// The update queue has no buffer: every update waits for the consumer, who must drain the queue
// until it is closed or the pipeline cannot finish.
std::shared_ptr<sync::Channel<Update>> Updates(std::shared_ptr<sync::Channel<Event>> events,
                                               std::chrono::nanoseconds checkpoints,
                                               std::chrono::nanoseconds buffer,
                                               std::shared_ptr<Clock> clock = SteadyClock());

}  // namespace stratoweft::console
