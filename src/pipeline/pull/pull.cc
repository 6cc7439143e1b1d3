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
#include "pipeline/terraform/exec_template.h"
#include "templating/render.h"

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

std::vector<std::string> uniqueImages(const Input& in) {
  std::set<std::string> images;
  if (in.Config == nullptr) return {};
  const model::Config& config = *in.Config;
  // Rendered exactly as the pipeline renders them, so that what is pulled is what runs.
  const templating::Stacks rendered =
      templating::RenderStacks(in.Stacks.Enabled(), {}, config.Hooks, {}, config.Default,
                               config.TargetAttributes(in.Target));
  for (const templating::Stack& stack : rendered) {
    if (std::string image = tf::terraformImage(config.Image, stack); !image.empty()) {
      images.insert(std::move(image));
    }
    for (const model::Hook& hook : stack.Hooks) {
      if (!(hook.Before || hook.After) || !hook.MatchStack(stack.Stack.Name) ||
          !hook.MatchAction(in.Action) || !hook.MatchTarget(in.Target)) {
        continue;
      }
      if (std::string image = model::TrimSpace(hook.Image); !image.empty()) {
        images.insert(std::move(image));
      }
    }
  }
  return {images.begin(), images.end()};
}

std::vector<Error> Run(const Input& in, output::Writer& out, const sync::Context& ctx) {
  std::vector<Error> errs;
  auto sink = std::make_shared<SinkWriter>(out);
  for (const std::string& image : uniqueImages(in)) {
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
