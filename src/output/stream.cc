/*
 * Concrete writers and readers over stdio streams, descriptors and strings, plus a block buffer
 * and a bounded line splitter. Both console writers check a per-descriptor closed flag before
 * writing. They set that flag on EPIPE through NoteWriteFailure, which calls the registered
 * handler at most once. LineReader reads into one buffer of max_line + 2 bytes only when no line
 * feed is left in it, and hands a full buffer to SafeCut.
 */
#include "output/stream.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace stratoweft::output {

namespace {
// How far back from a cut SafeCut looks for the start of an escape sequence.
constexpr std::size_t kEscapeLookBack = 64;
}  // namespace

namespace {

// Only slots 1 and 2 are used; callers check IsConsole first.
std::atomic<bool> g_console_closed[3];
std::mutex g_console_mu;
std::function<void()> g_console_handler;  // guarded by g_console_mu
bool g_console_handled = false;           // guarded by g_console_mu

bool IsConsole(int fd) { return fd == STDOUT_FILENO || fd == STDERR_FILENO; }

bool ConsoleClosed(int fd) { return IsConsole(fd) && g_console_closed[fd].load(); }

Error ConsoleClosedError() { return ErrnoError("write", EPIPE); }

// Marks the stream closed when `errnum` says its reader has gone, and tells the handler the
// first time any console stream closes.
void NoteWriteFailure(int fd, int errnum) {
  if (!IsConsole(fd) || errnum != EPIPE) return;
  g_console_closed[fd].store(true);
  // The handler is copied out under the lock and called after the lock is released, so it may call
  // OnConsoleClosed without deadlocking; a second closed stream finds g_console_handled already
  // set.
  std::function<void()> handler;
  {
    std::lock_guard lock(g_console_mu);
    if (g_console_handled) return;
    g_console_handled = true;
    handler = g_console_handler;
  }
  if (handler) handler();
}

}  // namespace

void OnConsoleClosed(std::function<void()> handler) {
  std::lock_guard lock(g_console_mu);
  g_console_handler = std::move(handler);
}

Error FileWriter::Write(std::string_view data) {
  if (data.empty()) return {};
  const int fd = ::fileno(file_);
  if (ConsoleClosed(fd)) return ConsoleClosedError();
  if (std::fwrite(data.data(), 1, data.size(), file_) != data.size()) {
    const int errnum = errno;
    NoteWriteFailure(fd, errnum);
    return ErrnoError("write", errnum);
  }
  return {};
}

Error FdWriter::Write(std::string_view data) {
  if (ConsoleClosed(fd_)) return ConsoleClosedError();
  while (!data.empty()) {
    // A short write takes what was written off the front and writes the rest; EINTR retries the
    // same bytes.
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      const int errnum = errno;
      NoteWriteFailure(fd_, errnum);
      return ErrnoError("write", errnum);
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<std::size_t> StringReader::Read(char* buf, std::size_t size) {
  std::size_t n = std::min(size, text_.size() - pos_);
  std::memcpy(buf, text_.data() + pos_, n);
  pos_ += n;
  return {n, {}};
}

Result<std::size_t> FileReader::Read(char* buf, std::size_t size) {
  std::size_t n = std::fread(buf, 1, size, file_);
  // Data read before an error is returned first; the error is reported by a later call that gets
  // nothing.
  if (n == 0 && std::ferror(file_)) return {0, ErrnoError("read", errno)};
  return {n, {}};
}

Result<std::size_t> FdReader::Read(char* buf, std::size_t size) {
  for (;;) {
    ssize_t n = ::read(fd_, buf, size);
    if (n >= 0) return {static_cast<std::size_t>(n), {}};
    if (errno != EINTR) return {0, ErrnoError("read", errno)};
  }
}

Error BufferedWriter::Flush() {
  if (used_ > 0) {
    // After a failure err_ stays and the buffered bytes are thrown away; written_ counts only
    // bytes the writer accepted.
    if (!err_) {
      err_ = w_.Write(std::string_view(buf_.get(), used_));
      if (!err_) written_ += used_;
    }
    used_ = 0;
  }
  return err_;
}

void BufferedWriter::AppendSlow(std::string_view data) {
  while (!data.empty()) {
    if (used_ == kBlock) Flush();
    const std::size_t n = std::min(data.size(), kBlock - used_);
    std::memcpy(buf_.get() + used_, data.data(), n);
    used_ += n;
    data.remove_prefix(n);
  }
}

std::size_t SafeCut(std::string_view piece) {
  const std::size_t size = piece.size();
  std::size_t cut = size;

  // An escape sequence whose final byte is missing.
  const std::size_t from = size > kEscapeLookBack ? size - kEscapeLookBack : 0;
  // Only the last escape byte in the final 64 bytes is checked. For example, a piece "ab" ESC "[3"
  // has no final byte after its "[", so cut becomes 2.
  for (std::size_t i = size; i > from; --i) {
    if (piece[i - 1] != kEscape) continue;
    const std::size_t esc = i - 1;
    bool complete;
    if (esc + 1 == size) {
      complete = false;
    } else if (piece[esc + 1] != '[') {
      complete = true;  // a two-byte escape
    } else {
      complete = false;
      for (std::size_t j = esc + 2; j < size; ++j) {
        const auto c = static_cast<unsigned char>(piece[j]);
        if (c >= 0x40 && c <= 0x7e) {
          complete = true;
          break;
        }
        if (c < 0x20 || c > 0x3f) {
          complete = true;  // not a control sequence after all; nothing to protect
          break;
        }
      }
    }
    // With the escape at offset 0 the piece is taken whole, since a cut of 0 would hand LineReader
    // an empty piece and leave its buffer full.
    if (!complete && esc > 0) cut = esc;
    break;
  }

  // A UTF-8 character whose continuation bytes are missing.
  std::size_t lead = size;
  // Steps back over continuation bytes to the possible lead byte. For a piece ending 0xE2 0x80,
  // lead stops at 0xE2 and want is 3, so the cut goes before 0xE2.
  for (std::size_t back = 0; back < 4 && lead > 0; ++back) {
    const auto c = static_cast<unsigned char>(piece[lead - 1]);
    --lead;
    if ((c & 0xc0) != 0x80) break;
  }
  if (lead < size) {
    const auto c = static_cast<unsigned char>(piece[lead]);
    std::size_t want = (c & 0xe0) == 0xc0 ? 2 : (c & 0xf0) == 0xe0 ? 3 : (c & 0xf8) == 0xf0 ? 4 : 1;
    if (lead + want > size && lead > 0) cut = std::min(cut, lead);
  }
  return cut;
}

// A max_line of zero becomes 1; the two spare bytes let a max_line-byte line with its "\r\n" end
// normally instead of being cut.
LineReader::LineReader(Reader& r, std::size_t max_line)
    : r_(r), max_line_(std::max<std::size_t>(max_line, 1)), buf_(max_line_ + 2) {}

bool LineReader::Next(std::string_view* line) {
  cut_ = false;
  for (;;) {
    const char* base = buf_.data();
    // scanned_ skips bytes searched in earlier rounds, so a long line is not searched again from
    // its start after every read.
    const std::size_t from = start_ + scanned_;
    if (from < end_) {
      const void* nl = std::memchr(base + from, '\n', end_ - from);
      if (nl != nullptr) {
        const std::size_t pos = static_cast<std::size_t>(static_cast<const char*>(nl) - base);
        std::size_t len = pos - start_;
        if (len > 0 && base[pos - 1] == '\r') --len;
        *line = std::string_view(base + start_, len);
        start_ = pos + 1;
        scanned_ = 0;
        return true;
      }
      scanned_ = end_ - start_;
    }
    if (err_) return false;
    const std::size_t pending = end_ - start_;
    if (eof_) {
      if (pending == 0) return false;
      std::size_t len = pending;
      if (base[start_ + len - 1] == '\r') --len;
      *line = std::string_view(base + start_, len);
      start_ = end_;
      scanned_ = 0;
      return true;
    }
    // A full buffer with no line feed is an overlong line: its first max_line bytes, trimmed by
    // SafeCut, go out and the rest waits for the next call.
    if (pending == buf_.size()) {
      const std::size_t len = SafeCut(std::string_view(base + start_, max_line_));
      *line = std::string_view(base + start_, len);
      start_ += len;
      // The bytes left were already searched, so scanned_ covers them all.
      scanned_ = end_ - start_;
      cut_ = true;
      return true;
    }
    if (start_ > 0) {
      std::memmove(buf_.data(), base + start_, pending);
      start_ = 0;
      end_ = pending;
    }
    Result<std::size_t> got = r_.Read(buf_.data() + end_, buf_.size() - end_);
    if (got.err) {
      err_ = got.err;
      return false;
    }
    if (got.value == 0) {
      eof_ = true;
    } else {
      end_ += got.value;
    }
  }
}

}  // namespace stratoweft::output
