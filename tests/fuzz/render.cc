// Placeholder substitution with attributes and texts of any content: no crash, text without
// any "{{ " comes back unchanged, and no text grows beyond the rendering limit.
#include "templating/render.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "model/attributes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // Layout: text NUL key NUL value NUL key NUL value ...
  const auto nul = input.find('\0');
  const std::string_view text = input.substr(0, nul);
  stratoweft::model::Attributes attributes;
  if (nul != std::string_view::npos) {
    std::string_view rest = input.substr(nul + 1);
    while (!rest.empty() && attributes.size() < 16) {
      const auto k = rest.find('\0');
      const std::string_view key = rest.substr(0, k);
      rest = k == std::string_view::npos ? std::string_view() : rest.substr(k + 1);
      const auto v = rest.find('\0');
      const std::string_view value = rest.substr(0, v);
      rest = v == std::string_view::npos ? std::string_view() : rest.substr(v + 1);
      attributes[std::string(key)] = std::string(value);
    }
  }

  const std::string rendered = stratoweft::templating::renderString(text, attributes);
  if (text.find("{{ ") == std::string_view::npos && rendered != text) std::abort();
  // Values that hold further placeholders must not grow a text without bound.
  if (rendered.size() > std::max(stratoweft::templating::kMaxRenderedSize, text.size())) {
    std::abort();
  }
  return 0;
}
