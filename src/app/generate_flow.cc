// The flow of generate: the locals and variables files of every enabled stack, nothing else.
#include "app/flow_support.h"
#include "app/flows.h"
#include "app/selection.h"
#include "generate/generate.h"
#include "model/read_config.h"
#include "model/text.h"

namespace stratoweft::app {

int generateWrapper(const generateInput& input, std::FILE* out, std::FILE* err) {
  auto loaded = model::ReadConfig(".");
  if (loaded.err) return Report(err, "cannot load stratoweft.yaml", {loaded.err}, 1);
  const model::Config& config = loaded.value;

  if (Error e = ValidateTarget(input.Target, config.Targets)) {
    return Report(err, "input validation has failed", {e}, 2);
  }
  if (int code = Preflight(config, {.Targets = true}, err, 3)) return code;

  generate::Input in;
  in.Config = &config;
  // The check accepted the name without its surrounding spaces; so must the attribute lookup.
  in.Target = model::TrimSpace(input.Target);
  in.Locals = true;
  in.Variables = true;
  output::FileWriter sink(out);
  const generate::Failures failures = generate::Run(in, sink);
  std::fflush(out);
  if (!failures.Locals.empty()) Report(err, "could not write locals", failures.Locals, 4);
  if (!failures.Variables.empty()) Report(err, "could not write variables", failures.Variables, 4);
  return failures.Locals.empty() && failures.Variables.empty() ? 0 : 4;
}

}  // namespace stratoweft::app
