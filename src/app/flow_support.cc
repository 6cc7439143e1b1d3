#include "app/flow_support.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "generate/record.h"
#include "model/error.h"
#include "output/errors.h"
#include "preflight/preflight.h"
#include "templating/render.h"

namespace stratoweft::app {

int Report(std::FILE* err, const std::string& message, const std::vector<Error>& errs, int code,
           Severity severity) {
  output::FileWriter sink(err);
  std::vector<model::Error> reports{{message, severity == Severity::kWarning, errs}};
  output::Errors(&sink, reports);
  std::fflush(err);
  return code;
}

int Preflight(const model::Config& config, preflight::Input checks, std::FILE* err, int code) {
  checks.Config = &config;
  const preflight::Output out = preflight::Run(checks);
  if (!out.Warnings.empty()) {
    Report(err, "preflight checks have produced warnings", out.Warnings, 0, Severity::kWarning);
  }
  if (!out.Errors.empty()) return Report(err, "preflight checks have failed", out.Errors, code);
  return 0;
}

std::vector<Error> CheckTargetRecords(const model::Config& config, const model::Stacks& stacks,
                                      const std::string& target) {
  std::vector<Error> errs;
  if (target.empty()) return errs;
  // The directories as the pipeline renders them for this target.
  const templating::Stacks rendered = templating::RenderStacks(
      stacks.Enabled(), {}, {}, {}, config.Default, config.TargetAttributes(target));
  for (const templating::Stack& stack : rendered) {
    const std::string& name = stack.Stack.Name;
    auto [record, err] = generate::ReadTargetRecord(stack.Stack.Path);
    if (err) {
      errs.push_back(Errorf("cannot read the target record of {} stack: {}", name, err));
    } else if (record.Initialized && *record.Initialized != target) {
      errs.push_back(Errorf("{} stack was initialized for {}, not {}: run stratoweft init {}", name,
                            *record.Initialized, target, target));
    } else if (record.Generated && *record.Generated != target) {
      errs.push_back(Errorf("{} stack files were generated for {}, not {}: run stratoweft init {}",
                            name, *record.Generated, target, target));
    }
  }
  return errs;
}

bool Festive() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  if (local.tm_mon == 11) return true;
  const char* xmas = std::getenv("STRATOWEFT_XMAS");
  return xmas != nullptr && std::strcmp(xmas, "1") == 0;
}

bool Interrupted(const sync::Context& ctx, std::vector<Error>& errs) {
  if (!ctx.Canceled()) return false;
  errs.push_back(
      Error::New("interrupted: stacks that had not finished were stopped or never started"));
  return true;
}

}  // namespace stratoweft::app
