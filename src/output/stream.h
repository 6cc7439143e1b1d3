#pragma once

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace stratoweft::output {

// The escape byte that starts every terminal control sequence.
inline constexpr char kEscape = '\x1b';

// A text sink. Write takes all of `data` or reports why it could not.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual Error Write(std::string_view data) = 0;
};

// A text source. Read fills up to `size` bytes of `buf` and returns how many it filled; zero
// bytes without an error means the end of the input.
class Reader {
 public:
  virtual ~Reader() = default;
  virtual Result<std::size_t> Read(char* buf, std::size_t size) = 0;
};

// Appends to a string it owns.
class StringWriter final : public Writer {
 public:
  Error Write(std::string_view data) override {
    data_.append(data);
    return {};
  }
  const std::string& str() const { return data_; }
  std::string Take() { return std::move(data_); }

 private:
  std::string data_;
};

// Standard output and standard error are the console. When a write to either fails because its
// reader has gone (EPIPE, with SIGPIPE ignored), that stream is marked closed for the rest of the
// process: FileWriter and FdWriter write nothing more to it and fail at once. The first such
// failure calls the handler set here, once, on whichever thread saw it.
void OnConsoleClosed(std::function<void()> handler);

// Writes through a stdio stream; the stream keeps its own buffering and is not flushed here.
class FileWriter final : public Writer {
 public:
  explicit FileWriter(std::FILE* file) : file_(file) {}
  Error Write(std::string_view data) override;

 private:
  std::FILE* file_;
};

// Writes to a file descriptor, retrying short writes and interruptions.
class FdWriter final : public Writer {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  Error Write(std::string_view data) override;

 private:
  int fd_;
};

// Reads a text it owns, so it can outlive whatever produced the text.
class StringReader final : public Reader {
 public:
  explicit StringReader(std::string text) : text_(std::move(text)) {}
  Result<std::size_t> Read(char* buf, std::size_t size) override;

 private:
  std::string text_;
  std::size_t pos_ = 0;
};

// Reads a stdio stream.
class FileReader final : public Reader {
 public:
  explicit FileReader(std::FILE* file) : file_(file) {}
  Result<std::size_t> Read(char* buf, std::size_t size) override;

 private:
  std::FILE* file_;
};

// Reads a file descriptor, retrying interruptions.
class FdReader final : public Reader {
 public:
  explicit FdReader(int fd) : fd_(fd) {}
  Result<std::size_t> Read(char* buf, std::size_t size) override;

 private:
  int fd_;
};

// Collects small pieces and hands them to a Writer in large blocks. After the first failed write
// everything else is dropped; the failure stays in err().
class BufferedWriter {
 public:
  static constexpr std::size_t kBlock = 64 * 1024;

  explicit BufferedWriter(Writer& w) : w_(w), buf_(new char[kBlock]) {}
  BufferedWriter(const BufferedWriter&) = delete;
  BufferedWriter& operator=(const BufferedWriter&) = delete;
  ~BufferedWriter() { Flush(); }

  void Append(std::string_view data) {
    if (data.size() <= kBlock - used_) {
      std::memcpy(buf_.get() + used_, data.data(), data.size());
      used_ += data.size();
    } else {
      AppendSlow(data);
    }
  }
  void Append(char c) {
    if (used_ == kBlock) Flush();
    buf_[used_++] = c;
  }
  // Hands the collected bytes to the writer; returns the first failure so far.
  Error Flush();

  const Error& err() const { return err_; }
  // Bytes the writer has accepted.
  std::size_t written() const { return written_; }

 private:
  void AppendSlow(std::string_view data);

  Writer& w_;
  std::unique_ptr<char[]> buf_;
  std::size_t used_ = 0;
  Error err_;
  std::size_t written_ = 0;
};

// Splits a source into lines. A line ends at a line feed, which is not part of it, and a carriage
// return right before the line feed is dropped; text after the last line feed is a last line.
//
// Lines are bounded by `max_line` bytes so that memory stays bounded whatever a command prints.
// A longer line comes out in pieces of at most `max_line` bytes; a piece is cut before an
// unfinished escape sequence or UTF-8 character at its end whenever that leaves something to cut.
class LineReader {
 public:
  static constexpr std::size_t kDefaultMaxLine = 64 * 1024;

  explicit LineReader(Reader& r, std::size_t max_line = kDefaultMaxLine);

  // The next line (or piece of an overlong line), valid until the next call. False at the end of
  // the input or after a read failure (see err()).
  bool Next(std::string_view* line);
  // True when the line that Next returned last was cut because it was too long.
  bool cut() const { return cut_; }
  const Error& err() const { return err_; }

 private:
  Reader& r_;
  std::size_t max_line_;
  std::vector<char> buf_;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  std::size_t scanned_ = 0;  // bytes after start_ already known to hold no line feed
  bool eof_ = false;
  bool cut_ = false;
  Error err_;
};

// How many bytes of `piece` to take when it has to be cut somewhere: all of it, unless it ends
// in the middle of an escape sequence or a UTF-8 character that starts within its last bytes.
std::size_t SafeCut(std::string_view piece);

}  // namespace stratoweft::output
