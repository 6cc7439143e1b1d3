/*
 * Trims the six ASCII white-space characters from both ends of a text.
 */
#include "model/text.h"

namespace stratoweft::model {

std::string TrimSpace(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const size_t begin = text.find_first_not_of(kSpace);
  // Empty input, or input that is all white space, gives the empty text.
  if (begin == std::string_view::npos) return "";
  return std::string(text.substr(begin, text.find_last_not_of(kSpace) - begin + 1));
}

}  // namespace stratoweft::model
