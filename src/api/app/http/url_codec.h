#pragma once
// Percent-decoding of URL parts and parsing of query strings and urlencoded bodies.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orlune::http {

// Decodes %XX escapes; a malformed escape is kept as it is. With `plus_as_space`
// (query strings and form bodies) '+' becomes a blank.
std::string percent_decode(std::string_view text, bool plus_as_space = false);

// Encodes every byte outside the unreserved set (RFC 3986) as %XX.
std::string percent_encode(std::string_view text);

// "a=1&b=&c" -> {("a","1"), ("b",""), ("c","")}, names and values decoded.
std::vector<std::pair<std::string, std::string>> parse_query_string(std::string_view query);

}  // namespace orlune::http
