#pragma once

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <string_view>

#include "base/error.h"
#include "output/stream.h"
#include "support/writers.h"

namespace stratoweft::output::testing {

// The escape sequences the expected texts are spelled with.
inline const std::string kRed = "\x1b[31m";
inline const std::string kGreen = "\x1b[32m";
inline const std::string kYellow = "\x1b[33m";
inline const std::string kReset = "\x1b[0m";
inline const std::string kBold = "\x1b[1m";
inline const std::string kNormal = "\x1b[22m";

using stratoweft::testing::FailingWriter;

// Hands out its text in chunks of the given sizes (repeating the list), then optionally fails.
class ChunkedReader final : public Reader {
 public:
  ChunkedReader(std::string text, std::vector<std::size_t> sizes, Error fail_at_end = {})
      : text_(std::move(text)), sizes_(std::move(sizes)), fail_(std::move(fail_at_end)) {}

  Result<std::size_t> Read(char* buf, std::size_t size) override {
    if (pos_ == text_.size()) return {0, fail_};
    std::size_t want = sizes_.empty() ? size : sizes_[turn_++ % sizes_.size()];
    std::size_t n = std::min({want, size, text_.size() - pos_});
    std::memcpy(buf, text_.data() + pos_, n);
    pos_ += n;
    return {n, {}};
  }

 private:
  std::string text_;
  std::vector<std::size_t> sizes_;
  Error fail_;
  std::size_t pos_ = 0;
  std::size_t turn_ = 0;
};

// Keeps NO_COLOR as the test wants it and restores it afterwards.
class ScopedNoColor {
 public:
  explicit ScopedNoColor(const char* value) {
    if (const char* v = std::getenv("NO_COLOR")) saved_ = v, had_ = true;
    if (value == nullptr) {
      unsetenv("NO_COLOR");
    } else {
      setenv("NO_COLOR", value, 1);
    }
  }
  ~ScopedNoColor() {
    if (had_) {
      setenv("NO_COLOR", saved_.c_str(), 1);
    } else {
      unsetenv("NO_COLOR");
    }
  }

 private:
  std::string saved_;
  bool had_ = false;
};

}  // namespace stratoweft::output::testing
