/*
 * Intersect builds a std::set from the other list for its lookups, while Contains scans this list
 * from the start.
 */
#include "model/string_set.h"

#include <algorithm>

namespace stratoweft::model {

// Repeats collapse, and the elements come back sorted.
std::set<std::string> StringSet::Map() const { return std::set<std::string>(begin(), end()); }

StringSet StringSet::Intersect(const StringSet& other) const {
  const std::set<std::string> wanted = other.Map();
  StringSet common;
  for (const std::string& item : *this) {
    if (wanted.contains(item)) common.push_back(item);
  }
  return common;
}

bool StringSet::Contains(std::string_view text) const {
  return std::find(begin(), end(), text) != end();
}

}  // namespace stratoweft::model
