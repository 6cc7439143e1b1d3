#include "pipeline/pull/pull.h"

#include <fmt/format.h>

#include <ctime>
#include <memory>
#include <mutex>
#include <set>

#include "execute/process.h"
#include "execute/template.h"
#include "model/text.h"
#include "output/colour.h"

namespace stratoweft::pull {
namespace {

std::string timeOfDay() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return fmt::format("{:02}:{:02}:{:02}", local.tm_hour, local.tm_min, local.tm_sec);
}

// Lets the child's two output streams write into the caller's sink, one chunk at a time.
class SinkWriter final : public execute::Writer {
 public:
  explicit SinkWriter(output::Writer& out) : out_(out) {}
  Error Write(std::string_view data) override {
    std::lock_guard lock(mu_);
    return out_.Write(data);
  }

 private:
  std::mutex mu_;
  output::Writer& out_;
};

}  // namespace

std::string sprintHeader(const std::string& time_of_day, const std::string& command_line) {
  return fmt::format("{} > {}\n\n", time_of_day,
                     output::Colour(output::Attribute::kBold).Sprint(command_line));
}

std::vector<std::string> uniqueImages(const model::Config& config,
                                      const model::HookSelectorFunc& selector) {
  std::set<std::string> images;
  if (std::string image = model::TrimSpace(config.Image); !image.empty()) images.insert(image);
  for (const model::Hook& hook : config.Hooks) {
    if (!selector(hook)) continue;
    if (std::string image = model::TrimSpace(hook.Image); !image.empty()) images.insert(image);
  }
  return {images.begin(), images.end()};
}

model::HookSelectorFunc hookSelector(const model::Action& action, const model::Stacks& stacks) {
  return [action, enabled = stacks.Enabled()](const model::Hook& hook) {
    if (!hook.MatchAction(action)) return false;
    for (const model::Stack& stack : enabled) {
      if (hook.MatchStack(stack.Name)) return true;
    }
    return false;
  };
}

std::vector<Error> Run(const Input& in, output::Writer& out, const sync::Context& ctx) {
  const model::HookSelectorFunc selector = hookSelector(in.Action, in.Stacks);

  std::vector<Error> errs;
  auto sink = std::make_shared<SinkWriter>(out);
  for (const std::string& image : uniqueImages(*in.Config, selector)) {
    if (ctx.Canceled()) break;
    execute::Process cmd("docker", {"pull", image}, "", execute::Environ(), {sink}, {sink});
    (void)out.Write(sprintHeader(timeOfDay(), "docker pull " + image));
    if (Error err = cmd.Start()) {
      errs.push_back(err);
      continue;
    }
    if (Error err = cmd.Wait()) {
      errs.push_back(Errorf("could not pull {}: {}", image, err));
      continue;
    }
    (void)out.Write("\n");
  }
  return errs;
}

}  // namespace stratoweft::pull
