#pragma once

// The graph library: Builder, Graph and its queries, and the sentinel errors.

#include "dag/builder.h"  // IWYU pragma: export
#include "dag/errors.h"   // IWYU pragma: export
#include "dag/graph.h"    // IWYU pragma: export
