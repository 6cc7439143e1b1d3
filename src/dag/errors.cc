/*
 * Sentinel errors of the graph library, each built on its first call.
 */
#include "dag/errors.h"

namespace stratoweft::dag {

const Error& ErrCycleDetected() {
  // The error is allocated once and never freed, so the returned reference stays valid even during
  // program shutdown.
  static const Error* const err = new Error(Error::New("cycle detected in graph"));
  return *err;
}

const Error& ErrVertexNotFound() {
  static const Error* const err = new Error(Error::New("vertex not found"));
  return *err;
}

const Error& ErrWalkStopped() {
  static const Error* const err = new Error(Error::New("walk stopped before completion"));
  return *err;
}

}  // namespace stratoweft::dag
