#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "report/record.h"

namespace stratoweft::report {

// The run record as JSON (format_version 1): one object with a fixed key order, ending in a
// line feed.
std::string RenderJson(const RunRecord& record);

// The JSON Schema (draft 2020-12) that every RenderJson text satisfies.
std::string_view ReportSchema();

// The run record as JUnit XML: one testsuite per run, one testcase per selected stack.
std::string RenderJUnit(const RunRecord& record);

// Default size limit of the Markdown summary, in bytes: GitHub comments take 65,535 characters
// and the CI step needs room for its own text.
inline constexpr std::size_t kMarkdownLimit = 65000;

// The run record as a Markdown summary for a pull request, at most `limit` bytes unless the
// table alone is larger.
std::string RenderMarkdown(const RunRecord& record, std::size_t limit = kMarkdownLimit);

// `text` as XML 1.0 character data or attribute value: & < > " ' escaped, control characters
// other than TAB, LF and CR dropped, invalid UTF-8 replaced by U+FFFD.
std::string XmlEscape(std::string_view text);

}  // namespace stratoweft::report
