#include "model/config.h"

namespace stratoweft::model {

model::Attributes Config::TargetAttributes(std::string_view name) const {
  for (const Target& target : Targets) {
    if (target.Name == name) return target.Attributes.Copy();
  }
  return {};
}

}  // namespace stratoweft::model
