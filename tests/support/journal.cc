#include "support/journal.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace stratoweft::testing {

std::vector<Record> ReadJournal(const std::filesystem::path& path) {
  return standin::ReadJournal(path.string());
}

bool AwaitInFolder(const std::filesystem::path& folder, const std::function<bool()>& done,
                   std::chrono::seconds limit) {
  // Non-blocking, so the draining loop below stops once no events are queued. Close-on-exec keeps
  // the descriptor out of the child processes that tests start.
  const int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "inotify_init1");
  if (::inotify_add_watch(fd, folder.c_str(),
                          IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO) < 0) {
    // errno is saved because close may overwrite it.
    const int errnum = errno;
    ::close(fd);
    throw std::system_error(errnum, std::generic_category(),
                            "inotify_add_watch " + folder.string());
  }
  const auto give_up = std::chrono::steady_clock::now() + limit;
  bool ok = false;
  // The watch exists before the first check, so a change made between a check and the poll still
  // leaves an event that wakes the loop. A condition that already holds returns at once.
  while (!(ok = done())) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        give_up - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd pfd{fd, POLLIN, 0};
    // A timeout or a failed poll only leads back to the loop test. After a timeout, done() is
    // tested once more before the remaining time is found to be zero.
    if (::poll(&pfd, 1, static_cast<int>(left.count())) > 0) {
      char events[4096];
      // Only the wake-up matters, so the events are discarded; draining them keeps the next poll
      // from returning at once.
      while (::read(fd, events, sizeof events) > 0) {
      }
    }
  }
  ::close(fd);
  return ok;
}

bool AwaitJournal(const std::filesystem::path& path,
                  const std::function<bool(const std::vector<Record>&)>& done,
                  std::chrono::seconds limit) {
  // Watching the folder sees the journal's creation as well as every append to it.
  return AwaitInFolder(
      path.parent_path(), [&] { return done(ReadJournal(path)); }, limit);
}

int CountStarts(const std::vector<Record>& records, std::string_view prog,
                std::string_view cwd_suffix) {
  int n = 0;
  for (const Record& r : records) {
    // prog must match exactly; the directory only by its suffix.
    if (r.kind == "start" && r.prog == prog && r.cwd.ends_with(cwd_suffix)) ++n;
  }
  return n;
}

}  // namespace stratoweft::testing
