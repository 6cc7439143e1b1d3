#pragma once

#include <fmt/format.h>

#include <string>
#include <utility>
#include <vector>

#include "base/error.h"

namespace stratoweft::dag {

// Sentinel errors of the graph library. Each is created once; callers test for them with
// Error::Is, which compares identity, so an error with the same text is not the sentinel.
const Error& ErrCycleDetected();   // "cycle detected in graph"
const Error& ErrVertexNotFound();  // "vertex not found"
const Error& ErrWalkStopped();     // "walk stopped before completion"

// The vertices that could not be placed in a topological order. Carried as the payload of the
// error that Resolve returns, so callers find it with err.As<CycleError<V>>(); that error also
// wraps ErrCycleDetected().
template <typename V>
struct CycleError {
  std::vector<V> Vertices;

  std::string Message() const {
    if (Vertices.empty()) return ErrCycleDetected().Message();
    return fmt::format("{} involving: {}", ErrCycleDetected().Message(), fmt::join(Vertices, ", "));
  }

  // The error value that carries this record and wraps ErrCycleDetected().
  Error ToError() const& { return Error::WithPayload(Message(), *this, {ErrCycleDetected()}); }
  Error ToError() && {
    std::string message = Message();
    return Error::WithPayload(std::move(message), std::move(*this), {ErrCycleDetected()});
  }
};

// "vertex not found: <v>", wrapping ErrVertexNotFound().
template <typename V>
Error errVertexNotFound(const V& v) {
  return Errorf("{}: {}", ErrVertexNotFound(), v);
}

}  // namespace stratoweft::dag
