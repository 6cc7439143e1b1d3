#include "app/interrupt.h"

#include <pthread.h>

#include "output/stream.h"
#include "sync/thread.h"

namespace stratoweft::app {
namespace {

sigset_t InterruptSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

// The context, its cancel function, and the thread that cancels it on the first of `signals`.
std::pair<sync::Context, sync::CancelFunc> cancelledBySignals(const sigset_t& signals) {
  auto [ctx, cancel] = sync::WithCancel(sync::Background());
  // The thread lives as long as the process: the signals stay subscribed to the end, so that a
  // late Ctrl-C is swallowed instead of killing the process while a flow winds down.
  sync::StartThread([signals, cancel = cancel] {
    bool first = true;
    while (true) {
      int received = 0;
      if (sigwait(&signals, &received) != 0) continue;
      if (first) {
        cancel();
        first = false;
      }
    }
  }).Detach();
  return {ctx, cancel};
}

}  // namespace

sigset_t BlockInterrupts() {
  const sigset_t set = InterruptSet();
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &set, &previous);
  return previous;
}

sync::Context contextWithInterrupt() {
  auto [ctx, cancel] = cancelledBySignals(InterruptSet());
  // Children start with default dispositions (the spawn resets every signal), so ignoring it
  // here changes only how our own writes fail.
  ::signal(SIGPIPE, SIG_IGN);
  output::OnConsoleClosed([cancel = cancel] { cancel(); });
  return ctx;
}

sync::Context ContextWithSignals(const sigset_t& signals) {
  return cancelledBySignals(signals).first;
}

}  // namespace stratoweft::app
