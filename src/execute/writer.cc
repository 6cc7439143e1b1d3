/*
 * Buffer and File are output writers that each lock their own mutex on every call, so several
 * streams can share one. File marks a closed descriptor with fd_ set to -1, and Write and Close
 * check it under the lock.
 */
#include "execute/writer.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

namespace stratoweft::execute {

Error Buffer::Write(std::string_view data) {
  std::lock_guard lock(mu_);
  data_.append(data);
  return {};
}

std::string Buffer::String() const {
  std::lock_guard lock(mu_);
  return data_;
}

Result<std::shared_ptr<File>> File::Create(const std::string& path) {
  int fd;
  do {
    // The open is retried whenever a signal interrupts it.
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return {nullptr, ErrnoError("open " + path, errno)};
  return {std::shared_ptr<File>(new File(path, fd)), {}};
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

Error File::Write(std::string_view data) {
  std::lock_guard lock(mu_);
  if (fd_ < 0) return Error::New("write " + path_ + ": file already closed");
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return ErrnoError("write " + path_, errno);
    }
    // A short write drops the bytes already written and loops; 10 bytes with 4 written leaves 6.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Error File::Close() {
  std::lock_guard lock(mu_);
  if (fd_ < 0) return Error::New("close " + path_ + ": file already closed");
  int fd = fd_;
  fd_ = -1;
  // Linux releases the descriptor even when close reports an error, so never retry it.
  if (::close(fd) != 0) return ErrnoError("close " + path_, errno);
  return {};
}

}  // namespace stratoweft::execute
