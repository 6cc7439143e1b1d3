#include "output/margin.h"

#include <algorithm>

#include "output/ansi.h"
#include "output/colour.h"

namespace stratoweft::output {

namespace {

constexpr std::string_view kBarGap = " │ ";

// The length of the valid UTF-8 character at the start of `s`, or 1 for a byte that does not
// start one (such a byte counts as one character, as it shows as one replacement glyph).
std::size_t CharLength(std::string_view s) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return 1;
  std::size_t len;
  unsigned char lo = 0x80, hi = 0xbf;
  if (b0 >= 0xc2 && b0 <= 0xdf) {
    len = 2;
  } else if (b0 >= 0xe0 && b0 <= 0xef) {
    len = 3;
    if (b0 == 0xe0) lo = 0xa0;
    if (b0 == 0xed) hi = 0x9f;
  } else if (b0 >= 0xf0 && b0 <= 0xf4) {
    len = 4;
    if (b0 == 0xf0) lo = 0x90;
    if (b0 == 0xf4) hi = 0x8f;
  } else {
    return 1;
  }
  if (s.size() < len) return 1;
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    const unsigned char min = i == 1 ? lo : 0x80;
    const unsigned char max = i == 1 ? hi : 0xbf;
    if (b < min || b > max) return 1;
  }
  return len;
}

std::size_t CharCount(std::string_view s) {
  std::size_t count = 0;
  while (!s.empty()) {
    s.remove_prefix(CharLength(s));
    ++count;
  }
  return count;
}

}  // namespace

std::vector<std::string> MarginCycle(const std::vector<std::string>& lines) {
  std::size_t width = 0;
  for (const std::string& l : lines) width = std::max(width, l.size());
  const Colour faint(Attribute::kFaint);
  std::vector<std::string> cycle;
  cycle.reserve(lines.size() + 1);
  // The width is a byte count but the padding counts characters, as a left-justified "%-*s"
  // of a character-aware formatter would.
  auto add = [&](std::string_view label) {
    std::string padded(label);
    const std::size_t chars = CharCount(label);
    if (chars < width) padded.append(width - chars, ' ');
    cycle.push_back(faint.Sprint(padded));
  };
  for (const std::string& l : lines) add(l);
  add("");
  return cycle;
}

void Margin(Writer& w, Reader& r, const std::vector<std::string>& lines) {
  std::vector<std::string> cycle = MarginCycle(lines);
  // Each entry with the bar already appended, for the common case of no carried colour.
  std::vector<std::string> plain;
  plain.reserve(cycle.size());
  for (const std::string& m : cycle) plain.push_back(m + std::string(kBarGap));

  BufferedWriter out(w);
  LineReader reader(r);
  std::string last(kResetSequence);
  bool carried = false;  // last != kResetSequence, kept apart as it is asked on every line
  std::size_t k = 0;
  std::string_view line;
  while (reader.Next(&line)) {
    if (!carried) {
      out.Append(plain[k]);
    } else {
      out.Append(kResetSequence);
      out.Append(plain[k]);
      out.Append(last);
    }
    out.Append(line);
    out.Append('\n');
    const std::string_view seq = LastStyleSequence(line);
    if (!seq.empty() && seq != last) {
      last.assign(seq);
      carried = last != kResetSequence;
    }
    if (++k == cycle.size()) k = 0;
  }
  if (carried) out.Append(kResetSequence);
  out.Flush();
}

}  // namespace stratoweft::output
