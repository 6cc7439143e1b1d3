#include "output/ansi.h"

#include <cstring>
#include <vector>

namespace stratoweft::output {

namespace {
constexpr char kEsc = '\x1b';
constexpr std::size_t kReadBlock = 64 * 1024;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

std::string_view LastStyleSequence(std::string_view line) {
  const char* s = line.data();
  const std::size_t n = line.size();
  std::string_view last;
  std::size_t i = 0;
  while (i < n) {
    const void* esc = std::memchr(s + i, kEsc, n - i);
    if (esc == nullptr) break;
    const std::size_t e = static_cast<std::size_t>(static_cast<const char*>(esc) - s);
    if (e + 2 < n && s[e + 1] == '[' && s[e + 2] != 'm') {
      const void* m = std::memchr(s + e + 3, 'm', n - e - 3);
      // Without another "m" no later match is possible either.
      if (m == nullptr) break;
      const std::size_t j = static_cast<std::size_t>(static_cast<const char*>(m) - s);
      last = line.substr(e, j - e + 1);
      i = j + 1;
    } else {
      i = e + 1;
    }
  }
  return last;
}

bool AnsiStripper::Step(char c) {
  switch (state_) {
    case State::kText:
      break;
    case State::kEsc:
      if (c == '[') {
        pending_.push_back(c);
        state_ = State::kBracket;
        return true;
      }
      break;
    case State::kBracket:
    case State::kParams:
      if (IsDigit(c) || (c == ';' && state_ == State::kParams)) {
        pending_.push_back(c);
        state_ = State::kParams;
        return true;
      }
      if (c == 'm') {
        pending_.clear();
        state_ = State::kText;
        return true;
      }
      break;
  }
  out_.Append(pending_);
  pending_.clear();
  state_ = State::kText;
  return false;
}

void AnsiStripper::Feed(std::string_view chunk) {
  const char* s = chunk.data();
  const std::size_t n = chunk.size();
  std::size_t i = 0;
  while (i < n) {
    if (state_ != State::kText) {
      if (Step(s[i])) ++i;
      continue;
    }
    const void* esc = std::memchr(s + i, kEsc, n - i);
    if (esc == nullptr) {
      out_.Append(chunk.substr(i));
      return;
    }
    const std::size_t e = static_cast<std::size_t>(static_cast<const char*>(esc) - s);
    out_.Append(chunk.substr(i, e - i));
    pending_.push_back(kEsc);
    state_ = State::kEsc;
    i = e + 1;
  }
}

void AnsiStripper::Finish() {
  out_.Append(pending_);
  pending_.clear();
  state_ = State::kText;
}

Result<std::size_t> StripAnsi(Reader& src, Writer& dst) {
  BufferedWriter out(dst);
  AnsiStripper stripper(out);
  std::vector<char> buf(kReadBlock);
  for (;;) {
    Result<std::size_t> got = src.Read(buf.data(), buf.size());
    if (got.err) {
      // What was read before the failure is still written, so the count covers it.
      out.Flush();
      return {out.written(), out.err() ? out.err() : got.err};
    }
    if (got.value == 0) break;
    stripper.Feed(std::string_view(buf.data(), got.value));
    if (out.err()) return {out.written(), out.err()};
  }
  stripper.Finish();
  out.Flush();
  return {out.written(), out.err()};
}

std::string StripAnsi(std::string_view text) {
  StringWriter w;
  {
    BufferedWriter out(w);
    AnsiStripper stripper(out);
    stripper.Feed(text);
    stripper.Finish();
  }
  return w.Take();
}

}  // namespace stratoweft::output
