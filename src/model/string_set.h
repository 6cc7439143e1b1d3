#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace stratoweft::model {

// A list of texts read from a scalar (one element) or a sequence (repeats dropped on reading).
// Lists built in code keep whatever they are given.
class StringSet : public std::vector<std::string> {
 public:
  using std::vector<std::string>::vector;

  // The elements as a set.
  std::set<std::string> Map() const;
  // This list's elements that occur in `other`, in this list's order and with its repeats.
  StringSet Intersect(const StringSet& other) const;
  bool Contains(std::string_view text) const;
};

}  // namespace stratoweft::model
