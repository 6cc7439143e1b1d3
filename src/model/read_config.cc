// Reading the file and turning the decoders' findings into one error; the parsing and the
// decoding live beside it (yaml_tree, decode_config).

#include "model/read_config.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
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
  std::string text;
  char buffer[64 * 1024];
  while (true) {
    ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {{}, ErrnoError("read " + path, errno)};
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
    if (text.size() > kMaxFileSize) {
      return {{},
              stratoweft::Error::New(
                  fmt::format("{}: file is larger than {} MiB", path, kMaxFileSize >> 20))};
    }
  }
  return ParseConfig(text, path, dir);
}

}  // namespace stratoweft::model
