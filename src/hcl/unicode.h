#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Unicode helpers with the exact semantics HashiCorp's HCL (and Go) give them: grapheme clusters
// for columns, NFC for every string value, Go's notion of "printable" for string escaping and
// the identifier classes of the HCL scanner.
namespace stratoweft::hcl {

// Decodes one code point at `s[i]`; on invalid UTF-8 returns U+FFFD and consumes one byte, like
// Go's range over a string. `len` receives the number of bytes consumed.
char32_t DecodeRune(std::string_view s, size_t i, size_t* len);
void AppendUtf8(std::string& out, char32_t c);

// Number of grapheme clusters in `s`.
size_t GraphemeCount(std::string_view s);

// Walks `s` cluster by cluster and advances a line/column position the way HCL's scanner
// does: a cluster that is "\n" or "\r\n" starts a new line, any other cluster is one column.
void AdvancePosition(std::string_view s, int* line, int* column);

// Unicode NFC; the text is returned unchanged when it is ASCII or not valid UTF-8.
std::string Nfc(std::string_view s);
bool IsAscii(std::string_view s);

// Go's unicode.IsPrint: letters, marks, numbers, punctuation, symbols and U+0020.
bool IsPrint(char32_t c);
// Go's unicode.IsSpace.
bool IsSpace(char32_t c);

// Identifier classes of the HCL scanner: (ID_Start | '_') (ID_Continue | '-')*.
bool IsIdStart(char32_t c);
bool IsIdContinue(char32_t c);
// hclsyntax.ValidIdentifier: the whole text is one identifier.
bool ValidIdentifier(std::string_view s);

}  // namespace stratoweft::hcl
