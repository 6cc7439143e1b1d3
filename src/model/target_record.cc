/*
 * Keeps a small record per stack directory of the target last generated and the target last
 * initialized, as "generate" and "init" lines. Each Record call goes through update, which holds
 * one process-wide mutex while it reads the record, applies the change and writes the result back.
 * A record with both fields empty is deleted; otherwise its text goes to a fresh temporary file
 * that is renamed over the record.
 */
#include "model/target_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <mutex>

#include "model/paths.h"

namespace stratoweft::model {
namespace {

// Two stacks may share a directory; their jobs must not interleave reading and replacing it.
std::mutex record_mu;
// Together with the process id, it gives each writer its own temporary name; O_EXCL refuses a name
// already taken.
std::atomic<unsigned> record_counter{0};

// Doubles backslashes and turns newlines into a backslash followed by n, so every value stays on
// one line.
std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

// Reverses escape: a backslash makes the next character literal, except that backslash-n gives a
// newline; a lone trailing backslash is kept.
std::string unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      out += text[i + 1] == 'n' ? '\n' : text[i + 1];
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Reads in 4096-byte chunks and retries after EINTR. A read error returns the text read so far
// with the error, and the descriptor is closed either way.
Result<std::string> readFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {{}, ErrnoError("open " + path, errno)};
  std::string text;
  char buffer[4096];
  Error err;
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = ErrnoError("read " + path, errno);
      break;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return {std::move(text), err};
}

Error writeFile(const std::string& dir, const std::string& path, const std::string& text) {
  if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
    return ErrnoError("mkdir " + dir, errno);
  }
  // Written beside the record and renamed over it, so a reader never sees half a record.
  const std::string temp = path + "." + std::to_string(::getpid()) + "." +
                           std::to_string(record_counter.fetch_add(1)) + ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return ErrnoError("open " + temp, errno);
  std::size_t done = 0;
  Error err;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = ErrnoError("write " + temp, errno);
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0 && !err) err = ErrnoError("close " + temp, errno);
  if (!err && ::rename(temp.c_str(), path.c_str()) != 0) err = ErrnoError("rename " + temp, errno);
  // On any failure the temporary file is removed, and the previous record stays in place.
  if (err) ::unlink(temp.c_str());
  return err;
}

Error update(const std::string& stack_dir, const std::function<void(TargetRecord&)>& change) {
  // The lock is held from the read to the write, so two updates of one directory cannot both start
  // from the old record and lose a change.
  std::lock_guard lock(record_mu);
  const std::string path = JoinPath(stack_dir, kTargetRecordFile);
  auto [record, err] = ReadTargetRecord(stack_dir);
  if (err) return err;
  change(record);
  // An empty record is deleted, and a file or directory that is already gone counts as removed.
  if (!record.Generated && !record.Initialized) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR) {
      return ErrnoError("remove " + path, errno);
    }
    return {};
  }
  return writeFile(JoinPath(stack_dir, ".terraform"), path, FormatTargetRecord(record));
}

// An empty target clears the field.
std::optional<std::string> entry(const std::string& target) {
  if (target.empty()) return std::nullopt;
  return target;
}

}  // namespace

std::string FormatTargetRecord(const TargetRecord& record) {
  std::string text;
  if (record.Generated) text += "generate " + escape(*record.Generated) + "\n";
  if (record.Initialized) text += "init " + escape(*record.Initialized) + "\n";
  return text;
}

// The value is everything after the first space, so "init prod eu" sets Initialized to "prod eu".
// Lines without a space and unknown keys are skipped, and a later line for a key overrides an
// earlier one.
TargetRecord ParseTargetRecord(std::string_view text) {
  TargetRecord record;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, space);
    std::string value = unescape(line.substr(space + 1));
    if (key == "generate") {
      record.Generated = std::move(value);
    } else if (key == "init") {
      record.Initialized = std::move(value);
    }
  }
  return record;
}

Result<TargetRecord> ReadTargetRecord(const std::string& stack_dir) {
  const std::string path = JoinPath(stack_dir, kTargetRecordFile);
  struct stat st {};
  // A missing file or directory gives an empty record, not an error.
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return {};
    return {{}, ErrnoError("stat " + path, errno)};
  }
  auto [text, err] = readFile(path);
  if (err) return {{}, err};
  return {ParseTargetRecord(text), {}};
}

Error RecordGenerated(const std::string& stack_dir, const std::string& target) {
  return update(stack_dir, [&](TargetRecord& r) { r.Generated = entry(target); });
}

Error RecordInitialized(const std::string& stack_dir, const std::string& target) {
  return update(stack_dir, [&](TargetRecord& r) { r.Initialized = entry(target); });
}

}  // namespace stratoweft::model
