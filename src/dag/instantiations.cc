// The program's graphs are over stack names; their code is compiled once, here.

#include <string>

#include "dag/builder_impl.h"
#include "dag/graph_impl.h"

namespace stratoweft::dag {

template struct Edge<std::string>;
template class Graph<std::string>;
template class Builder<std::string>;

}  // namespace stratoweft::dag
