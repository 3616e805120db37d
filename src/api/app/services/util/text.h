/*
 * Declares byte-wise string helpers for trimming, case mapping, case-insensitive equality, prefix
 * testing and splitting on one character.
 */
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace orlune {

std::string trim(std::string_view text);
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);
bool iequals(std::string_view a, std::string_view b);
bool starts_with(std::string_view text, std::string_view prefix);
std::vector<std::string> split(std::string_view text, char separator);

}  // namespace orlune
