/*
 * Renders a run record as JUnit XML: one testsuite inside testsuites, and one testcase per stack.
 * Each testcase's properties and its skipped, error or failure element, or its system-out, follow
 * from the stack's status, error and changes. Every text passes through Escape, which keeps valid
 * UTF-8, replaces bad bytes with U+FFFD, drops control characters XML cannot hold and encodes
 * markup characters. Output bodies are cut to their tail by Capped and take from one byte budget
 * shared by the stacks in record order. The counts gathered while building the testcases fill the
 * suite attributes, so the testcases are built before the header.
 */
#include <fmt/format.h>

#include <iterator>

#include "report/render.h"

namespace stratoweft::report {
namespace {

// Per-stack caps on the text shown: the tail is kept, as the end of a failed run says why.
constexpr std::size_t kFailureCap = 64 * 1024;
constexpr std::size_t kOutCap = 16 * 1024;
// GitLab refuses files from 30 MB; output stops being added once this much was written.
constexpr std::size_t kBudget = 25 * 1024 * 1024;

// The length of the valid UTF-8 sequence at the start of `s`, or 0.
std::size_t Utf8Length(std::string_view s) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  // Callers pass a non-empty view, since b(0) reads the first byte without a size check.
  const unsigned char c = b(0);
  std::size_t n = 0;
  unsigned long cp = 0;
  if (c < 0x80) return 1;
  // Lead bytes 0xC0 and 0xC1 could only start overlong two-byte forms, so the range begins at
  // 0xC2. For example, "\xE2\x82\xAC" gives cp 0x2, then 0x82, then 0x20AC, which is length 3.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  // A sequence cut short by the end of the text is invalid, so only its lead byte is replaced and
  // the loop in Escape goes on with the next byte.
  if (s.size() < n) return 0;
  for (std::size_t i = 1; i < n; ++i) {
    if ((b(i) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i) & 0x3F);
  }
  // Overlong forms, surrogates, values past U+10FFFF and the two non-characters XML forbids.
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return 0;
  if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
  if (cp == 0xFFFE || cp == 0xFFFF) return 0;
  return n;
}

// Walks the text one sequence at a time. An invalid byte becomes U+FFFD and advances by one byte
// only, so the bytes after it are tried again on their own. Multi-byte characters are copied
// unchanged, and only single bytes are escaped or dropped.
std::string Escape(std::string_view text, bool attribute) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    const std::size_t n = Utf8Length(text.substr(i));
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    if (n > 1) {
      out.append(text.substr(i, n));
      i += n;
      continue;
    }
    ++i;
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      // Readers normalise white space in attribute values; references keep it.
      case '\n':
        out += attribute ? "&#10;" : "\n";
        break;
      case '\r':
        out += attribute ? "&#13;" : "\r";
        break;
      case '\t':
        out += attribute ? "&#9;" : "\t";
        break;
      default:
        // Here n is 1, so c is ASCII. Control characters below 0x20 other than TAB, LF and CR, and
        // also DEL, are dropped.
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) out += c;
        break;
    }
  }
  return out;
}

std::string Attr(std::string_view text) { return Escape(text, true); }

// Milliseconds as seconds with three decimals: 1234 gives "1.234" and 5 gives "0.005".
std::string Seconds(long long ms) { return fmt::format("{}.{:03d}", ms / 1000, ms % 1000); }

// The tail of `text` within `cap`, with a first line saying how much was cut and where the
// whole text is.
std::string Capped(const std::string& text, std::size_t cap, const std::string& log) {
  if (text.size() <= cap) return text;
  std::size_t from = text.size() - cap;
  while (from < text.size() && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80) ++from;
  const std::string where = log.empty() ? "" : fmt::format("; full log: {}", log);
  return fmt::format("[… {} bytes cut{}]\n{}", from, where, text.substr(from));
}

// The log of the last try, or empty when the stack never tried.
std::string LastLog(const StackRecord& s) { return s.Tries.empty() ? "" : s.Tries.back().Log; }

// Tallies for the suite's failures, errors and skipped attributes; tests is the number of stacks.
struct Counts {
  long failures = 0;
  long errors = 0;
  long skipped = 0;
};

// With detailed exit codes or drift checking, a stack that succeeded but has pending changes is
// reported as a failure.
bool ChangesFail(const RunRecord& r, const StackRecord& s) {
  return (r.Meta.DetailedExitcode || r.Meta.Drift) && s.Status == "succeeded" && s.Changes &&
         s.Changes->HasChanges;
}

}  // namespace

// Character-data mode, so LF, CR and TAB stay literal rather than becoming references.
std::string XmlEscape(std::string_view text) { return Escape(text, false); }

std::string RenderJUnit(const RunRecord& record) {
  const Meta& m = record.Meta;
  std::string name = fmt::format("stratoweft {}", m.Command);
  if (!m.Target.empty()) name += " " + m.Target;
  std::string classname = fmt::format("stratoweft.{}", m.Action.empty() ? m.Command : m.Action);
  if (!m.Target.empty()) classname += "." + m.Target;

  Counts counts;
  std::size_t budget = kBudget;
  std::string cases;
  // Each body is capped by the smaller of its own cap and the budget left, and the budget shrinks
  // by the unescaped size shown, clamped at zero. For example, with 10,000 bytes left, a
  // 70,000-byte output keeps a 10,000-byte tail and the budget becomes 0. After that, every later
  // body is empty.
  auto body = [&](const std::string& text, std::size_t cap, const std::string& log) {
    if (budget == 0 || text.empty()) return std::string();
    std::string shown = Capped(text, std::min(cap, budget), log);
    budget -= std::min(budget, shown.size());
    return XmlEscape(shown);
  };
  for (const StackRecord& s : record.Stacks) {
    fmt::format_to(std::back_inserter(cases),
                   "    <testcase classname=\"{}\" name=\"{}\" file=\"{}\" time=\"{}\">\n",
                   Attr(classname), Attr(s.Name), Attr(s.Path), Seconds(s.DurationMs));
    std::vector<std::pair<std::string, std::string>> props;
    // The property is named after the action, and its value is terraform's summary.
    if (s.Changes) props.emplace_back(m.Action, s.Changes->Summary);
    if (!s.Tries.empty()) props.emplace_back("tries", std::to_string(s.Tries.size()));
    if (s.FromExecutionId) props.emplace_back("from_execution_id", *s.FromExecutionId);
    if (!props.empty()) {
      cases += "      <properties>";
      for (const auto& [k, v] : props) {
        fmt::format_to(std::back_inserter(cases), "<property name=\"{}\" value=\"{}\"/>", Attr(k),
                       Attr(v));
      }
      cases += "</properties>\n";
    }
    // Status is checked before Error, so disabled and not-started stacks are always skipped. Among
    // errors, "start" and "aborted" count as errors and every other type counts as a failure.
    if (s.Status == "disabled") {
      ++counts.skipped;
      cases += "      <skipped message=\"disabled\"/>\n";
    } else if (s.Status == "not_started") {
      ++counts.skipped;
      fmt::format_to(std::back_inserter(cases), "      <skipped message=\"{}\"/>\n",
                     Attr("not started: " + s.Reason.value_or("")));
    } else if (s.Error) {
      const bool error = s.Error->Type == "start" || s.Error->Type == "aborted";
      const char* tag = error ? "error" : "failure";
      ++(error ? counts.errors : counts.failures);
      // A hook error carries the hook's output, so the try's log would point at the wrong text.
      const std::string log = s.Error->Type == "hook" ? "" : LastLog(s);
      fmt::format_to(std::back_inserter(cases), "      <{} type=\"{}\" message=\"{}\">{}</{}>\n",
                     tag, Attr(s.Error->Type), Attr(s.Error->Message),
                     body(s.Error->Output, kFailureCap, log), tag);
    } else if (ChangesFail(record, s)) {
      ++counts.failures;
      fmt::format_to(std::back_inserter(cases),
                     "      <failure type=\"changes\" message=\"{}\">{}</failure>\n",
                     Attr(s.Changes->Summary), body(LastOutput(s), kFailureCap, LastLog(s)));
    } else if (const std::string out = body(LastOutput(s), kOutCap, LastLog(s)); !out.empty()) {
      fmt::format_to(std::back_inserter(cases), "      <system-out>{}</system-out>\n", out);
    }
    cases += "    </testcase>\n";
  }

  const long long ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(m.FinishedAt - m.StartedAt).count();
  const std::string attrs = fmt::format(
      "name=\"{}\" tests=\"{}\" failures=\"{}\" errors=\"{}\" skipped=\"{}\" "
      "time=\"{}\" timestamp=\"{}\"",
      Attr(name), record.Stacks.size(), counts.failures, counts.errors, counts.skipped,
      Seconds(ms < 0 ? 0 : ms), FormatTime(m.StartedAt, m.UtcOffset));
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  // The same attributes go on both testsuites and testsuite.
  fmt::format_to(std::back_inserter(out), "<testsuites {}>\n  <testsuite {}>\n", attrs, attrs);
  out += "    <properties>\n";
  auto property = [&](std::string_view k, const std::string& v) {
    fmt::format_to(std::back_inserter(out), "      <property name=\"{}\" value=\"{}\"/>\n", Attr(k),
                   Attr(v));
  };
  property("stratoweft.execution_id", m.ExecutionId);
  property("stratoweft.version", m.ToolVersion);
  property("stratoweft.outcome", record.Outcome);
  property("stratoweft.exit_code", std::to_string(m.ExitCode));
  if (m.ChangedSince) {
    property("stratoweft.changed_since", m.ChangedSince->Ref + " " + m.ChangedSince->MergeBase);
  }
  if (m.RerunOf) property("stratoweft.rerun_of", m.RerunOf->ExecutionId);
  // Each flow error, with its causes joined by line feeds, becomes one property. Attr encodes
  // those line feeds as &#10;, so they survive in the attribute value.
  for (const model::Error& e : m.Errors) {
    std::string text = e.Message;
    for (const Error& cause : e.Errors) text += "\n" + cause.Message();
    property(e.Warning ? "stratoweft.warning" : "stratoweft.error", text);
  }
  out += "    </properties>\n";
  out += cases;
  out += "  </testsuite>\n</testsuites>\n";
  return out;
}

}  // namespace stratoweft::report
