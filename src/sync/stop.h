#pragma once

#include <memory>

#include "sync/signal.h"

namespace stratoweft::sync {

// A stop request shared by the jobs of one run: raised at most once, by any job, and seen by
// every present and future waiter.
class Stop {
 public:
  Stop() : signal_(NewSignal()) {}
  Stop(const Stop&) = delete;
  Stop& operator=(const Stop&) = delete;

  // Raises the stop; later calls, also concurrent ones, do nothing.
  void Do() { signal_->Set(); }
  bool Raised() const { return signal_->IsSet(); }
  // The signal, for waiting only (OnSignal).
  std::shared_ptr<const Signal> Chan() const { return signal_; }

 private:
  std::shared_ptr<Signal> signal_;
};

std::shared_ptr<Stop> NewStop();

}  // namespace stratoweft::sync
