#pragma once
// Bib tokens: upper-case ASCII letters and digits with at least one digit.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orlune {

struct Settings;

// Trimmed, upper-cased, every character other than A-Z and 0-9 removed (may be empty).
std::string normalize_bib(std::string_view text);

// Non-empty, at least `min_length` characters, only A-Z and 0-9, at least one digit.
bool is_valid_bib_token(std::string_view token, long long min_length);
// Same, with the process settings' `bib_min_length`.
bool is_valid_bib_token(std::string_view token);

// Normalises each token again, drops invalid ones and repeats (first seen wins), orders the
// rest longest first (first-seen order among equal lengths) and keeps the first
// `bib_max_per_photo`.
std::vector<std::string> _dedupe_bibs(const std::vector<std::string>& tokens, const Settings& settings);

}  // namespace orlune
