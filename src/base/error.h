#pragma once

#include <fmt/format.h>

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <vector>

namespace stratoweft {

// Error is a value: empty means success. It carries a message, may wrap causes (whose text is
// already part of the message, as with a "%w" placeholder) and may carry a typed payload.
// Copies share one immutable body, so sentinels created once compare equal by identity.
class Error {
 public:
  Error() = default;

  // A new error with just a message. Every call makes a distinct identity.
  static Error New(std::string message);
  // An error whose message is `message` and that wraps `causes` (Is/As see through them).
  static Error Wrap(std::string message, std::vector<Error> causes);
  // An error with a typed payload reachable through As<T>().
  template <typename T>
  static Error WithPayload(std::string message, T payload, std::vector<Error> causes = {}) {
    Error e = Wrap(std::move(message), std::move(causes));
    auto body = std::make_shared<Body>(*e.body_);
    body->payload = std::make_shared<const T>(std::move(payload));
    body->payload_type = std::type_index(typeid(T));
    e.body_ = std::move(body);
    return e;
  }

  explicit operator bool() const { return body_ != nullptr; }
  bool ok() const { return body_ == nullptr; }

  // The full text; empty for success.
  const std::string& Message() const;
  const std::vector<Error>& Causes() const;

  // True when this error or any error it wraps is `target` (identity, not text).
  bool Is(const Error& target) const;

  // The first payload of type T found in this error or the errors it wraps, or nullptr.
  template <typename T>
  const T* As() const {
    return static_cast<const T*>(FindPayload(std::type_index(typeid(T))));
  }

  // Identity comparison: two errors are equal when they share one body (or both are empty).
  friend bool operator==(const Error& a, const Error& b) { return a.body_ == b.body_; }

 private:
  struct Body {
    std::string message;
    std::vector<Error> causes;
    std::shared_ptr<const void> payload;
    std::type_index payload_type = std::type_index(typeid(void));
  };
  const void* FindPayload(std::type_index type) const;

  std::shared_ptr<const Body> body_;
};

namespace internal {
template <typename T>
void CollectCause(std::vector<Error>& causes, const T& arg) {
  if constexpr (std::is_same_v<std::decay_t<T>, Error>) {
    if (arg) causes.push_back(arg);
  }
}
}  // namespace internal

// Errorf formats like fmt::format; every Error argument is printed as its message and also
// wrapped, so Is/As see through it (the "%w" of the formats we are given).
template <typename... Args>
Error Errorf(fmt::format_string<Args...> format, Args&&... args) {
  std::vector<Error> causes;
  (internal::CollectCause(causes, args), ...);
  return Error::Wrap(fmt::format(format, std::forward<Args>(args)...), std::move(causes));
}

// A value together with the error that explains its absence.
template <typename T>
struct Result {
  T value{};
  Error err;
};

// An Error built from an errno value: "<what>: <strerror>".
Error ErrnoError(std::string_view what, int errnum);

}  // namespace stratoweft

template <>
struct fmt::formatter<stratoweft::Error> : fmt::formatter<std::string_view> {
  template <typename FormatContext>
  auto format(const stratoweft::Error& e, FormatContext& ctx) const {
    return fmt::formatter<std::string_view>::format(e ? std::string_view(e.Message())
                                                       : std::string_view("<nil>"),
                                                    ctx);
  }
};
