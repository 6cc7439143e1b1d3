#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>

#include "base/error.h"

namespace stratoweft::sync {

// Stack size of task threads. We run one thread per stack (thousands at a time) and their frames
// are shallow, so the default 8 MiB reservation is far more than needed. Sanitizer builds get a
// multiple of this, as their instrumentation inflates frames.
inline constexpr std::size_t kSmallStackSize = 256 * 1024;

// A started thread. Like std::thread but with a chosen stack size, and the destructor joins a
// still-joinable thread instead of terminating the program.
class Thread {
 public:
  Thread() = default;
  Thread(Thread&& other) noexcept;
  Thread& operator=(Thread&& other) noexcept;  // joins the thread held before
  ~Thread();

  bool Joinable() const { return joinable_; }
  void Join();
  // Lets the thread run on its own; it must not use anything that may be gone before it ends.
  void Detach();

 private:
  friend Result<Thread> TryStartThread(std::function<void()> fn, std::size_t stack_size);

  pthread_t handle_{};
  bool joinable_ = false;
};

// Starts fn on a new thread with the given stack size (rounded up to what the system accepts).
// An exception escaping fn ends the program, as with std::thread.
Result<Thread> TryStartThread(std::function<void()> fn, std::size_t stack_size = kSmallStackSize);
// Like TryStartThread, but a system that refuses a new thread ends the program with a message:
// for callers that cannot go on without the task.
Thread StartThread(std::function<void()> fn, std::size_t stack_size = kSmallStackSize);

}  // namespace stratoweft::sync
