#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <optional>

#include "console/duration.h"
#include "pipeline/run/run.h"
#include "pipeline/terraform/glyphs.h"

namespace stratoweft::run {

using console::EventType;

console::Events stream(bool verbose, const model::Stacks& stacks, output::Writer& out,
                       const std::shared_ptr<sync::Channel<console::Update>>& updates,
                       const tf::WallClock& clock) {
  // Decided once, so a run across midnight of 30 November keeps its glyphs.
  const bool christmas = clock.Local(clock.Now()).tm_mon == 11;
  tf::State state;
  while (std::optional<console::Update> u = updates->Receive()) {
    state.Append(u->Events);
    // One write per update, so a table is never split by another writer's text.
    (void)out.Write(sprintUpdate(state, *u, stacks, verbose, christmas, clock));
  }
  return state.All();
}

std::string sprintUpdate(const tf::State& state, const console::Update& update,
                         const model::Stacks& stacks, bool verbose, bool christmas,
                         const tf::WallClock& clock) {
  // Output, progress lines and the empty line are the terraform pipeline's; only the table
  // differs, so ask it for the text without its table and add ours.
  console::Update head = update;
  head.Checkpoint = false;
  std::string text = tf::sprintUpdate(state, head, stacks, false, christmas, 1, clock);
  if (verbose || update.Checkpoint) text += sprintTable(state, stacks, christmas, clock.Now());
  return text;
}

std::string sprintTable(const tf::State& state, const model::Stacks& stacks, bool christmas,
                        tf::Time now) {
  std::size_t width = 15;
  for (const model::Stack& s : stacks) width = std::max(width, s.Name.size());
  std::string text;
  for (const model::Stack& s : stacks) {
    const StackStatus row = sprintStack(state.Stack(s.Name), christmas, now);
    fmt::format_to(std::back_inserter(text), " {} {:<{}}  {}\n", row.glyph, s.Name, width,
                   row.status);
  }
  text += '\n';
  return text;
}

StackStatus sprintStack(const tf::EventRefs& events, bool christmas, tf::Time now) {
  StackStatus row{std::string(tf::kGlyphNotStarted), "not started"};
  tf::Time start{};
  for (const console::Event* e : events) {
    switch (e->Type) {
      case EventType::Started:
        start = e->Time;
        row.glyph = christmas ? tf::kGlyphRunningFestive : tf::kGlyphCommand;
        row.status = console::Duration(now - start, "started %s ago");
        break;
      case EventType::Aborting:
        row.glyph = tf::kGlyphError;
        row.status = "aborting";
        break;
      case EventType::Failed:
        return {std::string(tf::kGlyphFailed), "failed"};
      case EventType::Success:
        return {std::string(christmas ? tf::kGlyphSuccessFestive : tf::kGlyphSuccess),
                console::Duration(e->Time - start, "success in %s")};
      case EventType::Aborted:
        return {std::string(tf::kGlyphAborted), "aborted"};
      case EventType::Error:
        break;
    }
  }
  return row;
}

}  // namespace stratoweft::run
