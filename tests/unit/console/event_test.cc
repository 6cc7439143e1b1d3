/*
 * Tests the selections on console::Events. These cover the errors a run ends with, the tally of
 * final outcomes, the events of one stack, the Terraform step within those, and the split of hook
 * events into before and after. Ev builds each event's context from an optional stack name and at
 * most one keyed value.
 */
#include "console/event.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace stratoweft::console {
namespace {

using ::testing::ElementsAre;

// An empty stack name leaves out the stack entry, and an empty key adds no second entry.
Event Ev(EventType type, std::string message, std::string stack, std::string key = "",
         ContextValue value = model::Action("apply")) {
  Event e;
  e.Type = type;
  e.Message = std::move(message);
  if (!stack.empty()) {
    model::Stack s;
    s.Name = stack;
    e.Context.emplace(kContextStack, std::move(s));
  }
  if (!key.empty()) e.Context.emplace(std::move(key), std::move(value));
  return e;
}

std::vector<std::string> Messages(const Events& events) {
  std::vector<std::string> out;
  for (const Event& e : events) out.push_back(e.Message);
  return out;
}

class EventsTest : public ::testing::Test {
 protected:
  static model::Hook Lint() {
    model::Hook h;
    h.Name = "lint";
    return h;
  }
  const model::Hook hook_ = Lint();
  const Events events_ = {
      Ev(EventType::Started, "net before", "network", "before", hook_),
      Ev(EventType::Success, "net before done", "network", "before", hook_),
      Ev(EventType::Started, "net apply", "network", "terraform"),
      Ev(EventType::Error, "net apply error", "network", "terraform"),
      Ev(EventType::Failed, "net apply failed", "network", "terraform"),
      Ev(EventType::Started, "app apply", "app", "terraform"),
      Ev(EventType::Aborting, "app aborting", "app", "terraform"),
      Ev(EventType::Aborted, "app aborted", "app", "terraform"),
      Ev(EventType::Success, "app after", "app", "after", hook_),
      Ev(EventType::Success, "no context", ""),
      // A "stack" entry that holds something else is not a stack.
      Ev(EventType::Started, "odd", "", "stack", model::Action("network")),
  };
};

// Only Failed and Aborted events produce an Error. The Error and Aborting events in the fixture do
// not.
TEST_F(EventsTest, ErrorsOnePerFailedOrAbortedInOrder) {
  std::vector<Error> errs = events_.Errors();
  ASSERT_EQ(errs.size(), 2u);
  EXPECT_EQ(errs[0].Message(), "net apply failed");
  EXPECT_EQ(errs[1].Message(), "app aborted");
}

TEST_F(EventsTest, TallyCountsFinalOutcomes) {
  // The three Success events include the one without context. Started, Error and Aborting events
  // are not counted.
  EXPECT_EQ(events_.Tally(), (Tally{.success = 3, .fail = 1, .aborted = 1}));
  EXPECT_EQ(Events{}.Tally(), Tally{});
}

TEST_F(EventsTest, Selections) {
  EXPECT_THAT(Messages(events_.Stack("app")),
              ElementsAre("app apply", "app aborting", "app aborted", "app after"));
  // Stack names match exactly: "net" selects nothing, although "network" begins with it. "network"
  // has two hook events and three terraform events. The "odd" event lands under no stack.
  EXPECT_THAT(Messages(events_.Stack("network")), ::testing::SizeIs(5));
  EXPECT_THAT(Messages(events_.Stack("net")), ::testing::IsEmpty());
  EXPECT_THAT(Messages(events_.Stack("network").Terraform()),
              ElementsAre("net apply", "net apply error", "net apply failed"));
  // Events keyed "before" and "after" fill the two lists. Events keyed "terraform" fall in
  // neither.
  auto [before, after] = events_.Hooks();
  EXPECT_THAT(Messages(before), ElementsAre("net before", "net before done"));
  EXPECT_THAT(Messages(after), ElementsAre("app after"));
}

// Each enumerator is checked against its number, so reordering the enum fails here.
TEST(EventTypeTest, ValuesAreStable) {
  EXPECT_EQ(static_cast<int>(EventType::Started), 0);
  EXPECT_EQ(static_cast<int>(EventType::Failed), 1);
  EXPECT_EQ(static_cast<int>(EventType::Success), 2);
  EXPECT_EQ(static_cast<int>(EventType::Error), 3);
  EXPECT_EQ(static_cast<int>(EventType::Aborting), 4);
  EXPECT_EQ(static_cast<int>(EventType::Aborted), 5);
}

}  // namespace
}  // namespace stratoweft::console
