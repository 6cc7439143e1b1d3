#include "app/interrupt.h"

#include <pthread.h>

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

}  // namespace

sigset_t BlockInterrupts() {
  const sigset_t set = InterruptSet();
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &set, &previous);
  return previous;
}

sync::Context contextWithInterrupt() { return ContextWithSignals(InterruptSet()); }

sync::Context ContextWithSignals(const sigset_t& signals) {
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
  return ctx;
}

}  // namespace stratoweft::app
