/*
 * Implements TempDir with mkdtemp, which replaces the XXXXXX of the template with a unique name
 * and creates the directory. The destructor asks gtest whether the current test has failed before
 * it decides to keep or remove the directory.
 */
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace stratoweft::testing {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "stratoweft-test-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // current_test_info is null when no test is running, so a TempDir destroyed outside a test is
  // removed.
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  if (info != nullptr && info->result() != nullptr && info->result()->Failed()) {
    std::fprintf(stderr, "kept temporary directory %s\n", path_.c_str());
    return;
  }
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::Write(std::string_view relative, std::string_view content) const {
  std::filesystem::path file = path_ / relative;
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  return file;
}

std::string TempDir::Read(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Both paths are fixed when the build compiles this file.
std::filesystem::path SourceDir() { return STRATOWEFT_SOURCE_DIR; }
std::filesystem::path FixturesBin() { return STRATOWEFT_FIXTURES_BIN; }

}  // namespace stratoweft::testing
