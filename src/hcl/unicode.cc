/*
 * Unicode helpers for the HCL reader: strict UTF-8 decoding and encoding, grapheme-based length
 * and position counting, NFC normalization, and character classes for printing, spacing and
 * identifiers. Grapheme breaks and character categories beyond ASCII come from utf8proc, while
 * pure ASCII input takes shortcuts that give the same answers without the tables. The scanner
 * feeds token text to AdvancePosition, so columns count grapheme clusters, not bytes.
 */
#include "hcl/unicode.h"

#include <utf8proc.h>

#include <cstdlib>

namespace stratoweft::hcl {

// Decodes one code point at i, which must be inside s. Overlong forms, surrogates, values above
// U+10FFFF, and truncated or malformed sequences all return U+FFFD with len 1, so a caller
// stepping by len passes bad bytes one at a time. Example: E0 80 80 has a valid shape but decodes
// to 0, below the 3-byte minimum of 0x800, so it is rejected.
char32_t DecodeRune(std::string_view s, size_t i, size_t* len) {
  auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    *len = 1;
    return b0;
  }
  size_t n = 0;
  char32_t c = 0;
  char32_t min = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2, c = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3, c = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4, c = b0 & 0x07, min = 0x10000;
  } else {
    *len = 1;
    return 0xFFFD;
  }
  if (i + n > s.size()) {
    *len = 1;
    return 0xFFFD;
  }
  for (size_t k = 1; k < n; ++k) {
    auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      *len = 1;
      return 0xFFFD;
    }
    c = (c << 6) | (b & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    *len = 1;
    return 0xFFFD;
  }
  *len = n;
  return c;
}

// Picks the shortest form by range; for example, 0xE9 becomes C3 A9.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool IsAscii(std::string_view s) {
  for (char ch : s) {
    if (static_cast<unsigned char>(ch) >= 0x80) return false;
  }
  return true;
}

namespace {

// Calls `cluster(begin, end)` for every grapheme cluster. Pairs of ASCII characters never join
// except CR LF, which keeps the common case away from the property tables.
template <typename F>
void ForEachCluster(std::string_view s, F&& cluster) {
  size_t start = 0;
  size_t i = 0;
  char32_t prev = 0;
  bool have_prev = false;
  utf8proc_int32_t state = 0;
  while (i < s.size()) {
    size_t len;
    char32_t c = DecodeRune(s, i, &len);
    if (have_prev) {
      bool brk;
      // For an ASCII pair, state is reset, so the next utf8proc call starts without carried-over
      // context.
      if (prev < 0x80 && c < 0x80) {
        brk = !(prev == '\r' && c == '\n');
        state = 0;
      } else {
        brk = utf8proc_grapheme_break_stateful(static_cast<utf8proc_int32_t>(prev),
                                               static_cast<utf8proc_int32_t>(c), &state);
      }
      if (brk) {
        cluster(start, i);
        start = i;
      }
    }
    prev = c;
    have_prev = true;
    i += len;
  }
  // The last cluster is reported after the loop; empty input reports none.
  if (have_prev) cluster(start, s.size());
}

}  // namespace

// ASCII text is one cluster per byte except CR LF, which joins into one: "a\r\nb" counts 3.
size_t GraphemeCount(std::string_view s) {
  if (IsAscii(s)) {
    size_t n = s.size();
    for (size_t i = 0; i + 1 < s.size(); ++i) {
      if (s[i] == '\r' && s[i + 1] == '\n') --n;
    }
    return n;
  }
  size_t n = 0;
  ForEachCluster(s, [&](size_t, size_t) { ++n; });
  return n;
}

// Each "\n" or "\r\n" cluster moves to the next line at column 1, and every other cluster, a lone
// CR included, adds one column. Example: "ab\ncd" from 1:1 ends at 2:3.
void AdvancePosition(std::string_view s, int* line, int* column) {
  if (IsAscii(s)) {
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '\n') {
        ++*line;
        *column = 1;
      } else if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') {
        ++i;
        ++*line;
        *column = 1;
      } else {
        ++*column;
      }
    }
    return;
  }
  ForEachCluster(s, [&](size_t b, size_t e) {
    std::string_view c = s.substr(b, e - b);
    if (c == "\n" || c == "\r\n") {
      ++*line;
      *column = 1;
    } else {
      ++*column;
    }
  });
}

// ASCII is already in NFC. utf8proc_map allocates its result with malloc, hence the free; on a
// utf8proc error the input is returned unchanged.
std::string Nfc(std::string_view s) {
  if (IsAscii(s)) return std::string(s);
  utf8proc_uint8_t* out = nullptr;
  utf8proc_ssize_t n = utf8proc_map(
      reinterpret_cast<const utf8proc_uint8_t*>(s.data()), static_cast<utf8proc_ssize_t>(s.size()),
      &out, static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
  if (n < 0) return std::string(s);
  std::string result(reinterpret_cast<char*>(out), static_cast<size_t>(n));
  std::free(out);
  return result;
}

// True for space and for letters, marks, numbers, punctuation and symbols. Other separators,
// control and format characters, and unassigned code points are not printable.
bool IsPrint(char32_t c) {
  if (c == ' ') return true;
  if (c < 0x80) return c > 0x20 && c < 0x7F;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC:
    case UTF8PROC_CATEGORY_PD:
    case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PI:
    case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM:
    case UTF8PROC_CATEGORY_SC:
    case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO:
      return true;
    default:
      return false;
  }
}

// ASCII whitespace and two Latin-1 code points are listed directly; above 0xFF, the Zs category
// and the line and paragraph separators count as space.
bool IsSpace(char32_t c) {
  switch (c) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
      return true;
    default:
      break;
  }
  if (c < 0x100) return false;
  return utf8proc_category(static_cast<utf8proc_int32_t>(c)) == UTF8PROC_CATEGORY_ZS ||
         c == 0x2028 || c == 0x2029;
}

namespace {

bool IsPatternSyntaxLetter(char32_t c) { return c == 0x2E2F; }

}  // namespace

// Only ASCII letters qualify here, since callers add '_' themselves. The listed code points are
// accepted, and the one IsPatternSyntaxLetter matches is refused, before the category test for
// letters and letter numbers.
bool IsIdStart(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  switch (c) {
    case 0x1885:
    case 0x1886:
    case 0x2118:
    case 0x212E:
    case 0x309B:
    case 0x309C:
      return true;
    default:
      break;
  }
  if (IsPatternSyntaxLetter(c)) return false;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_NL:
      return true;
    default:
      return false;
  }
}

// Every start character also continues a name, as do the listed code points, marks, decimal digits
// and connector punctuation; '-' is added by callers.
bool IsIdContinue(char32_t c) {
  if (c < 0x80) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  }
  if (IsIdStart(c)) return true;
  if (c == 0xB7 || c == 0x387 || (c >= 0x1369 && c <= 0x1371) || c == 0x19DA) return true;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_PC:
      return true;
    default:
      return false;
  }
}

// Applies the same character rules as the scanner's identifier length, but to the whole string. A
// U+FFFD of length 1 from a byte at 0x80 or above marks broken UTF-8, unlike a correctly encoded
// U+FFFD, which is 3 bytes long. Examples: "a-b" is valid; "-a", "1a" and the empty string are
// not.
bool ValidIdentifier(std::string_view s) {
  if (s.empty()) return false;
  size_t i = 0;
  size_t len;
  char32_t c = DecodeRune(s, i, &len);
  if (c == 0xFFFD && len == 1 && static_cast<unsigned char>(s[0]) >= 0x80) return false;
  if (!(IsIdStart(c) || c == '_')) return false;
  for (i += len; i < s.size(); i += len) {
    c = DecodeRune(s, i, &len);
    if (c == 0xFFFD && len == 1 && static_cast<unsigned char>(s[i]) >= 0x80) return false;
    if (!(IsIdContinue(c) || c == '-')) return false;
  }
  return true;
}

}  // namespace stratoweft::hcl
