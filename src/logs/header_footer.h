#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "execute/process.h"
#include "execute/template.h"
#include "execute/writer.h"

namespace stratoweft::logs {

using Time = std::chrono::system_clock::time_point;

// Every header and footer line: the label padded to 12 characters, a space, the value.
inline constexpr std::string_view metadataFormat = "%-12s %s\n";

// Writes the log header of one execution: "Command:", "Directory:", the template's own Env
// entries ("Environment:" and continuation lines), "Build:" when `build` (the BUILD_URL value) is
// not empty, and "Start:" followed by an empty line. `cmd` gives the program name as written, its
// arguments and its directory. Write failures are ignored: the execution does not depend on its
// log.
void Header(const execute::Template& t, output::Writer& file, Time start,
            const execute::Process& cmd, std::string_view build);

// Writes two line feeds and the "End:", "Exit:" and "Duration:" lines. `state` is the process
// after Wait, or null when there is none; "Exit:" is -1 when the process has no exit status (not
// waited for successfully, or ended by a signal). Write failures are ignored.
void Footer(output::Writer& file, Time start, Time end, const execute::Process* state);

// The arguments as the "Command:" line shows them: the value after each "-e" (a container's
// environment entry) as ShownEntry shows it.
std::vector<std::string> ShownArguments(const execute::Template& t,
                                        const std::vector<std::string>& args);
// An environment entry as the log shows it: "NAME=***" when the template masks it.
std::string ShownEntry(const execute::Template& t, const std::string& entry);

// The texts themselves, for callers that want them without a file.
std::string SprintHeader(const execute::Template& t, Time start, const execute::Process& cmd,
                         std::string_view build);
std::string SprintFooter(Time start, Time end, int exit_code);

// `t` rounded to the nearest millisecond in a zone `offset` east of UTC, as
// 2026-06-17T13:30:00.12+02:00: trailing zeros of the fraction dropped (no dot when it is zero),
// "Z" for a zero offset.
std::string FormatTime(Time t, std::chrono::seconds offset);
// The same in the local zone at that moment.
std::string FormatLocalTime(Time t);

}  // namespace stratoweft::logs
