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
#include "pipeline/terraform/glyphs.h"

namespace stratoweft::tf {

namespace {

using console::EventType;

// Appends to a string owned by the caller, so Margin can write straight into the update's text.
class AppendWriter final : public output::Writer {
 public:
  explicit AppendWriter(std::string& s) : s_(s) {}
  Error Write(std::string_view data) override {
    s_.append(data);
    return {};
  }

 private:
  std::string& s_;
};

const std::string* stackName(const console::Event& e) {
  auto it = e.Context.find(console::kContextStack);
  if (it == e.Context.end()) return nullptr;
  const auto* stack = std::get_if<model::Stack>(&it->second);
  return stack == nullptr ? nullptr : &stack->Name;
}

const model::Hook* hookOf(const console::Event& e, std::string_view phase) {
  auto it = e.Context.find(phase);
  if (it == e.Context.end()) return nullptr;
  return std::get_if<model::Hook>(&it->second);
}

EventRefs withKey(const EventRefs& events, std::string_view key) {
  EventRefs out;
  for (const console::Event* e : events) {
    if (e->Context.find(key) != e->Context.end()) out.push_back(e);
  }
  return out;
}

}  // namespace

Time WallClock::Now() const { return std::chrono::system_clock::now(); }

std::tm WallClock::Local(Time t) const {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&secs, &tm);
  return tm;
}

const WallClock& SystemWallClock() {
  static const WallClock clock;
  return clock;
}

void State::Append(const console::Events& events) {
  for (const console::Event& e : events) {
    if (const std::string* name = stackName(e)) by_stack_[*name].push_back(events_.size());
    events_.push_back(e);
  }
}

EventRefs State::Stack(std::string_view name) const {
  EventRefs out;
  auto it = by_stack_.find(std::string(name));
  if (it == by_stack_.end()) return out;
  out.reserve(it->second.size());
  for (std::size_t i : it->second) out.push_back(&events_[i]);
  return out;
}

std::string sprintUpdate(const State& state, const console::Update& update,
                         const model::Stacks& stacks, bool verbose, bool christmas, long tries,
                         const WallClock& clock) {
  std::string text;
  if (update.Output) {
    if (!update.Margin.empty()) {
      AppendWriter w(text);
      output::Margin(w, *update.Output, update.Margin);
    } else {
      char buf[16 * 1024];
      for (;;) {
        auto [n, err] = update.Output->Read(buf, sizeof buf);
        if (err || n == 0) break;
        text.append(buf, n);
      }
    }
    text += '\n';
  }
  const Time now = clock.Now();
  if (!update.Messages.empty()) {
    const std::tm tm = clock.Local(now);
    const std::string stamp = fmt::format("{:02d}:{:02d}:{:02d}", tm.tm_hour, tm.tm_min, tm.tm_sec);
    const output::Colour bold(output::Attribute::kBold);
    for (const std::string& message : update.Messages) {
      text += stamp;
      text += " > ";
      bold.AppendTo(text, message);
      text += '\n';
    }
  }
  text += '\n';
  if (verbose || update.Checkpoint) {
    text += sprintTable(state, stacks, christmas, update.Checkpoint, tries, now);
  }
  return text;
}

std::string sprintTable(const State& state, const model::Stacks& stacks, bool christmas,
                        bool show_disabled, long tries, Time now) {
  std::size_t width = 30;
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
    row.glyph = kGlyphDisabled;
    row.status = "disabled";
    return row;
  }
  const EventRefs before = withKey(events, console::kContextBefore);
  const EventRefs after = withKey(events, console::kContextAfter);
  if (!before.empty()) {
    HooksStatus hooks = sprintHooks(before, console::kContextBefore, now);
    row.before = hooks.text;
    row.status = hooks.finished ? "not started" : "running before hooks";
    if (hooks.failure) {
      row.glyph = kGlyphFailed;
      return row;
    }
    row.glyph = kGlyphBeforeHooks;
  } else {
    row.glyph = kGlyphNotStarted;
    row.status = "not started";
  }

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
        row.glyph = christmas ? kGlyphRunningFestive : kGlyphRunning;
        break;
      case EventType::Error:
        row.glyph = kGlyphError;
        row.status = "error, retry?";
        break;
      case EventType::Aborting:
        row.glyph = kGlyphError;
        row.status = "aborting";
        break;
      case EventType::Failed:
        row.glyph = kGlyphFailed;
        row.status = "failed";
        last = true;
        break;
      case EventType::Success:
        row.glyph = christmas ? kGlyphSuccessFestive : kGlyphSuccess;
        row.status = console::Duration(e->Time - start, "success in %s");
        last = true;
        break;
      case EventType::Aborted:
        row.glyph = kGlyphAborted;
        row.status = "aborted";
        last = true;
        break;
    }
    if (last) break;
  }

  if (!after.empty()) {
    HooksStatus hooks = sprintHooks(after, console::kContextAfter, now);
    if (hooks.failure) row.glyph = kGlyphAborted;
    if (!hooks.finished) row.status = "running after hooks";
    row.after = hooks.text;
  }
  return row;
}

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
            kept.assign(line);
            break;
          }
        }
      }
      if (!kept.empty()) fmt::format_to(std::back_inserter(text), "{:<30} {}\n", s.Name, kept);
    }
  }
  return text;
}

}  // namespace stratoweft::tf
