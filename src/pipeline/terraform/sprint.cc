/*
 * Renders the console text of a Terraform run. sprintUpdate puts the update's head before an
 * optional status table. sprintTable formats one row per stack from sprintStack, which folds a
 * stack's events into a glyph and status and hands each hook column to sprintHooks. Events are
 * split by the context key they carry (before, after, terraform), so one event list feeds every
 * column. sprintResources separately picks summary lines out of Terraform output. The clock is
 * read once per update, so every age in one update is measured from the same moment.
 */
#include "pipeline/terraform/sprint.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <variant>

#include "console/duration.h"
#include "output/ansi.h"
#include "output/colour.h"
#include "output/margin.h"
#include "output/stream.h"
#include "pipeline/glyphs.h"

namespace stratoweft::tf {

namespace {

using console::EventType;

// Yields null both when the event has no entry for `phase` and when that entry holds something
// other than a hook.
const model::Hook* hookOf(const console::Event& e, std::string_view phase) {
  auto it = e.Context.find(phase);
  if (it == e.Context.end()) return nullptr;
  return std::get_if<model::Hook>(&it->second);
}

// Keeps the input order, which the status loops rely on: a later event overwrites what an earlier
// one set.
EventRefs withKey(const EventRefs& events, std::string_view key) {
  EventRefs out;
  for (const console::Event* e : events) {
    if (e->Context.find(key) != e->Context.end()) out.push_back(e);
  }
  return out;
}

}  // namespace

std::string sprintUpdate(const State& state, const console::Update& update,
                         const model::Stacks& stacks, bool verbose, bool christmas, long tries,
                         const WallClock& clock) {
  const Time now = clock.Now();
  std::string text = pipeline::sprintHead(update, clock, now);
  // A checkpoint always gets its table, even without `verbose`, and its Checkpoint flag doubles as
  // show_disabled.
  if (verbose || update.Checkpoint) {
    text += sprintTable(state, stacks, christmas, update.Checkpoint, tries, now);
  }
  return text;
}

std::string sprintTable(const State& state, const model::Stacks& stacks, bool christmas,
                        bool show_disabled, long tries, Time now) {
  std::size_t width = 30;
  // Disabled stacks count towards the width even when they are skipped, so the columns line up the
  // same in both kinds of table. Example: names of 12 and 41 characters give a column 41 wide, and
  // shorter names still get 30.
  for (const model::Stack& s : stacks) width = std::max(width, s.Name.size());
  std::string text;
  for (const model::Stack& s : stacks) {
    if (s.Disabled && !show_disabled) continue;
    StackStatus row = sprintStack(state.Stack(s.Name), christmas, s.Disabled, tries, now);
    fmt::format_to(std::back_inserter(text), " {} {:<{}}  {:<30} {:<30} {:<30}\n", row.glyph,
                   s.Name, width, row.status, row.before, row.after);
  }
  text += '\n';
  return text;
}

StackStatus sprintStack(const EventRefs& events, bool christmas, bool disabled, long tries,
                        Time now) {
  StackStatus row;
  if (disabled) {
    row.glyph = pipeline::kGlyphDisabled;
    row.status = "disabled";
    return row;
  }
  const EventRefs before = withKey(events, console::kContextBefore);
  const EventRefs after = withKey(events, console::kContextAfter);
  if (!before.empty()) {
    HooksStatus hooks = sprintHooks(before, console::kContextBefore, now);
    row.before = hooks.text;
    // Once before hooks have finished the row reads "not started" until a Terraform event below
    // overwrites it.
    row.status = hooks.finished ? "not started" : "running before hooks";
    // A failed before hook returns at once, leaving the Terraform status and the after column
    // empty.
    if (hooks.failure) {
      row.glyph = pipeline::kGlyphFailed;
      return row;
    }
    row.glyph = pipeline::kGlyphBeforeHooks;
  } else {
    row.glyph = pipeline::kGlyphNotStarted;
    row.status = "not started";
  }

  // attempt counts Started events, so a retry shows, for example, "started 5s ago (2/3)" when
  // tries is 3, while the first attempt shows no counter.
  long attempt = 0;
  Time start{};
  for (const console::Event* e : withKey(events, console::kContextTerraform)) {
    bool last = false;
    switch (e->Type) {
      case EventType::Started:
        start = e->Time;
        ++attempt;
        row.status = console::Duration(now - start, "started %s ago");
        if (attempt > 1) row.status = fmt::format("{} ({}/{})", row.status, attempt, tries);
        row.glyph = christmas ? pipeline::kGlyphRunningFestive : pipeline::kGlyphRunning;
        break;
      case EventType::Error:
        row.glyph = pipeline::kGlyphError;
        row.status = "error, retry?";
        break;
      case EventType::Aborting:
        row.glyph = pipeline::kGlyphError;
        row.status = "aborting";
        break;
      case EventType::Failed:
        row.glyph = pipeline::kGlyphFailed;
        row.status = "failed";
        last = true;
        break;
      case EventType::Success:
        row.glyph = christmas ? pipeline::kGlyphSuccessFestive : pipeline::kGlyphSuccess;
        // Measured from the latest Started event, so a retried run reports only its last attempt's
        // time.
        row.status = console::Duration(e->Time - start, "success in %s");
        // Only a plan under -detailed-exitcode succeeds with status 2: it found changes.
        if (e->ExitCode == 2) row.status += ", changes";
        last = true;
        break;
      case EventType::Aborted:
        row.glyph = pipeline::kGlyphAborted;
        row.status = "aborted";
        last = true;
        break;
    }
    // Failed, Success and Aborted end the scan, so any events after them are ignored.
    if (last) break;
  }

  if (!after.empty()) {
    HooksStatus hooks = sprintHooks(after, console::kContextAfter, now);
    // An after-hook failure changes only the glyph; the Terraform status stays unless hooks are
    // still running.
    if (hooks.failure) row.glyph = pipeline::kGlyphAborted;
    if (!hooks.finished) row.status = "running after hooks";
    row.after = hooks.text;
  }
  return row;
}

// Walks the events in order, each one overwriting the text. Success and Failed add the time since
// the latest Started to the total. Example: successes after runs of 2s and 3s give a count of 2
// and a total of 5s.
HooksStatus sprintHooks(const EventRefs& events, std::string_view phase, Time now) {
  HooksStatus out;
  int count = 0;
  std::chrono::nanoseconds total{0};
  std::optional<Time> start;
  for (const console::Event* e : events) {
    const model::Hook* hook = hookOf(*e, phase);
    const std::string name = hook == nullptr ? std::string() : hook->Name;
    switch (e->Type) {
      case EventType::Started:
        start = e->Time;
        out.text = name + " started " + console::Duration(now - *start, "%s") + " ago";
        out.finished = false;
        break;
      case EventType::Success:
        if (start) total += e->Time - *start;
        ++count;
        out.text = fmt::format("{} {} in {}", count, phase, console::Duration(total, "%s"));
        out.finished = true;
        break;
      case EventType::Failed:
        // A hook that could not be prepared or started fails without having started.
        if (start) total += e->Time - *start;
        out.text = name + " failed";
        out.finished = true;
        out.failure = true;
        break;
      // These types leave the column as the previous event set it.
      case EventType::Error:
      case EventType::Aborting:
      case EventType::Aborted:
        break;
    }
  }
  return out;
}

std::string sprintResources(const State& state, const model::Stacks& stacks) {
  static constexpr std::string_view kPrefixes[] = {"Plan: ", "Apply complete! ", "No changes. "};
  std::string text;
  for (const model::Stack& s : stacks) {
    for (const console::Event* e : withKey(state.Stack(s.Name), console::kContextTerraform)) {
      if (e->Output.empty()) continue;
      output::StringReader reader(output::StripAnsi(e->Output));
      output::LineReader lines(reader);
      std::string kept;
      std::string_view line;
      while (lines.Next(&line)) {
        // A line too long for the reader ends this output, as its rest cannot be told apart.
        if (lines.cut()) break;
        for (std::string_view prefix : kPrefixes) {
          if (line.starts_with(prefix)) {
            // Each match overwrites the last one, so only the final summary line of each output
            // survives.
            kept.assign(line);
            break;
          }
        }
      }
      // One line per Terraform event with a match, so a stack with several runs can appear more
      // than once.
      if (!kept.empty()) fmt::format_to(std::back_inserter(text), "{:<30} {}\n", s.Name, kept);
    }
  }
  return text;
}

}  // namespace stratoweft::tf
