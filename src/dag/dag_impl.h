#pragma once

// Every template definition of the library, for code that instantiates it with a vertex type
// other than std::string (whose instances are compiled once in the library).

#include "dag/barrier_impl.h"  // IWYU pragma: export
#include "dag/builder_impl.h"  // IWYU pragma: export
#include "dag/graph_impl.h"    // IWYU pragma: export
#include "dag/walk_impl.h"     // IWYU pragma: export
