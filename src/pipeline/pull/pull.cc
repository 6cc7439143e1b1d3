#include "pipeline/pull/pull.h"

#include <fmt/format.h>

#include <ctime>
#include <memory>
#include <set>

#include "execute/process.h"
#include "execute/template.h"
#include "model/text.h"
#include "output/colour.h"
#include "pipeline/job.h"
#include "templating/render.h"

namespace stratoweft::pull {
namespace {

std::string timeOfDay() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return fmt::format("{:02}:{:02}:{:02}", local.tm_hour, local.tm_min, local.tm_sec);
}

}  // namespace

std::string sprintHeader(const std::string& time_of_day, const std::string& command_line) {
  return fmt::format("{} > {}\n\n", time_of_day,
                     output::Colour(output::Attribute::kBold).Sprint(command_line));
}

execute::Template pullTemplate(const std::string& image) {
  execute::Template t;
  t.Command = "docker";
  t.Arguments = {"pull", image};
  return t;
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
    if (std::string image = pipeline::terraformImage(config.Image, stack); !image.empty()) {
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
  // The child writes straight into the caller's sink, which outlives every pull. The process hands
  // out one chunk at a time to its destinations, and nothing else writes to `out` while a pull
  // runs, so the sink needs no lock of its own.
  const std::shared_ptr<output::Writer> sink(std::shared_ptr<void>(), &out);
  for (const std::string& image : uniqueImages(in)) {
    if (ctx.Canceled()) break;
    const execute::Template t = pullTemplate(image);
    execute::Process cmd(t.Command, t.Arguments, t.Dir, execute::Environ(), {sink}, {sink});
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
