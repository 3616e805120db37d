/*
 * Byte-at-a-time string helpers built on <cctype>. Each char is cast to unsigned char before the
 * call, because those functions need a non-negative value for bytes above 127.
 */
#include "util/text.h"

#include <cctype>

namespace orlune {

std::string trim(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  // Empty or all-whitespace input leaves begin equal to end and returns an empty string.
  return std::string(text.substr(begin, end - begin));
}

std::string to_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string to_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Compares lengths first and then each byte through std::tolower, which gives the same answer as
// comparing to_lower of both strings.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

bool starts_with(std::string_view text, std::string_view prefix) {
  // substr clamps to the text's size, so a prefix longer than the text simply compares unequal.
  return text.substr(0, prefix.size()) == prefix;
}

// Empty fields are kept: "a,,b" gives {"a", "", "b"}, "a," gives {"a", ""}, and an empty text
// gives one empty part.
std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t pos = text.find(separator, start);
    if (pos == std::string_view::npos) {
      parts.emplace_back(text.substr(start));
      return parts;
    }
    parts.emplace_back(text.substr(start, pos - start));
    start = pos + 1;
  }
}

}  // namespace orlune
