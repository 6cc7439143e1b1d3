#pragma once

#include <string>
#include <vector>

#include "output/stream.h"

namespace stratoweft::output {

// Copies `r` to `w` line by line with a faint label column in front of every line. The labels
// take turns, followed by one blank entry, all padded to the longest label's byte length. A
// colour that the output leaves switched on at the end of a line is switched off for the margin
// and on again after it, and switched off once at the end.
//
// Lines of up to 64 KiB are copied whole; a longer line is copied in pieces of at most 64 KiB,
// each on a margin line of its own. A read failure ends the copy; write failures are ignored.
void Margin(Writer& w, Reader& r, const std::vector<std::string>& lines);

// The label column for each line, in the order Margin uses them (exposed for tests and the
// status printing that needs the same padding).
std::vector<std::string> MarginCycle(const std::vector<std::string>& lines);

}  // namespace stratoweft::output
