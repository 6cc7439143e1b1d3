#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "sync/context.h"

namespace stratoweft::changes {

// What one git command left behind.
struct GitOutput {
  std::string Out;
  std::string Err;
  // The exit status; -1 when a signal ended git.
  int Code = 0;
};

// Raised when the context was cancelled while git ran: git is interrupted and reaped first.
extern const Error ErrInterrupted;

// Runs `git args...` in `dir` under `ctx`. Fails only when git cannot be started or the run was
// interrupted; a git that fails is a result with its code and its own text.
Result<GitOutput> RunGit(const std::vector<std::string>& args, const std::string& dir,
                         const sync::Context& ctx);

}  // namespace stratoweft::changes
