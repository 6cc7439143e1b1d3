#pragma once

#include <memory>

#include "base/error.h"
#include "execute/template.h"
#include "sync/channel.h"
#include "sync/context.h"
#include "sync/thread.h"

namespace stratoweft::tf {

using Results = std::shared_ptr<sync::Channel<Error>>;

// One started process and its waiting task. The task hands over, on `results`, first the wait
// result, then the log-file result when there is a log file, then the output-file result when
// there is an output file; whoever started it must take all of them (Finish, Abort) so that the
// task can end.
class Execution {
 public:
  // Writes the log header, starts the process of `p` and its waiting task. On failure nothing
  // runs: the log gets its footer and is cleaned, both files are closed, the start error is
  // returned, and Output() holds its text.
  static Error Start(const execute::Template& t, execute::Prepared p, Results results,
                     Execution* out);

  Execution() = default;
  Execution(Execution&&) = default;
  Execution& operator=(Execution&&) = default;
  // Joins the waiting task; every result must have been taken before.
  ~Execution() = default;

  // Waits for the first of the wait result and cancellation of `ctx`. Returns true with the wait
  // result in `*result` (the file results taken and dropped), or false on cancellation.
  bool Await(const sync::Context& ctx, Error* result);
  // Interrupts the process once and takes every result of the waiting task.
  void Abort();
  // The captured output; complete once the wait result has been taken.
  std::string Output() const { return p_.buffer->String(); }

 private:
  int pending() const { return 1 + (p_.log_file ? 1 : 0) + (p_.out_file ? 1 : 0); }
  void drain(int n);

  execute::Prepared p_;
  Results results_;
  sync::Thread waiter_;
};

}  // namespace stratoweft::tf
