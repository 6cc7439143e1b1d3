#include "output/ansi.h"

#include <cstring>
#include <vector>

namespace stratoweft::output {

namespace {
constexpr std::size_t kReadBlock = 64 * 1024;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

// Works from the right, since only the last match matters. Matches are found left to right
// without overlap, and a match ends at the first "m" after its third byte, so:
// - the last match ends where the last candidate start (ESC "[" non-"m", with an "m" somewhere
//   after) has its first "m";
// - any match that starts before the last "m" preceding that candidate also ends at or before
//   that "m", so scanning is fresh after it, and the last match starts at the first candidate
//   after it (which may swallow later ones, as in ESC "[" ESC "[31m").
std::string_view LastStyleSequence(std::string_view line) {
  const char* s = line.data();
  const std::size_t n = line.size();
  auto at = [s](const void* p) {
    return static_cast<std::size_t>(static_cast<const char*>(p) - s);
  };
  auto is_start = [s](std::size_t e) { return s[e + 1] == '[' && s[e + 2] != 'm'; };

  const void* found = memrchr(s, 'm', n);
  if (found == nullptr) return {};
  const std::size_t last_m = at(found);
  if (last_m < 3) return {};
  // The last candidate start; it needs an "m" at least three bytes further on.
  std::size_t last_start = last_m - 2;
  do {
    found = memrchr(s, kEscape, last_start);
    if (found == nullptr) return {};
    last_start = at(found);
  } while (!is_start(last_start));
  const std::size_t end = at(std::memchr(s + last_start + 3, 'm', n - last_start - 3));
  // The first candidate start after the last "m" before last_start, going back one ESC at a time
  // while no "m" lies between.
  std::size_t first = last_start;
  for (std::size_t probe = last_start;;) {
    found = memrchr(s, kEscape, probe);
    if (found == nullptr) break;
    const std::size_t e = at(found);
    if (std::memchr(s + e + 1, 'm', probe - e - 1) != nullptr) break;
    if (is_start(e)) first = e;
    probe = e;
  }
  return line.substr(first, end - first + 1);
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
    const void* esc = std::memchr(s + i, kEscape, n - i);
    if (esc == nullptr) {
      out_.Append(chunk.substr(i));
      return;
    }
    const std::size_t e = static_cast<std::size_t>(static_cast<const char*>(esc) - s);
    out_.Append(chunk.substr(i, e - i));
    // Decide on the spot when the whole candidate is in this chunk.
    std::size_t j = e + 1;
    if (j < n && s[j] == '[') {
      ++j;
      if (j < n && IsDigit(s[j])) {
        do ++j;
        while (j < n && (IsDigit(s[j]) || s[j] == ';'));
      }
    }
    if (j < n) {
      if (j > e + 1 && s[j] == 'm' && s[e + 1] == '[') {
        i = j + 1;
      } else {
        // No match here; the bytes after the ESC hold no ESC, so they are plain text.
        out_.Append(kEscape);
        i = e + 1;
      }
      continue;
    }
    pending_.push_back(kEscape);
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
