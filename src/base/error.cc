/*
 * Implements Error's shared immutable body and the searches through its tree of causes. Is matches
 * by identity, and FindPayload matches by exact type. ErrnoError wraps a system error number in a
 * new error with its own identity.
 */
#include "base/error.h"

#include <cstring>

namespace stratoweft {

namespace {
// Static empties let Message and Causes return references even for a success value, which has no
// body.
const std::string kEmpty;
const std::vector<Error> kNoCauses;
}  // namespace

Error Error::New(std::string message) { return Wrap(std::move(message), {}); }

Error Error::Wrap(std::string message, std::vector<Error> causes) {
  Error e;
  auto body = std::make_shared<Body>();
  body->message = std::move(message);
  body->causes = std::move(causes);
  e.body_ = std::move(body);
  return e;
}

const std::string& Error::Message() const { return body_ ? body_->message : kEmpty; }

const std::vector<Error>& Error::Causes() const { return body_ ? body_->causes : kNoCauses; }

bool Error::Is(const Error& target) const {
  // An empty error is only ever the empty target, and a nonempty error never is.
  if (!body_ || !target.body_) return body_ == target.body_;
  if (body_ == target.body_) return true;
  for (const Error& cause : body_->causes) {
    if (cause.Is(target)) return true;
  }
  return false;
}

const void* Error::FindPayload(std::type_index type) const {
  if (!body_) return nullptr;
  // The search is depth-first: this error's own payload comes first, then each cause's tree in
  // order, and the first match wins.
  if (body_->payload && body_->payload_type == type) return body_->payload.get();
  for (const Error& cause : body_->causes) {
    if (const void* p = cause.FindPayload(type)) return p;
  }
  return nullptr;
}

Error ErrnoError(std::string_view what, int errnum) {
  char buf[256];
  // GNU strerror_r returns the text, which may not live in buf.
  const char* text = strerror_r(errnum, buf, sizeof buf);
  return Error::New(fmt::format("{}: {}", what, text));
}

}  // namespace stratoweft
