// Variable files of any content must read or fail with diagnostics. Whatever reads must write
// back as a file that reads again to the same values, since generated variables files are read
// by Terraform afterwards. Bytes that are not UTF-8 are the exception: the writer replaces them
// with U+FFFD, as HashiCorp's writer does, so such inputs are only read.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "generate/vars.h"
#include "hcl/unicode.h"
#include "output/stream.h"

using stratoweft::generate::ReadVars;
using stratoweft::generate::WriteVars;
using stratoweft::output::StringReader;
using stratoweft::output::StringWriter;

namespace {

bool ValidUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len;
    const char32_t c = stratoweft::hcl::DecodeRune(s, i, &len);
    if (c == 0xFFFD && len == 1 && static_cast<unsigned char>(s[i]) >= 0x80) return false;
    i += len;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  StringReader source(std::string(reinterpret_cast<const char*>(data), size));
  auto first = ReadVars(source, "fuzz.tfvars");
  if (!first.Errors.empty()) {
    if (!first.Variables.empty()) std::abort();
    for (const auto& e : first.Errors) {
      if (e.Message().empty()) std::abort();
    }
    return 0;
  }
  if (first.Variables.empty()) return 0;
  if (!ValidUtf8({reinterpret_cast<const char*>(data), size})) return 0;

  StringWriter written;
  auto [count, err] = WriteVars(written, first.Variables, std::chrono::system_clock::time_point{});
  if (err) return 0;  // refused before writing, e.g. a name that is not an identifier
  if (count != written.str().size()) std::abort();

  StringReader again_source(written.str());
  auto again = ReadVars(again_source, "again.tfvars");
  if (!again.Errors.empty()) {
    std::fprintf(stderr, "written file does not read back: %s\n--- file ---\n%s\n",
                 again.Errors.front().Message().c_str(), written.str().c_str());
    std::abort();
  }
  if (!(again.Variables == first.Variables)) {
    std::fprintf(stderr, "written file reads back different values\n--- file ---\n%s\n",
                 written.str().c_str());
    std::abort();
  }
  return 0;
}
