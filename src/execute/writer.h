#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/error.h"
#include "output/stream.h"

namespace stratoweft::execute {

// A child's output goes to output::Writer destinations. Those given to a Process must serialise
// their own writes when they are shared with anything outside it (both of a child's streams, the
// log header and footer): the buffer and the file below do.

// The in-memory capture buffer. Read it only after the process has ended and its output copiers
// have finished (after Process::Wait returns).
class Buffer final : public output::Writer {
 public:
  Error Write(std::string_view data) override;
  // A copy of everything written so far.
  std::string String() const;

 private:
  mutable std::mutex mu_;
  std::string data_;
};

// A file created for a child's output (a log file or an output file). The descriptor is opened
// close-on-exec, so no other child inherits it; it is closed by Close or, at the latest, by the
// destructor.
class File final : public output::Writer {
 public:
  // Creates `path` (truncating an existing file) for reading and writing, permission bits 0666
  // before the process's file-creation mask. The error reads "open <path>: <reason>".
  static Result<std::shared_ptr<File>> Create(const std::string& path);

  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() override;

  // Writes all of `data` (retrying short writes) under the file's lock.
  Error Write(std::string_view data) override;
  // Closes the descriptor; a second call reports that the file is already closed.
  Error Close();

  const std::string& Path() const { return path_; }

 private:
  File(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}

  const std::string path_;
  std::mutex mu_;
  int fd_;
};

}  // namespace stratoweft::execute
