// Removing colour sequences must give the same text whether the input arrives whole or in
// arbitrary pieces, and must never grow the text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "output/ansi.h"
#include "output/stream.h"

namespace {

// Hands out the text in pieces whose sizes come from the input itself, so the fuzzer explores
// where chunk boundaries fall.
class ChoppyReader final : public stratoweft::output::Reader {
 public:
  ChoppyReader(std::string text, std::string sizes)
      : text_(std::move(text)), sizes_(std::move(sizes)) {}
  stratoweft::Result<std::size_t> Read(char* buf, std::size_t size) override {
    if (pos_ == text_.size()) return {0, {}};
    std::size_t want = 1;
    if (!sizes_.empty()) {
      want = 1 + static_cast<unsigned char>(sizes_[turn_++ % sizes_.size()]) % 16;
    }
    const std::size_t n = std::min({want, size, text_.size() - pos_});
    text_.copy(buf, n, pos_);
    pos_ += n;
    return {n, {}};
  }

 private:
  std::string text_;
  std::string sizes_;
  std::size_t pos_ = 0;
  std::size_t turn_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // The first bytes steer the chunk sizes; the rest is the text.
  const std::size_t steer = input.empty() ? 0 : std::min<std::size_t>(input[0] & 7, size - 1);
  const std::string_view sizes = input.substr(input.empty() ? 0 : 1, steer);
  const std::string_view text = input.substr(input.empty() ? 0 : 1 + steer);

  const std::string whole = stratoweft::output::StripAnsi(text);
  if (whole.size() > text.size()) std::abort();

  ChoppyReader reader{std::string(text), std::string(sizes)};
  stratoweft::output::StringWriter out;
  auto [count, err] = stratoweft::output::StripAnsi(reader, out);
  if (err) std::abort();
  if (count != out.str().size()) std::abort();
  if (out.str() != whole) std::abort();
  return 0;
}
