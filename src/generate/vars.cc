/*
 * Reads Terraform variable files and writes the generated locals and variables files. ReadVars
 * gathers the whole source in 64 KiB reads, refuses it as soon as it would pass
 * kMaxVariableFileSize, then hands it to the HCL reader and turns each diagnostic into its own
 * error. WriteLocals and WriteVars each build the header and body as one string and pass it to
 * WriteAll, so the sink sees exactly one write.
 */
#include "generate/vars.h"

#include <fmt/format.h>

#include <map>

#include "generate/header.h"
#include "hcl/read.h"
#include "hcl/unicode.h"
#include "hcl/write.h"

namespace stratoweft::generate {
namespace {

constexpr std::string_view kTflintIgnore = "# tflint-ignore: terraform_unused_declarations";

// On a sink error the count is 0, however much the sink took; on success it is the full text
// length.
Result<std::size_t> WriteAll(output::Writer& sink, const std::string& text) {
  if (Error err = sink.Write(text)) return {0, err};
  return {text.size(), {}};
}

}  // namespace

ReadVarsResult ReadVars(output::Reader& source, const std::string& filename) {
  std::string content;
  char buf[64 * 1024];
  for (;;) {
    auto [n, err] = source.Read(buf, sizeof buf);
    if (err) return {{}, {Errorf("cannot read {}: {}", filename, err)}};
    if (n == 0) break;
    // Checked before appending, so memory never holds more than the cap: a file of exactly 64 MiB
    // passes and one more byte fails. The message shifts the cap right by 20, so 64 << 20 prints
    // as 64.
    if (content.size() + n > kMaxVariableFileSize) {
      return {{},
              {Error::New(fmt::format("cannot read {}: larger than {} MiB", filename,
                                      kMaxVariableFileSize >> 20))}};
    }
    content.append(buf, n);
  }
  hcl::ReadResult read = hcl::ReadVariables(content, filename);
  // Any diagnostic discards every attribute, so a partly valid file gives no variables at all.
  if (!read.diagnostics.empty()) return {{}, hcl::DiagnosticErrors(filename, read.diagnostics)};
  return {std::move(read.attributes), {}};
}

Result<std::size_t> WriteLocals(output::Writer& sink, const model::Attributes& attributes,
                                std::chrono::system_clock::time_point now) {
  // Every key is checked before anything is written, so one bad key leaves the sink untouched.
  for (const auto& [key, value] : attributes) {
    if (!hcl::ValidIdentifier(key)) {
      return {0,
              Error::New(fmt::format(
                  "attribute \"{}\" cannot be written as a local: not a valid identifier", key))};
    }
  }
  const std::map<std::string, std::string>& locals = attributes;
  return WriteAll(sink, TerraformFileHeader(now) + hcl::WriteLocalsBlock(locals, kTflintIgnore));
}

Result<std::size_t> WriteVars(output::Writer& sink, const TerraformVariables& variables,
                              std::chrono::system_clock::time_point now) {
  return WriteAll(sink, TerraformFileHeader(now) + hcl::WriteAttributes(variables));
}

}  // namespace stratoweft::generate
