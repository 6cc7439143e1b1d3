// The program's graphs are over stack names; their code is compiled once, here.

#include <string>

#include "dag/barrier_impl.h"
#include "dag/builder_impl.h"
#include "dag/graph_impl.h"
#include "dag/walk_impl.h"

namespace stratoweft::dag {

template struct Edge<std::string>;
template class Graph<std::string>;
template class Builder<std::string>;
template class Barrier<std::string>;

}  // namespace stratoweft::dag
