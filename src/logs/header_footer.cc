/*
 * Builds the text placed before and after a command's output in a log file. The header lists the
 * command, directory, environment, optional build and start time; the footer gives the end time,
 * exit code and duration. Each line has a label padded to 12 columns. Entries listed in the
 * template's Masked list show only their name followed by "=***". Times are rounded to
 * milliseconds and written as ISO 8601 with the local UTC offset.
 */
#include "logs/header_footer.h"

#include <fmt/format.h>
#include <time.h>

#include <algorithm>

#include "console/duration.h"

namespace stratoweft::logs {

namespace {

void AppendLine(std::string& out, std::string_view label, std::string_view value) {
  // The label is left-aligned in a 12-character field and followed by one space, so values start
  // at column 13.
  fmt::format_to(std::back_inserter(out), "{:<12} {}\n", label, value);
}

using Millis = std::chrono::duration<long long, std::milli>;

// Rounds half up, as a clock reading is always a moment after the epoch in practice.
Millis RoundToMillis(Time t) { return std::chrono::round<Millis>(t.time_since_epoch()); }

std::string Format(long long millis_since_epoch, long offset_seconds) {
  long long local_ms = millis_since_epoch + static_cast<long long>(offset_seconds) * 1000;
  // Division truncates toward zero, so a negative remainder is moved into the previous second:
  // -1500 ms becomes second -2 with 500 ms.
  long long secs = local_ms / 1000;
  long long frac = local_ms % 1000;
  if (frac < 0) {
    frac += 1000;
    --secs;
  }
  time_t as_time = static_cast<time_t>(secs);
  struct tm tm {};
  gmtime_r(&as_time, &tm);
  std::string out = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", tm.tm_year + 1900,
                                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  // Trailing zeros are dropped and a whole second gets no fraction: 120 ms prints as ".12".
  if (frac != 0) {
    std::string digits = fmt::format("{:03d}", frac);
    while (digits.back() == '0') digits.pop_back();
    out += '.';
    out += digits;
  }
  if (offset_seconds == 0) {
    out += 'Z';
  } else {
    // An offset of 19800 seconds prints as "+05:30"; seconds beyond whole minutes are dropped.
    long minutes = (offset_seconds < 0 ? -offset_seconds : offset_seconds) / 60;
    fmt::format_to(std::back_inserter(out), "{}{:02d}:{:02d}", offset_seconds < 0 ? '-' : '+',
                   minutes / 60, minutes % 60);
  }
  return out;
}

}  // namespace

std::string ShownEntry(const execute::Template& t, const std::string& entry) {
  // Masking needs the whole "NAME=value" entry to match exactly. An entry with no "=" keeps all of
  // its text before "=***".
  if (std::find(t.Masked.begin(), t.Masked.end(), entry) == t.Masked.end()) return entry;
  return entry.substr(0, entry.find('=')) + "=***";
}

std::vector<std::string> ShownArguments(const execute::Template& t,
                                        const std::vector<std::string>& args) {
  std::vector<std::string> shown;
  shown.reserve(args.size());
  // Only the argument that directly follows an "-e" is masked.
  for (size_t i = 0; i < args.size(); ++i) {
    // A container gets the environment as "-e NAME=value" pairs on its command line.
    shown.push_back(i > 0 && args[i - 1] == "-e" ? ShownEntry(t, args[i]) : args[i]);
  }
  return shown;
}

std::string FormatTime(Time t, std::chrono::seconds offset) {
  return Format(RoundToMillis(t).count(), static_cast<long>(offset.count()));
}

std::string FormatLocalTime(Time t) {
  long long ms = RoundToMillis(t).count();
  // This floors the value so that localtime_r sees the same second that Format prints.
  long long secs = ms / 1000 - (ms % 1000 < 0 ? 1 : 0);
  time_t as_time = static_cast<time_t>(secs);
  struct tm tm {};
  // The offset in force at that moment (daylight saving included).
  long offset = localtime_r(&as_time, &tm) != nullptr ? tm.tm_gmtoff : 0;
  return Format(ms, offset);
}

std::string SprintHeader(const execute::Template& t, Time start, const execute::Process& cmd,
                         std::string_view build) {
  std::string out;
  std::string command = cmd.Name();
  for (const std::string& arg : ShownArguments(t, cmd.Args())) {
    command += ' ';
    command += arg;
  }
  AppendLine(out, "Command:", command);
  AppendLine(out, "Directory:", cmd.Dir());
  for (size_t i = 0; i < t.Env.size(); ++i) {
    // Environment lines after the first get an empty label, so their entries line up under the
    // first.
    AppendLine(out, i == 0 ? "Environment:" : "", ShownEntry(t, t.Env[i]));
  }
  if (!build.empty()) AppendLine(out, "Build:", build);
  AppendLine(out, "Start:", FormatLocalTime(start));
  // The empty line separates the header from the command's output.
  out += '\n';
  return out;
}

std::string SprintFooter(Time start, Time end, int exit_code) {
  // The two newlines end any unterminated last output line and leave a blank line before the
  // footer.
  std::string out = "\n\n";
  AppendLine(out, "End:", FormatLocalTime(end));
  AppendLine(out, "Exit:", std::to_string(exit_code));
  AppendLine(out, "Duration:", console::Duration(end - start, "%s"));
  return out;
}

void Header(const execute::Template& t, output::Writer& file, Time start,
            const execute::Process& cmd, std::string_view build) {
  // One write, so the header is whole in the file before the first output byte can follow it.
  (void)file.Write(SprintHeader(t, start, cmd, build));
}

// With no process state the exit code is shown as -1. As with Header, the result of the write is
// ignored.
void Footer(output::Writer& file, Time start, Time end, const execute::Process* state) {
  (void)file.Write(SprintFooter(start, end, state != nullptr ? state->ExitCode() : -1));
}

}  // namespace stratoweft::logs
