#pragma once

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "model/config.h"
#include "model/error.h"
#include "preflight/preflight.h"
#include "sync/context.h"

// What every command's flow shares: printing one report and ending with its code, the
// preflight step, and the festive switch.
namespace stratoweft::app {

// Quiet console events are collected this long before they are printed together.
inline constexpr std::chrono::milliseconds kConsoleBuffer{100};

enum class Severity { kError, kWarning };

// Prints one report with `message` over `errs` on `err` and returns `code`.
int Report(std::FILE* err, const std::string& message, const std::vector<Error>& errs, int code,
           Severity severity = Severity::kError);

// While `sink` is set, every report that Report prints is also added to it, so that a run's
// record holds exactly what the user read. Flows run one at a time on the main thread.
void CollectReports(std::vector<model::Error>* sink);

// Runs the preflight checks `checks` asks for (its Config is filled in here): prints the
// warnings report at once when there are warnings, and on errors prints "preflight checks have
// failed" and returns `code`; returns 0 otherwise. When the checks built the dependency graph,
// `graph` (if given) receives it for the selection.
int Preflight(const model::Config& config, preflight::Input checks, std::FILE* err, int code,
              std::shared_ptr<const dag::Graph<std::string>>* graph = nullptr);

// After a pipeline: when the run was interrupted, adds an error saying so to `errs` and returns
// true. Stacks that were still waiting end without a word when the run is interrupted, so an
// interrupt that lands while nothing runs would otherwise end in success although stacks never
// ran. An interrupted run is never a success, --ignore-failures or not.
bool Interrupted(const sync::Context& ctx, std::vector<Error>& errs);

// The terminal to draw the live board on, for the --progress `choice` when progress goes to
// `fd`: `fd` itself for "live" when it is a terminal, and for "auto" when TERM is also set and
// not "dumb"; -1 (print plainly) otherwise.
int LiveTerminal(std::string_view choice, int fd);

// Festive glyphs: always in December (local time), otherwise only when STRATOWEFT_XMAS is
// exactly "1".
bool Festive();

}  // namespace stratoweft::app
