/*
 * Builds key lists, a readable listing and merges from an attribute map, walking entries in
 * ascending key order.
 */
#include "model/attributes.h"

namespace stratoweft::model {

std::vector<std::string> Attributes::Keys() const {
  std::vector<std::string> keys;
  keys.reserve(size());
  for (const auto& [key, value] : *this) keys.push_back(key);
  return keys;
}

std::string Attributes::Hash() const {
  std::string text;
  for (const auto& [key, value] : *this) {
    text += ",k:";
    text += key;
    text += ",v:";
    text += value;
  }
  // Removes the comma before the first piece, so {a:1} gives "k:a,v:1".
  if (!text.empty()) text.erase(0, 1);
  return text;
}

void Attributes::MergeIn(const std::map<std::string, std::string>& other) {
  for (const auto& [key, value] : other) insert_or_assign(key, value);
}

}  // namespace stratoweft::model
