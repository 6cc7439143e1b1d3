/*
 * Tests the Error type. A default-constructed Error means success and prints as "<nil>". Errors
 * made by New compare by identity, so two with the same text differ while copies stay equal.
 * Errorf formats error arguments by their text and also wraps them, so Is and As can still find
 * them through several layers. ErrnoError appends the system's text for an errno value.
 */
#include "base/error.h"

#include <gtest/gtest.h>

namespace stratoweft {
namespace {

// A typed value that is attached to an error and looked up again with As.
struct Payload {
  int value;
};

TEST(ErrorTest, EmptyIsSuccess) {
  Error e;
  EXPECT_FALSE(e);
  EXPECT_TRUE(e.ok());
  EXPECT_EQ(e.Message(), "");
  EXPECT_EQ(fmt::format("{}", e), "<nil>");
}

// Equal text does not make equal errors. Only the same error, or a copy of it, matches.
TEST(ErrorTest, SentinelsCompareByIdentityNotText) {
  const Error a = Error::New("boom");
  const Error b = Error::New("boom");
  EXPECT_TRUE(a.Is(a));
  EXPECT_FALSE(a.Is(b));
  EXPECT_FALSE(a == b);
  Error copy = a;
  EXPECT_TRUE(copy == a);
}

// The chain reaches through two layers of Errorf back to the original. A new error with identical
// text is still not part of that chain.
TEST(ErrorTest, ErrorfWrapsErrorArgumentsAndPrintsTheirText) {
  const Error cycle = Error::New("cycle detected in graph");
  Error e = Errorf("{}: self-loop at {}", cycle, "app");
  EXPECT_EQ(e.Message(), "cycle detected in graph: self-loop at app");
  EXPECT_TRUE(e.Is(cycle));
  Error outer = Errorf("cannot build: {}", e);
  EXPECT_EQ(outer.Message(), "cannot build: cycle detected in graph: self-loop at app");
  EXPECT_TRUE(outer.Is(cycle));
  EXPECT_FALSE(outer.Is(Error::New("cycle detected in graph")));
}

// As returns a pointer to the attached payload even through wrapping, and null for plain or empty
// errors.
TEST(ErrorTest, PayloadIsFoundThroughWrapping) {
  Error inner = Error::WithPayload("typed", Payload{42});
  Error outer = Errorf("wrapped: {}", inner);
  ASSERT_NE(outer.As<Payload>(), nullptr);
  EXPECT_EQ(outer.As<Payload>()->value, 42);
  EXPECT_EQ(Error::New("x").As<Payload>(), nullptr);
  EXPECT_EQ(Error().As<Payload>(), nullptr);
}

// ENOENT is appended as its system message after a colon.
TEST(ErrorTest, ErrnoErrorAppendsSystemText) {
  EXPECT_EQ(ErrnoError("open stratoweft.yml", ENOENT).Message(),
            "open stratoweft.yml: No such file or directory");
}

}  // namespace
}  // namespace stratoweft
