/*
 * Lists the targets' names, one per target, repeats kept.
 */
#include "model/target.h"

namespace stratoweft::model {

StringSet Targets::Names() const {
  StringSet names;
  names.reserve(size());
  for (const Target& target : *this) names.push_back(target.Name);
  return names;
}

}  // namespace stratoweft::model
