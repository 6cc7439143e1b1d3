/*
 * Starts pthreads with a chosen stack size and wraps each in a movable handle that joins when
 * destroyed. StackSize scales the request for sanitizer builds, raises it to the system minimum
 * and rounds it up to whole pages. The callable travels to the new thread on the heap, and
 * Trampoline takes ownership of it there. joinable_ is set only after a successful start and
 * cleared before Join or Detach acts.
 */
#include "sync/thread.h"

#include <fmt/format.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <memory>
#include <utility>

#include "base/check.h"

namespace stratoweft::sync {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kStackFactor = 4;  // redzones around every local
#elif defined(__SANITIZE_THREAD__)
constexpr std::size_t kStackFactor = 2;
#else
constexpr std::size_t kStackFactor = 1;
#endif

std::size_t StackSize(std::size_t requested) {
  std::size_t size = requested * kStackFactor;
  if (size < static_cast<std::size_t>(PTHREAD_STACK_MIN)) size = PTHREAD_STACK_MIN;
  const long page = sysconf(_SC_PAGESIZE);
  const std::size_t page_size = page > 0 ? static_cast<std::size_t>(page) : 4096;
  // Example: 70000 bytes, above the minimum, with 4096-byte pages becomes 18 pages, which is 73728
  // bytes.
  return (size + page_size - 1) / page_size * page_size;
}

void* Trampoline(void* arg) noexcept {
  // Owning the callable here frees it when fn returns.
  std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(arg));
  (*fn)();
  return nullptr;
}

}  // namespace

Thread::Thread(Thread&& other) noexcept
    : handle_(other.handle_), joinable_(std::exchange(other.joinable_, false)) {}

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    // The thread held before is joined before the handle is overwritten, so it is never lost while
    // still joinable.
    if (joinable_) Join();
    handle_ = other.handle_;
    joinable_ = std::exchange(other.joinable_, false);
  }
  return *this;
}

Thread::~Thread() {
  if (joinable_) Join();
}

void Thread::Join() {
  if (!joinable_) return;
  // Cleared first, so a second Join or the destructor does nothing.
  joinable_ = false;
  pthread_join(handle_, nullptr);
}

void Thread::Detach() {
  if (!joinable_) return;
  joinable_ = false;
  pthread_detach(handle_);
}

Result<Thread> TryStartThread(std::function<void()> fn, std::size_t stack_size) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) {
    return {Thread(), ErrnoError("cannot start thread", rc)};
  }
  int rc = pthread_attr_setstacksize(&attr, StackSize(stack_size));
  auto arg = std::make_unique<std::function<void()>>(std::move(fn));
  Thread thread;
  // A failed setstacksize skips creation and reports its own code.
  if (rc == 0) rc = pthread_create(&thread.handle_, &attr, &Trampoline, arg.get());
  pthread_attr_destroy(&attr);
  // On any failure arg still owns and frees the callable, and the returned Thread is not joinable.
  if (rc != 0) return {Thread(), ErrnoError("cannot start thread", rc)};
  arg.release();  // the thread owns it now
  thread.joinable_ = true;
  return {std::move(thread), Error()};
}

Thread StartThread(std::function<void()> fn, std::size_t stack_size) {
  auto [thread, err] = TryStartThread(std::move(fn), stack_size);
  STRATOWEFT_CHECK(!err, "stratoweft: {}", err.Message());
  // std::move is needed here because a structured binding is not moved from implicitly.
  return std::move(thread);
}

}  // namespace stratoweft::sync
