/*
 * Renders a run record as a Markdown pull-request summary. It is made of a hidden marker comment,
 * a heading with counts, a line of run facts, and a table of failed, destroying, changed and
 * not-started stacks. One-line lists of the other stacks follow, then a collapsible diff block for
 * each failed or changed stack. Stacks are sorted into groups once, and both the table and the
 * blocks take them in the same group order. When the text exceeds `limit`, it is cut in stages and
 * a closing note counts what was cut. Cell escapes every text placed in a cell or heading.
 */
#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <numeric>

#include "console/duration.h"
#include "report/render.h"

namespace stratoweft::report {
namespace {

// Printed instead of a block's body when the size cut leaves its text out.
constexpr std::string_view kOmitted = "output omitted (limit); full text in report.json / logs";
// Lines a shrunk detail block keeps at each end.
constexpr std::size_t kShrunkLines = 15;

// Escapes characters that would end a table cell, open code or start HTML. Line breaks become
// spaces so a cell stays on its row: "a|b\nc" becomes "a\|b c".
std::string Cell(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '|':
        out += "\\|";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '`':
        out += "\\`";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '\n':
      case '\r':
        out += ' ';
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string Took(long long ms) { return console::Duration(std::chrono::milliseconds(ms), "%s"); }

// Splits on LF only, so CR stays in the lines. A trailing LF adds no empty last line, and "a\n\nb"
// gives "a", "" and "b". An empty text gives no lines.
std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    lines.emplace_back(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

// Ends every line with LF, so Join(Lines(x)) always ends in a line feed unless it is empty.
std::string Join(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

// Plan lines with their change marker in column 0, where a diff block colours them.
std::string DiffLine(const std::string& line) {
  const std::size_t at = line.find_first_not_of(' ');
  // Only a marker followed by a space counts. "  + x" becomes "+   x", while "+x" or "  -" are
  // returned unchanged.
  if (at == std::string::npos || at + 1 >= line.size() || line[at + 1] != ' ') return line;
  const char c = line[at];
  if (c != '+' && c != '-' && c != '~') return line;
  // The marker moves to column 0 and the indent before it is kept; '~' is written as '!'.
  return std::string(1, c == '~' ? '!' : c) + line.substr(0, at) + line.substr(at + 1);
}

// A fence longer than any backtick run in `text`, so that nothing inside can close it.
std::string Fence(std::string_view text) {
  std::size_t longest = 0;
  std::size_t run = 0;
  for (char c : text) {
    run = c == '`' ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  // At least three backticks. For example, text containing "````" gets a fence of five.
  return std::string(std::max<std::size_t>(3, longest + 1), '`');
}

// What a failed stack's block shows: terraform's error diagnostics, then the tail.
std::string FailureText(const std::string& output) {
  // The tail is the last 20 lines, or all lines if there are fewer. Only lines before the tail are
  // scanned for boxes: a line starting with ╷ opens one, and the line starting with ╵ is kept and
  // then closes it.
  const std::vector<std::string> lines = Lines(output);
  const std::size_t tail = std::min<std::size_t>(lines.size(), 20);
  std::vector<std::string> shown;
  bool inside = false;
  // Diagnostics the tail shows anyway are not repeated.
  for (std::size_t i = 0; i + tail < lines.size(); ++i) {
    if (lines[i].rfind("╷", 0) == 0) inside = true;
    if (inside) shown.push_back(lines[i]);
    if (lines[i].rfind("╵", 0) == 0) inside = false;
  }
  // An ellipsis separates the collected diagnostics from the tail.
  if (!shown.empty()) shown.push_back("…");
  shown.insert(shown.end(), lines.end() - static_cast<long>(tail), lines.end());
  return Join(shown);
}

// What a stack with changes shows: the actions terraform will take, up to its Plan line.
std::string ChangesText(const std::string& output) {
  std::vector<std::string> shown;
  bool inside = false;
  // A section opens at the actions heading or at "Changes to Outputs:" and closes after its "Plan:
  // " line, which is kept. Several sections are concatenated.
  for (const std::string& l : Lines(output)) {
    if (l.find("Terraform will perform the following actions:") != std::string::npos ||
        l.rfind("Changes to Outputs:", 0) == 0) {
      inside = true;
    }
    if (inside) shown.push_back(DiffLine(l));
    if (l.rfind("Plan: ", 0) == 0) inside = false;
  }
  // With no recognised section, the whole output is shown with its markers moved.
  if (shown.empty()) {
    for (const std::string& l : Lines(output)) shown.push_back(DiffLine(l));
  }
  return Join(shown);
}

// One collapsible block. Once `omitted` is set, Render prints kOmitted instead of the body.
struct Detail {
  std::string name;
  std::string summary;
  std::string body;
  bool omitted = false;
  bool shrunk = false;

  std::string Render() const {
    std::string out =
        fmt::format("<details><summary><b>{}</b>: {}</summary>\n\n", Cell(name), Cell(summary));
    if (omitted) {
      out += fmt::format("{}\n", kOmitted);
    } else {
      const std::string fence = Fence(body);
      // The fence is chosen from the body, so backticks inside the output cannot end the block
      // early.
      fmt::format_to(std::back_inserter(out), "{}diff\n{}{}\n", fence, body, fence);
    }
    return out + "</details>\n";
  }
};

bool Failed(const StackRecord& s) { return s.Status == "failed" || s.Status == "aborted"; }
bool Changed(const StackRecord& s) {
  return s.Status == "succeeded" && s.Changes && s.Changes->HasChanges;
}

}  // namespace

std::string RenderMarkdown(const RunRecord& record, std::size_t limit) {
  const Meta& m = record.Meta;
  // Only terraform actions get the Add, Change and Destroy columns and the "unchanged" wording.
  const bool counts = m.Action == "plan" || m.Action == "apply" || m.Action == "destroy";
  const std::string changes_word = m.Drift ? "drifted" : "changes";
  std::string title = "stratoweft " + m.Command;
  if (!m.Target.empty()) title += " " + m.Target;

  std::vector<const StackRecord*> failed, destroys, changed, waiting;
  std::vector<std::string> unchanged, disabled, earlier;
  // The first matching group wins, so a failed stack is never also listed as changed. Stacks that
  // succeeded without changes, and any other status, land in unchanged.
  for (const StackRecord& s : record.Stacks) {
    if (Failed(s)) {
      failed.push_back(&s);
    } else if (Changed(s)) {
      (s.Changes->Destroy > 0 ? destroys : changed).push_back(&s);
    } else if (s.Status == "not_started") {
      waiting.push_back(&s);
    } else if (s.Status == "disabled") {
      disabled.push_back(s.Name);
    } else if (s.Status == "previously_succeeded") {
      earlier.push_back(s.Name);
    } else {
      unchanged.push_back(s.Name);
    }
  }

  std::vector<std::string> parts;
  if (!failed.empty()) parts.push_back(fmt::format("{} failed", failed.size()));
  if (!destroys.empty() || !changed.empty()) {
    std::string p = fmt::format("{} with {}", destroys.size() + changed.size(), changes_word);
    if (!destroys.empty()) p += fmt::format(" ({} destroys)", destroys.size());
    parts.push_back(p);
  }
  // The unchanged count is always shown, even when it is 0.
  parts.push_back(fmt::format("{} {}", unchanged.size(), counts ? "unchanged" : "succeeded"));
  if (!waiting.empty()) parts.push_back(fmt::format("{} not started", waiting.size()));
  if (m.Interrupted) parts.push_back("interrupted");

  std::string head = fmt::format("<!-- stratoweft-report: {} -->\n### {}: {}\n",
                                 Cell(title.substr(11)), Cell(title), fmt::join(parts, ", "));
  std::vector<std::string> line = {
      fmt::format("Execution {}", m.ExecutionId),
      Took(std::chrono::duration_cast<std::chrono::milliseconds>(m.FinishedAt - m.StartedAt)
               .count())};
  if (m.ChangedSince) {
    line.push_back(fmt::format("changed since `{}` ({})", Cell(m.ChangedSince->Ref),
                               Cell(m.ChangedSince->MergeBase.substr(0, 7))));
  }
  if (m.RerunOf) line.push_back(fmt::format("rerun of {}", m.RerunOf->ExecutionId));
  if (!record.Timing.CriticalPath.empty()) {
    line.push_back(
        fmt::format("critical path {} {}",
                    Cell(fmt::format("{}", fmt::join(record.Timing.CriticalPath, " → "))),
                    Took(record.Timing.CriticalPathMs)));
  }
  head += fmt::format("{}\n", fmt::join(line, " · "));
  for (const model::Error& e : m.Errors) {
    // Errors are listed in the heading only when no stack exists to show them, and warnings are
    // never listed.
    if (!e.Warning && record.Stacks.empty()) head += fmt::format("\n**{}**\n", Cell(e.Message));
    if (!e.Warning && record.Stacks.empty()) {
      for (const Error& cause : e.Errors) head += fmt::format("- {}\n", Cell(cause.Message()));
    }
  }

  // Only called for rows from the failed, destroys, changed and waiting groups, so the last branch
  // handles not-started stacks. Time stays empty for a stack that never started.
  auto row = [&](const StackRecord& s) {
    std::string result;
    std::string add, change, destroy;
    if (Failed(s)) {
      result = fmt::format("❌ {}: {}", s.Status, Cell(s.Error ? s.Error->Message : ""));
    } else if (Changed(s)) {
      result =
          s.Changes->Destroy > 0 ? fmt::format("⚠️ {}, destroys", changes_word) : changes_word;
      add = std::to_string(s.Changes->Add);
      change = std::to_string(s.Changes->Change);
      // A non-zero destroy count is shown in bold.
      destroy = s.Changes->Destroy > 0 ? fmt::format("**{}**", s.Changes->Destroy) : "0";
    } else {
      result = fmt::format("not started ({})", Cell(s.Reason.value_or("")));
    }
    const std::string time = s.StartedAt ? Took(s.DurationMs) : "";
    if (!counts) return fmt::format("| {} | {} | {} |\n", Cell(s.Name), result, time);
    return fmt::format("| {} | {} | {} | {} | {} | {} |\n", Cell(s.Name), result, add, change,
                       destroy, time);
  };
  const std::string table_head = counts ? "| Stack | Result | Add | Change | Destroy | Time |\n"
                                          "|---|---|---:|---:|---:|---:|\n"
                                        : "| Stack | Result | Time |\n|---|---|---:|\n";
  std::vector<const StackRecord*> rows;
  for (const auto* group : {&failed, &destroys, &changed, &waiting}) {
    rows.insert(rows.end(), group->begin(), group->end());
  }
  // For example, "No changes: a, b (2)"; an empty list adds nothing.
  auto fold = [&](std::string_view label, const std::vector<std::string>& names) {
    if (names.empty()) return std::string();
    std::vector<std::string> cells;
    for (const std::string& n : names) cells.push_back(Cell(n));
    return fmt::format("{}: {} ({})\n", label, fmt::join(cells, ", "), names.size());
  };
  std::string folds = fold(counts ? "No changes" : "Succeeded", unchanged) +
                      fold("Previously succeeded", earlier) + fold("Disabled", disabled);

  // Shows at most `shown_rows` rows plus a count of the rest. The folded lists are always kept.
  auto table = [&](std::size_t shown_rows) {
    std::string t;
    if (!rows.empty()) {
      t += "\n" + table_head;
      for (std::size_t i = 0; i < shown_rows && i < rows.size(); ++i) t += row(*rows[i]);
      if (shown_rows < rows.size()) {
        t += fmt::format("\n{} more rows not shown (limit)\n", rows.size() - shown_rows);
      }
    }
    if (!folds.empty()) t += "\n" + folds;
    return t;
  };

  std::vector<Detail> details;
  // Blocks follow the same group order as the table rows. A stack without an error shows its
  // status as the summary.
  for (const auto* group : {&failed, &destroys, &changed}) {
    for (const StackRecord* s : *group) {
      Detail d;
      d.name = s->Name;
      if (Failed(*s)) {
        d.summary = s->Error ? s->Error->Message : s->Status;
        d.body = FailureText(s->Error ? s->Error->Output : "");
      } else {
        d.summary = s->Changes->Summary;
        d.body = ChangesText(LastOutput(*s));
      }
      details.push_back(std::move(d));
    }
  }

  std::size_t shown_rows = rows.size();
  std::string fixed = head + table(shown_rows);
  auto total = [&]() {
    std::size_t n = fixed.size();
    // The +1 counts the line feed that precedes each block in the output.
    for (const Detail& d : details) n += d.Render().size() + 1;
    return n;
  };
  // Cutting, in order, until it fits: shrink the largest blocks to their ends, then leave their
  // text out, then keep only the failed and changed rows of the table.
  std::size_t shrunk = 0, omitted = 0;
  // Keeps room for the closing note. The first check ignores it, so a text that is within the
  // limit but within 120 bytes of it is left uncut.
  const std::size_t note_room = 120;
  auto fits = [&]() { return total() + note_room <= limit; };
  if (total() > limit) {
    std::vector<std::size_t> order(details.size());
    std::iota(order.begin(), order.end(), 0);
    // Largest body first; the stable sort keeps group order among equal sizes.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return details[a].body.size() > details[b].body.size();
    });
    for (std::size_t i : order) {
      if (fits()) break;
      std::vector<std::string> lines = Lines(details[i].body);
      // Blocks of 30 lines or fewer cannot shrink. A 100-line block keeps 15 lines at each end
      // around "… 70 lines cut …".
      if (lines.size() <= 2 * kShrunkLines) continue;
      std::vector<std::string> kept(lines.begin(), lines.begin() + kShrunkLines);
      kept.push_back(fmt::format("… {} lines cut …", lines.size() - 2 * kShrunkLines));
      kept.insert(kept.end(), lines.end() - kShrunkLines, lines.end());
      details[i].body = Join(kept);
      details[i].shrunk = true;
      ++shrunk;
    }
    // Leaves out text in the same largest-first order, which is by size before shrinking.
    for (std::size_t i : order) {
      if (fits()) break;
      details[i].omitted = true;
      ++omitted;
    }
    if (!fits()) {
      // The last resort drops the not-started rows. The folds remain, so the result can still
      // exceed `limit`.
      shown_rows = failed.size() + destroys.size() + changed.size();
      fixed = head + table(shown_rows);
    }
  }
  std::string out = fixed;
  for (const Detail& d : details) out += "\n" + d.Render();
  if (shrunk + omitted > 0 || shown_rows < rows.size()) {
    out += fmt::format(
        "\n_Cut to fit {} bytes: {} blocks shortened, {} left out, {} rows not "
        "shown._\n",
        limit, shrunk, omitted, rows.size() - shown_rows);
  }
  return out;
}

}  // namespace stratoweft::report
