#include "logs/strip_ansi.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include "output/ansi.h"
#include "output/stream.h"

namespace stratoweft::logs {

namespace {

// A descriptor that is closed when it goes out of scope, unless Close was called first.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  // Reports a failed close: for a file just written, that can mean lost data.
  Error Close(const std::string& path) {
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return ErrnoError("close " + path, errno);
    return {};
  }

 private:
  int fd_;
};

int OpenRetrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

Error StripAnsi(const std::string& path) {
  const std::string tmp = path + ".tmp";
  const std::string old = path + ".old";

  Fd src(OpenRetrying(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!src.ok()) return ErrnoError("open " + path, errno);
  Fd dst(OpenRetrying(tmp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!dst.ok()) return ErrnoError("open " + tmp, errno);

  output::FdReader reader(src.get());
  output::FdWriter writer(dst.get());
  if (Error err = output::StripAnsi(reader, writer).err) return err;
  // Closed before the renames: a copy whose last writes failed must not replace the log.
  if (Error err = dst.Close(tmp)) return err;

  if (::rename(path.c_str(), old.c_str()) != 0) return ErrnoError("rename " + path, errno);
  if (::rename(tmp.c_str(), path.c_str()) != 0) return ErrnoError("rename " + tmp, errno);
  if (::unlink(old.c_str()) != 0) return ErrnoError("remove " + old, errno);
  return {};
}

}  // namespace stratoweft::logs
