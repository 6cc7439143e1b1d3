#pragma once

#include <cstdio>

#include "app/inputs.h"
#include "sync/context.h"

// The flow of each subcommand: from its input record to the process's exit code. Progress goes
// to `out`, error reports to `err`; `ctx` is cancelled by the first interrupt.
namespace stratoweft::app {

int applyWrapper(const applyInput& input, std::FILE* out, std::FILE* err, sync::Context ctx);
int destroyWrapper(const destroyInput& input, std::FILE* out, std::FILE* err, sync::Context ctx);
int planWrapper(const planInput& input, std::FILE* out, std::FILE* err, sync::Context ctx);
int validateWrapper(const validateInput& input, std::FILE* out, std::FILE* err, sync::Context ctx);
int runWrapper(const runInput& input, std::FILE* out, std::FILE* err, sync::Context ctx);
int initWrapper(const initInput& input, std::FILE* out, std::FILE* err, sync::Context ctx);
// graph starts nothing and so takes no cancellation context either.
int graphWrapper(const graphInput& input, std::FILE* out, std::FILE* err);
// generate takes no cancellation context: an interrupt ends it the default way.
int generateWrapper(const generateInput& input, std::FILE* out, std::FILE* err);

}  // namespace stratoweft::app
