#pragma once

#include <chrono>
#include <string>

namespace stratoweft::generate {

// The comment lines every generated Terraform file starts with, stamped with `now` in the local
// time zone, followed by an empty line.
std::string TerraformFileHeader(std::chrono::system_clock::time_point now);
std::string TerraformFileHeader();

// `t` rounded to the millisecond, then written with whole seconds and the zone offset `offset`
// ("Z" when zero, else +hh:mm), e.g. 2026-06-17T15:29:05+02:00.
std::string FormatRfc3339(std::chrono::system_clock::time_point t, std::chrono::seconds offset);

}  // namespace stratoweft::generate
