#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "report/record.h"

// Where the reports of a run go, checked before any work and written at its end.
namespace stratoweft::report {

inline constexpr std::string_view kReportEnv = "STRATOWEFT_REPORT";

struct ReportFile {
  std::string Format;  // "json", "junit" or "markdown"
  std::string Path;
  friend bool operator==(const ReportFile&, const ReportFile&) = default;
};

struct ParsedReports {
  std::vector<ReportFile> Files;
  std::vector<Error> Errors;
};

// Reads FORMAT=PATH entries; each entry may hold several, separated by commas. Every bad entry
// is one error.
ParsedReports ParseReports(const std::vector<std::string>& entries);

// The entries of the command line, or those of STRATOWEFT_REPORT (`env`, may be null) when the
// command line gave none.
std::vector<std::string> ReportEntries(const std::vector<std::string>& flags, const char* env);

// One error per file that could not be created at the end: its directory is missing or not
// writable, or the path names a directory.
std::vector<Error> CheckPaths(const std::vector<ReportFile>& files);

// Writes `text` to a temporary file beside `path` and renames it over `path`, so that a reader
// sees the old file or the whole new one.
Error WriteAtomically(const std::string& path, std::string_view text);

// The text of `file` for `record`.
std::string RenderFile(const ReportFile& file, const RunRecord& record, std::size_t markdown_limit);

}  // namespace stratoweft::report
