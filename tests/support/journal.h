#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <vector>

#include "fixtures/bin/standin_journal.h"

namespace stratoweft::testing {

using standin::Record;

// Every complete record of the stand-ins' journal at `path`.
std::vector<Record> ReadJournal(const std::filesystem::path& path);

// Blocks until `done()` holds, testing it again on every change in `folder` (a file created,
// written, closed or moved in), woken by inotify. False when `limit` passes first, a safety net
// against a hang and not a timing; the caller says what it waited for.
bool AwaitInFolder(const std::filesystem::path& folder, const std::function<bool()>& done,
                   std::chrono::seconds limit);

// Blocks until `done` holds for the records of the journal at `path`, woken by inotify on every
// change in the journal's folder. False when `limit` passes first, a safety net against a hang
// and not a timing; the caller says what it waited for.
bool AwaitJournal(const std::filesystem::path& path,
                  const std::function<bool(const std::vector<Record>&)>& done,
                  std::chrono::seconds limit = std::chrono::seconds(120));

// The "start" records of `prog` whose directory ends with `cwd_suffix`.
int CountStarts(const std::vector<Record>& records, std::string_view prog,
                std::string_view cwd_suffix);

}  // namespace stratoweft::testing
