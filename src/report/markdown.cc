#include "report/render.h"

namespace stratoweft::report {

std::string RenderMarkdown(const RunRecord& record, std::size_t limit) {
  (void)record;
  (void)limit;
  return {};
}

}  // namespace stratoweft::report
