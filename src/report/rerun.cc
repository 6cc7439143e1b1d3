// The reader of earlier reports: with json.cc, the only file that includes the JSON library.
#include "report/rerun.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>

#include "model/read_config.h"

namespace stratoweft::report {
namespace {

using ReadJson = nlohmann::json;

// The run report version this program writes and reads.
constexpr int kFormatVersion = 1;

// How many stack names a message lists before it counts the rest.
constexpr std::size_t kNamesShown = 3;

// The statuses of a stack that did not get to succeed, so that it runs again. "planned" (a dry
// run) never ran; "blocked" is kept for readers of later reports that wait on another stack.
bool RunsAgain(const std::string& status) {
  return status == "failed" || status == "aborted" || status == "not_started" ||
         status == "planned" || status == "blocked";
}

// "apply prod", "run", "plan": what a run was, as the user would have typed it.
std::string Describe(const std::string& command, const std::string& action,
                     const std::string& target) {
  std::string out = command;
  if (action != command && !action.empty()) out += " " + action;
  if (!target.empty()) out += " " + target;
  return out;
}

std::string SomeNames(const std::vector<std::string>& names) {
  if (names.size() <= kNamesShown) return fmt::format("{}", fmt::join(names, ", "));
  return fmt::format("{} and {} more", fmt::join(names.begin(), names.begin() + kNamesShown, ", "),
                     names.size() - kNamesShown);
}

// The text of `key` in `object`, or an error that says what is wrong with it.
std::string TextOf(const ReadJson& object, const char* key, const std::string& where,
                   const std::string& shown, std::vector<Error>& errs) {
  auto it = object.find(key);
  if (it == object.end()) {
    errs.push_back(Errorf("{} is not a stratoweft run report: {}{} is missing", shown, where, key));
    return {};
  }
  if (!it->is_string()) {
    errs.push_back(
        Errorf("{} is not a stratoweft run report: {}{} is not a string", shown, where, key));
    return {};
  }
  return it->get<std::string>();
}

// nlohmann's messages begin with an identifier for programs; the user reads what follows.
std::string ParseMessage(const std::string& what) {
  if (!what.empty() && what.front() == '[') {
    const std::size_t end = what.find("] ");
    if (end != std::string::npos) return what.substr(end + 2);
  }
  return what;
}

struct EarlierStack {
  std::string Name;
  std::string Path;
  std::string Status;
  std::string FromExecutionId;
};

}  // namespace

Rerun ReadRerun(std::string_view text, const RerunRequest& request, const model::Stacks& stacks) {
  Rerun out;
  const std::string& shown = request.Shown;
  ReadJson doc;
  try {
    doc = ReadJson::parse(text.begin(), text.end());
  } catch (const ReadJson::exception& e) {
    out.Errors.push_back(Errorf("{} is not valid JSON: {}", shown, ParseMessage(e.what())));
    return out;
  }
  if (!doc.is_object()) {
    out.Errors.push_back(Errorf("{} is not a stratoweft run report: not a JSON object", shown));
    return out;
  }
  auto version = doc.find("format_version");
  if (version == doc.end()) {
    out.Errors.push_back(
        Errorf("{} is not a stratoweft run report: format_version is missing", shown));
    return out;
  }
  if (!version->is_number_integer() || version->get<long long>() != kFormatVersion) {
    out.Errors.push_back(Errorf("{} has format_version {}; this stratoweft reads format_version {}",
                                shown, version->dump(), kFormatVersion));
    return out;
  }

  std::vector<Error>& errs = out.Errors;
  out.ExecutionId = TextOf(doc, "execution_id", "", shown, errs);
  const std::string command = TextOf(doc, "command", "", shown, errs);
  const std::string action = TextOf(doc, "action", "", shown, errs);
  const std::string target = TextOf(doc, "target", "", shown, errs);
  const std::string outcome = TextOf(doc, "outcome", "", shown, errs);
  auto list = doc.find("stacks");
  if (list == doc.end() || !list->is_array()) {
    errs.push_back(
        Errorf("{} is not a stratoweft run report: stacks is missing or not a list", shown));
  }
  if (!errs.empty()) return out;

  std::vector<EarlierStack> earlier;
  for (std::size_t i = 0; i < list->size(); ++i) {
    const ReadJson& entry = (*list)[i];
    const std::string where = fmt::format("stacks[{}].", i);
    if (!entry.is_object()) {
      errs.push_back(
          Errorf("{} is not a stratoweft run report: stacks[{}] is not an object", shown, i));
      continue;
    }
    EarlierStack s;
    s.Name = TextOf(entry, "name", where, shown, errs);
    s.Path = TextOf(entry, "path", where, shown, errs);
    s.Status = TextOf(entry, "status", where, shown, errs);
    if (auto from = entry.find("from_execution_id"); from != entry.end() && from->is_string()) {
      s.FromExecutionId = from->get<std::string>();
    }
    earlier.push_back(std::move(s));
  }
  if (!errs.empty()) return out;

  const bool same_target =
      target == request.Target || (request.AnyCommand && request.Target.empty());
  const bool same_command =
      request.AnyCommand || (command == request.Command && action == request.Action);
  if (!same_target || !same_command) {
    const std::string now = request.AnyCommand
                                ? Describe(command, action, request.Target)
                                : Describe(request.Command, request.Action, request.Target);
    errs.push_back(Errorf("{} is for {}, not {}", shown, Describe(command, action, target), now));
    return out;
  }
  if (outcome == "invalid") {
    errs.push_back(
        Errorf("{} records a run that stopped before any stack ran; run the command without "
               "--rerun-failed",
               shown));
    return out;
  }

  std::map<std::string, const model::Stack*> configured;
  for (const model::Stack& s : stacks) configured.emplace(s.Name, &s);
  std::vector<std::string> names;
  bool any_known = false;
  for (const EarlierStack& s : earlier) {
    names.push_back(s.Name);
    if (configured.contains(s.Name)) any_known = true;
  }
  if (!earlier.empty() && !any_known) {
    // Not one name in common: a report of some other stratoweft.yml, not a stack or two that
    // went away since.
    errs.push_back(Errorf("{} is for another configuration: none of its stacks ({}) is in {}",
                          shown, SomeNames(names), model::kConfigFile));
    return out;
  }

  for (const EarlierStack& s : earlier) {
    auto it = configured.find(s.Name);
    if (it == configured.end()) {
      errs.push_back(
          Errorf("stack {} of {} no longer exists in {}", s.Name, shown, model::kConfigFile));
      continue;
    }
    if (it->second->Path != s.Path) {
      // Same name, other directory: the earlier result says nothing about this stack.
      errs.push_back(Errorf("stack {} of {} is at {}, but {} has it at {}", s.Name, shown, s.Path,
                            model::kConfigFile, it->second->Path));
      continue;
    }
    if (RunsAgain(s.Status)) {
      out.Again[s.Name] = {"rerun:" + s.Status};
    } else if (s.Status == "succeeded") {
      out.Succeeded[s.Name] = out.ExecutionId;
    } else if (s.Status == "previously_succeeded") {
      // A rerun of a rerun: the success belongs to the run that had it.
      out.Succeeded[s.Name] = s.FromExecutionId.empty() ? out.ExecutionId : s.FromExecutionId;
    } else if (s.Status != "disabled") {
      errs.push_back(
          Errorf("stack {} of {} has an unknown status \"{}\"", s.Name, shown, s.Status));
    }
  }
  if (!errs.empty()) {
    out.Again.clear();
    out.Succeeded.clear();
  }
  return out;
}

Rerun LoadRerun(const std::string& path, const RerunRequest& request, const model::Stacks& stacks) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    Rerun out;
    out.Errors.push_back(ErrnoError(fmt::format("cannot read {}", request.Shown), errno));
    return out;
  }
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int read_errno = errno;
      ::close(fd);
      Rerun out;
      out.Errors.push_back(ErrnoError(fmt::format("cannot read {}", request.Shown), read_errno));
      return out;
    }
    break;
  }
  ::close(fd);
  return ReadRerun(text, request, stacks);
}

}  // namespace stratoweft::report
