#pragma once

// The graph library: Builder, Graph and its queries, Barrier, the walks and the errors.

#include "dag/barrier.h"  // IWYU pragma: export
#include "dag/builder.h"  // IWYU pragma: export
#include "dag/errors.h"   // IWYU pragma: export
#include "dag/graph.h"    // IWYU pragma: export
#include "dag/walk.h"     // IWYU pragma: export
