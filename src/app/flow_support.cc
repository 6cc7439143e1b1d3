/*
 * Holds the steps that every command flow shares. Report prints one error or warning report
 * through output::Errors, and while CollectReports has set a sink it also appends a copy of that
 * report to the sink. Preflight runs the checks, settles the heap, hands back the graph that was
 * built, and reports warnings before errors. LiveTerminal, Festive and Interrupted are small
 * decisions made from the environment and the context. The file-local collected pointer is the
 * only state these functions share.
 */
#include "app/flow_support.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "app/heap.h"
#include "model/error.h"
#include "output/errors.h"
#include "output/terminal.h"
#include "preflight/preflight.h"

namespace stratoweft::app {
namespace {

// Null while no run is collecting. Report checks it on every call, so CollectReports(nullptr)
// stops the copying.
std::vector<model::Error>* collected = nullptr;

}  // namespace

void CollectReports(std::vector<model::Error>* sink) { collected = sink; }

int Report(std::FILE* err, const std::string& message, const std::vector<Error>& errs, int code,
           Severity severity) {
  output::FileWriter sink(err);
  // The report is built once, so the record in the sink and the printed text are the same value.
  // The warning flag comes from severity.
  std::vector<model::Error> reports{{message, severity == Severity::kWarning, errs}};
  if (collected != nullptr) collected->push_back(reports.front());
  output::Errors(&sink, reports);
  std::fflush(err);
  return code;
}

int Preflight(const model::Config& config, preflight::Input checks, std::FILE* err, int code,
              std::shared_ptr<const dag::Graph<std::string>>* graph) {
  checks.Config = &config;
  preflight::Output out = preflight::Run(checks);
  // The configuration and what the checks built are in memory: the start-up's burst is over.
  SettleHeap();
  // The graph is moved out only when a pointer is given; otherwise it is dropped together with
  // out.
  if (graph != nullptr) *graph = std::move(out.Graph);
  if (!out.Warnings.empty()) {
    // Warnings are reported with code 0 and never stop the flow. Errors alone decide the result,
    // so a run with both prints two reports, warnings first.
    Report(err, "preflight checks have produced warnings", out.Warnings, 0, Severity::kWarning);
  }
  if (!out.Errors.empty()) return Report(err, "preflight checks have failed", out.Errors, code);
  return 0;
}

bool Festive() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  if (local.tm_mon == 11) return true;
  const char* xmas = std::getenv("STRATOWEFT_XMAS");
  // Outside the month check the variable must be exactly "1"; values such as "true" or "yes" do
  // not count.
  return xmas != nullptr && std::strcmp(xmas, "1") == 0;
}

int LiveTerminal(std::string_view choice, int fd) {
  // Choosing plain, or sending output to something that is not a terminal, always gives -1, even
  // when live was asked for.
  if (choice == "plain" || !output::IsTerminal(fd)) return -1;
  if (choice == "live") return fd;
  const char* term = std::getenv("TERM");
  // Only auto reaches this point. An unset, empty or "dumb" TERM counts as no live terminal.
  if (term == nullptr || *term == '\0' || std::strcmp(term, "dumb") == 0) return -1;
  return fd;
}

bool Interrupted(const sync::Context& ctx, std::vector<Error>& errs) {
  if (!ctx.Canceled()) return false;
  errs.push_back(
      Error::New("interrupted: stacks that had not finished were stopped or never started"));
  return true;
}

}  // namespace stratoweft::app
