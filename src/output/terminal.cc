#include "output/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>
#include <utf8proc.h>

namespace stratoweft::output {

namespace {

constexpr std::string_view kEllipsis = "\u2026";

// The next character of `text` from `pos`: its length in bytes and its width in columns.
struct Char {
  std::size_t bytes = 1;
  std::size_t columns = 1;
};

Char nextChar(std::string_view text, std::size_t pos) {
  utf8proc_int32_t cp = 0;
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos);
  const utf8proc_ssize_t n =
      utf8proc_iterate(p, static_cast<utf8proc_ssize_t>(text.size() - pos), &cp);
  if (n <= 0) return {};
  const int w = utf8proc_charwidth(cp);
  return {static_cast<std::size_t>(n), static_cast<std::size_t>(w < 0 ? 0 : w)};
}

}  // namespace

bool IsTerminal(int fd) { return ::isatty(fd) == 1; }

std::optional<TerminalSize> SizeOf(int fd) {
  struct winsize ws {};
  if (::ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) return std::nullopt;
  return TerminalSize{ws.ws_col, ws.ws_row};
}

std::size_t DisplayWidth(std::string_view text) {
  std::size_t columns = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const Char c = nextChar(text, pos);
    columns += c.columns;
    pos += c.bytes;
  }
  return columns;
}

std::string FitToWidth(std::string_view text, std::size_t width) {
  if (DisplayWidth(text) <= width) return std::string(text);
  if (width == 0) return {};
  // Room for the ellipsis at the end.
  const std::size_t budget = width - 1;
  std::size_t columns = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const Char c = nextChar(text, pos);
    if (columns + c.columns > budget) break;
    columns += c.columns;
    pos += c.bytes;
  }
  std::string out(text.substr(0, pos));
  out += kEllipsis;
  return out;
}

std::string PrintableLine(std::string_view text) {
  // A carriage return at the very end redraws nothing yet: what came before it is the newest.
  while (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  if (std::size_t cr = text.rfind('\r'); cr != std::string_view::npos) text = text.substr(cr + 1);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == 0x1b) {
      if (i + 1 < text.size() && text[i + 1] == '[') {
        // A control sequence ends at its first byte from '@' to '~'.
        i += 2;
        while (i < text.size() && (text[i] < '@' || text[i] > '~')) ++i;
      } else if (i + 1 < text.size() && text[i + 1] == ']') {
        // An operating system command ends at BEL or at ESC '\'.
        i += 2;
        while (i < text.size() && text[i] != '\a' && text[i] != 0x1b) ++i;
        if (i < text.size() && text[i] == 0x1b) ++i;
      } else {
        ++i;  // a two-byte sequence
      }
      continue;
    }
    if (c == '\t') {
      out += ' ';
      continue;
    }
    if (c < 0x20 || c == 0x7f) continue;
    out += static_cast<char>(c);
  }
  return out;
}

}  // namespace stratoweft::output
