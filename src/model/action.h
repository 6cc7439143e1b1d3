#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <utility>

namespace stratoweft::model {

// The name of a Terraform action: one of init, plan, apply, destroy, refresh and validate when
// valid, but any text can be held (and worded) so that messages about bad input still read.
class Action {
 public:
  Action() = default;
  Action(std::string name) : name_(std::move(name)) {}  // NOLINT: implicit by design
  Action(const char* name) : name_(name) {}             // NOLINT: implicit by design

  const std::string& name() const { return name_; }

  // True exactly for the six Terraform actions, compared case-sensitively.
  bool Valid() const;
  // "planning", "applying", ...: for "%s %s stack".
  std::string Verbing() const;
  // "planned", "applied", ...: for "%s stack %s!".
  std::string Verbed() const;

  friend bool operator==(const Action&, const Action&) = default;

 private:
  std::string name_;
};

}  // namespace stratoweft::model

template <>
struct fmt::formatter<stratoweft::model::Action> : fmt::formatter<std::string_view> {
  template <typename FormatContext>
  auto format(const stratoweft::model::Action& a, FormatContext& ctx) const {
    return fmt::formatter<std::string_view>::format(a.name(), ctx);
  }
};
