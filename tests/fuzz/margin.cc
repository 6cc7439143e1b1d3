// Any command output, with any labels, must come out with exactly one margin per line (pieces
// of an overlong line count as lines), and no colour left switched on at the end.
#include "output/margin.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "output/ansi.h"
#include "output/stream.h"

using stratoweft::output::LineReader;
using stratoweft::output::StringReader;
using stratoweft::output::StringWriter;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // Labels come first, separated by NUL bytes, up to a 0x01 byte; the rest is the output.
  std::vector<std::string> labels;
  const auto split = input.find('\x01');
  if (split != std::string_view::npos) {
    std::string_view head = input.substr(0, split);
    input.remove_prefix(split + 1);
    while (labels.size() < 8) {
      const auto nul = head.find('\0');
      // Labels are stack names; one that holds a line feed would break its own margin line.
      std::string label(head.substr(0, nul));
      std::erase(label, '\n');
      labels.push_back(std::move(label));
      if (nul == std::string_view::npos) break;
      head.remove_prefix(nul + 1);
    }
  }

  StringReader count_source{std::string(input)};
  LineReader lines(count_source);
  std::size_t expected = 0;
  std::string_view line;
  while (lines.Next(&line)) ++expected;

  StringReader source{std::string(input)};
  StringWriter out;
  stratoweft::output::Margin(out, source, labels);

  // The colour that the output leaves on at the end is switched off once, after the last line.
  // A copy: the line, and the sequence found in it, live only until the next line is read.
  std::string last(stratoweft::output::kResetSequence);
  StringReader again{std::string(input)};
  LineReader relines(again);
  while (relines.Next(&line)) {
    const auto seq = stratoweft::output::LastStyleSequence(line);
    if (!seq.empty()) last.assign(seq);
  }
  std::string text = out.str();
  if (last != stratoweft::output::kResetSequence) {
    const std::string_view reset = stratoweft::output::kResetSequence;
    if (text.size() < reset.size() ||
        text.compare(text.size() - reset.size(), reset.size(), reset) != 0) {
      std::abort();
    }
    text.resize(text.size() - reset.size());
  }
  if (!text.empty() && text.back() != '\n') std::abort();

  // One margin, then the bar, per line read.
  static const std::string kBar = " \xE2\x94\x82 ";
  std::size_t produced = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    if (text.find(kBar, start) > end) std::abort();
    ++produced;
    start = end + 1;
  }
  if (produced != expected) std::abort();
  return 0;
}
