// Reading the file and turning the decoders' findings into one error; the parsing and the
// decoding live beside it (yaml_tree, decode_config).

#include "model/read_config.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "model/decode_config.h"
#include "model/paths.h"
#include "model/yaml_tree.h"

namespace stratoweft::model {
namespace {

// Configuration files are small; a larger one is a mistake (or a link to a device).
constexpr size_t kMaxFileSize = 16 << 20;

stratoweft::Error ContentError(std::string_view name, const std::vector<std::string>& messages,
                   bool truncated) {
  std::vector<stratoweft::Error> causes;
  std::string text;
  for (const std::string& message : messages) {
    causes.push_back(stratoweft::Error::New(fmt::format("{}: {}", name, message)));
    if (!text.empty()) text += '\n';
    text += causes.back().Message();
  }
  if (truncated) text += fmt::format("\n{}: too many errors, stopped reading", name);
  return stratoweft::Error::Wrap(std::move(text), std::move(causes));
}

// Closes the descriptor on every path.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

Result<Config> ParseConfig(std::string_view text, std::string_view name, std::string_view dir) {
  yaml::Tree tree;
  if (stratoweft::Error err = yaml::Parse(text, name, &tree, ReadsRootKey)) {
    return {{}, std::move(err)};
  }
  Decoded decoded;
  try {
    decoded = DecodeConfig(tree);
  } catch (const std::exception& e) {
    return {{}, stratoweft::Error::New(fmt::format("{}: line 1: {}", name, e.what()))};
  }
  if (!decoded.errors.empty()) {
    return {{}, ContentError(name, decoded.errors, decoded.truncated)};
  }
  for (Stack& stack : decoded.config.Stacks) stack.Path = JoinPath(dir, stack.Path);
  return {std::move(decoded.config), {}};
}

Result<Config> ReadConfig(std::string_view dir) {
  const std::string path = JoinPath(dir, kConfigFile);
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return {{}, ErrnoError("open " + path, errno)};
  // The text goes straight into memory that asks for huge pages when it is large: a file of
  // many megabytes would otherwise spend more time on page faults and on copies as it grows
  // than on being read. The file's size only sets the first capacity, one byte more than it so
  // that the end is seen without growing; reading still stops past the limit.
  yaml::Blocks memory;
  size_t capacity = 64 << 10;
  struct stat st;
  if (::fstat(file.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    capacity = std::min(static_cast<size_t>(st.st_size), kMaxFileSize) + 1;
  }
  auto* text = static_cast<char*>(memory.Allocate(capacity, 1));
  size_t size = 0;
  while (true) {
    if (size == capacity) {
      if (size > kMaxFileSize) {
        return {{},
                stratoweft::Error::New(
                    fmt::format("{}: file is larger than {} MiB", path, kMaxFileSize >> 20))};
      }
      capacity = std::min(capacity * 2, kMaxFileSize + 1);
      auto* larger = static_cast<char*>(memory.Allocate(capacity, 1));
      std::memcpy(larger, text, size);
      text = larger;
    }
    ssize_t n = ::read(file.get(), text + size, capacity - size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {{}, ErrnoError("read " + path, errno)};
    }
    if (n == 0) break;
    size += static_cast<size_t>(n);
  }
  return ParseConfig(std::string_view(text, size), path, dir);
}

}  // namespace stratoweft::model
