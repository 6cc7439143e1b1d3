/*
 * Makes a new, unraised stop for the jobs of one run to share.
 */
#include "sync/stop.h"

namespace stratoweft::sync {

std::shared_ptr<Stop> NewStop() { return std::make_shared<Stop>(); }

}  // namespace stratoweft::sync
