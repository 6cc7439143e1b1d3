/*
 * Prints the run pipeline's plain stream and its status table. stream receives each update,
 * appends its events to a State and writes the text from sprintUpdate. sprintUpdate adds
 * sprintTable's table to the shared head on verbose runs or at checkpoints, and sprintTable gets
 * each row from sprintStack, which replays one stack's events in order.
 */
#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <optional>

#include "console/duration.h"
#include "pipeline/glyphs.h"
#include "pipeline/run/run.h"

namespace stratoweft::run {

using console::EventType;

console::Events stream(bool verbose, const model::Stacks& stacks, output::Writer& out,
                       const std::shared_ptr<sync::Channel<console::Update>>& updates,
                       const pipeline::WallClock& clock) {
  // Decided once, so a run across midnight of 30 November keeps its glyphs.
  const bool christmas = clock.Local(clock.Now()).tm_mon == 11;
  pipeline::State state;
  while (std::optional<console::Update> u = updates->Receive()) {
    state.Append(u->Events);
    // One write per update, so a table is never split by another writer's text.
    (void)out.Write(sprintUpdate(state, *u, stacks, verbose, christmas, clock));
  }
  return state.All();
}

std::string sprintUpdate(const pipeline::State& state, const console::Update& update,
                         const model::Stacks& stacks, bool verbose, bool christmas,
                         const pipeline::WallClock& clock) {
  // One moment serves both the message stamps and the running durations in the table.
  const pipeline::Time now = clock.Now();
  std::string text = pipeline::sprintHead(update, clock, now);
  if (verbose || update.Checkpoint) text += sprintTable(state, stacks, christmas, now);
  return text;
}

std::string sprintTable(const pipeline::State& state, const model::Stacks& stacks, bool christmas,
                        pipeline::Time now) {
  // At least 15 wide, e.g. the names "api" and a 22-letter name make the column 22 wide, so the
  // statuses line up.
  std::size_t width = 15;
  for (const model::Stack& s : stacks) width = std::max(width, s.Name.size());
  std::string text;
  for (const model::Stack& s : stacks) {
    const StackStatus row = sprintStack(state.Stack(s.Name), christmas, now);
    // A row reads: space, glyph, space, the name padded on the right to the column width, two
    // spaces, then the status.
    fmt::format_to(std::back_inserter(text), " {} {:<{}}  {}\n", row.glyph, s.Name, width,
                   row.status);
  }
  text += '\n';
  return text;
}

// Later events overwrite earlier ones, and the first Failed, Success or Aborted event ends the
// replay. A running stack's duration is measured up to `now`; a successful one's runs from its
// Started event to its Success event. Error events change nothing.
StackStatus sprintStack(const pipeline::EventRefs& events, bool christmas, pipeline::Time now) {
  StackStatus row{std::string(pipeline::kGlyphNotStarted), "not started"};
  pipeline::Time start{};
  for (const console::Event* e : events) {
    switch (e->Type) {
      case EventType::Started:
        start = e->Time;
        row.glyph = christmas ? pipeline::kGlyphRunningFestive : pipeline::kGlyphCommand;
        row.status = console::Duration(now - start, "started %s ago");
        break;
      case EventType::Aborting:
        row.glyph = pipeline::kGlyphError;
        row.status = "aborting";
        break;
      case EventType::Failed:
        return {std::string(pipeline::kGlyphFailed), "failed"};
      case EventType::Success:
        return {std::string(christmas ? pipeline::kGlyphSuccessFestive : pipeline::kGlyphSuccess),
                console::Duration(e->Time - start, "success in %s")};
      case EventType::Aborted:
        return {std::string(pipeline::kGlyphAborted), "aborted"};
      case EventType::Error:
        break;
    }
  }
  return row;
}

}  // namespace stratoweft::run
