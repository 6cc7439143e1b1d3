#pragma once

#include <map>
#include <string>
#include <vector>

namespace stratoweft::model {

// A text-to-text map of attribute values. std::map keeps keys in ascending byte order, which
// is the order every rendering of attributes needs. An absent map is an empty one.
class Attributes : public std::map<std::string, std::string> {
 public:
  using std::map<std::string, std::string>::map;

  // A new map holding every entry.
  Attributes Copy() const { return *this; }
  // All keys in ascending byte order (so "Zone" comes before "env").
  std::vector<std::string> Keys() const;
  // A new map: this map's entries, then each further map's in argument order; later values
  // replace earlier ones of the same key.
  template <typename... Others>
  Attributes Merge(const Others&... others) const {
    Attributes merged = *this;
    (merged.MergeIn(others), ...);
    return merged;
  }
  // "k:<key>,v:<value>" pieces joined by commas in key order; empty for an empty map. Nothing
  // is escaped, so it is a listing for people, not a collision-free digest.
  std::string Hash() const;

 private:
  void MergeIn(const std::map<std::string, std::string>& other);
};

}  // namespace stratoweft::model
