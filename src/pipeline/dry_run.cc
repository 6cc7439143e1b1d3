/*
 * Renders a DryRun as text. The stacks' name and path columns are padded to the widest entry, and
 * each command is listed with its label and fields. Command words are shell-quoted unless every
 * byte is in a small safe set.
 */
#include "pipeline/dry_run.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <iterator>
#include <string_view>

#include "logs/header_footer.h"

namespace stratoweft::pipeline {
namespace {

bool Plain(std::string_view word) {
  // An empty word must be quoted or it would vanish from the shell line; Quoted turns it into ''.
  if (word.empty()) return false;
  return std::all_of(word.begin(), word.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("_@%+=:,./-").find(c) != std::string_view::npos;
  });
}

std::string Quoted(std::string_view word) {
  if (Plain(word)) return std::string(word);
  std::string out = "'";
  for (char c : word) {
    // Inside single quotes only the quote itself is special, so it closes, adds an escaped quote
    // and reopens: it's becomes 'it'\''s'.
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

// One "label: value" line under a command, the values lined up as in the log header.
void AppendField(std::string& out, std::string_view label, std::string_view value) {
  fmt::format_to(std::back_inserter(out), "    {:<12} {}\n", label, value);
}

std::string Padded(std::string_view text, std::size_t width) {
  return fmt::format("{:<{}}", text, width);
}

}  // namespace

std::string sprintCommandLine(const execute::Template& t) {
  std::string line = Quoted(t.Command);
  for (const std::string& arg : logs::ShownArguments(t, t.Arguments)) {
    line += ' ';
    line += Quoted(arg);
  }
  return line;
}

std::string sprintDryRun(const DryRun& plan) {
  std::string out = fmt::format("Dry run: {}\n", plan.Headline);
  std::size_t name_width = 0;
  std::size_t path_width = 0;
  for (const PlannedStack& s : plan.Stacks) {
    // Widths are byte counts, so names with multi-byte characters line up by bytes, not by
    // columns.
    name_width = std::max(name_width, s.Name.size());
    path_width = std::max(path_width, s.Path.size());
  }
  for (const PlannedStack& s : plan.Stacks) {
    // With no reasons, the padded path leaves trailing blanks, which the loop below removes.
    std::string line = fmt::format("level {}  {}  {}  {}", s.Level, Padded(s.Name, name_width),
                                   Padded(s.Path, path_width), fmt::join(s.Reasons, ","));
    // Trailing blanks would only get in the way of a grep for a line's end.
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line;
    out += '\n';
    for (const Planned& p : s.Commands) {
      const execute::Template& t = p.Template;
      fmt::format_to(std::back_inserter(out), "  {}\n", p.Label);
      AppendField(out, "command:", sprintCommandLine(t));
      AppendField(out, "directory:", t.Dir);
      for (const std::string& entry : t.Env) {
        AppendField(out, "environment:", logs::ShownEntry(t, entry));
      }
      // Output and log lines appear only for commands that name such a file.
      if (!t.OutFile.empty()) AppendField(out, "output:", t.OutFile);
      if (!t.LogFile.empty()) AppendField(out, "log:", t.LogFile);
    }
  }
  for (const std::string& note : plan.Notes) {
    out += note;
    out += '\n';
  }
  return out;
}

}  // namespace stratoweft::pipeline
