#pragma once

#include <signal.h>

#include "sync/context.h"

namespace stratoweft::app {

// Blocks SIGINT and SIGTERM in the calling thread and returns the mask it replaced. The process
// entry calls it before any thread exists, so that every later thread inherits the block and the
// signals reach only the thread that waits for them.
sigset_t BlockInterrupts();

// A fresh context that the first SIGINT or SIGTERM cancels. One background thread takes the
// signals with sigwait: after the first, later ones are taken and dropped, so a second Ctrl-C
// does not end the process; the flows decide how to finish once the context is cancelled.
// Requires BlockInterrupts() to have run before any thread was started.
//
// A console whose reader has gone cancels it the same way: SIGPIPE is ignored from here on, and
// the first write to standard output or standard error that fails with EPIPE cancels the
// context, so running children are interrupted and waited for instead of being orphaned.
sync::Context contextWithInterrupt();

// The mechanism behind contextWithInterrupt, for any set of signals that every thread blocks.
sync::Context ContextWithSignals(const sigset_t& signals);

}  // namespace stratoweft::app
