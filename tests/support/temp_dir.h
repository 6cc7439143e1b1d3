#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace stratoweft::testing {

// A fresh directory under the system's temporary folder for one test. It is removed when the
// test passes and kept (its path printed) when the test fails, so the evidence stays.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Writes `content` to `relative` below the directory, creating parent folders.
  std::filesystem::path Write(std::string_view relative, std::string_view content) const;
  // The whole content of a file, or an empty text when it cannot be read.
  static std::string Read(const std::filesystem::path& file);

 private:
  std::filesystem::path path_;
};

// The source tree's root, for fixtures.
std::filesystem::path SourceDir();
// The folder that holds the built terraform and docker stand-ins.
std::filesystem::path FixturesBin();

}  // namespace stratoweft::testing
