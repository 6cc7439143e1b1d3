/*
 * Checks action names against the six Terraform actions and words them as verbs, spelling out
 * irregular forms and adding a suffix to the rest.
 */
#include "model/action.h"

namespace stratoweft::model {

bool Action::Valid() const {
  return name_ == "init" || name_ == "plan" || name_ == "apply" || name_ == "destroy" ||
         name_ == "refresh" || name_ == "validate";
}

std::string Action::Verbing() const {
  if (name_ == "init") return "initializing";
  if (name_ == "plan") return "planning";
  if (name_ == "validate") return "validating";
  return name_ + "ing";
}

std::string Action::Verbed() const {
  if (name_ == "init") return "initialized";
  if (name_ == "plan") return "planned";
  if (name_ == "apply") return "applied";
  if (name_ == "validate") return "validated";
  // Regular case: "destroy" gives "destroyed", and an invalid name is suffixed the same way.
  return name_ + "ed";
}

}  // namespace stratoweft::model
