/*
 * Normalises raw OCR text into bib tokens, checks them and ranks a list of them. Only ASCII A-Z
 * and 0-9 survive, so hyphens, spaces and non-ASCII bytes are dropped.
 */
#include "recognition/bib_tokens.h"

#include <algorithm>

#include "settings.h"
#include "util/text.h"

namespace orlune {
namespace {

bool is_upper_alnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

std::string normalize_bib(std::string_view text) {
  // Example: " ab-12 " becomes "AB12".
  std::string upper = to_upper(trim(text));
  std::string out;
  out.reserve(upper.size());
  for (char c : upper) {
    if (is_upper_alnum(c)) out.push_back(c);
  }
  return out;
}

bool is_valid_bib_token(std::string_view token, long long min_length) {
  // A min_length of zero or less only requires a non-empty token. "ABC" fails because it has no
  // digit.
  if (token.empty() || static_cast<long long>(token.size()) < min_length) return false;
  bool has_digit = false;
  for (char c : token) {
    if (!is_upper_alnum(c)) return false;
    if (c >= '0' && c <= '9') has_digit = true;
  }
  return has_digit;
}

bool is_valid_bib_token(std::string_view token) {
  return is_valid_bib_token(token, settings().bib_min_length);
}

std::vector<std::string> _dedupe_bibs(const std::vector<std::string>& tokens, const Settings& s) {
  std::vector<std::string> kept;
  for (const std::string& raw : tokens) {
    std::string token = normalize_bib(raw);
    if (!is_valid_bib_token(token, s.bib_min_length)) continue;
    if (std::find(kept.begin(), kept.end(), token) != kept.end()) continue;
    kept.push_back(std::move(token));
  }
  // Example with min length 1: ["12", "a-345", "A345", "7"] keeps "12", "A345" and "7", which sort
  // to ["A345", "12", "7"].
  std::stable_sort(kept.begin(), kept.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  // A negative limit acts as zero and empties the list.
  const long long limit = std::max<long long>(s.bib_max_per_photo, 0);
  if (static_cast<long long>(kept.size()) > limit) kept.resize(static_cast<std::size_t>(limit));
  return kept;
}

}  // namespace orlune
