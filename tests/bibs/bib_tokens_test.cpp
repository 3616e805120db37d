/*
 * Table-driven checks of bib token handling. They cover normalising raw text to upper-case letters
 * and digits, and validating a token against a minimum length. They also cover deduplicating a
 * photo's tokens into a capped, longest-first list set by Settings.
 */
#include <gtest/gtest.h>

#include "recognition/bib_tokens.h"
#include "settings.h"

namespace orlune {
namespace {

TEST(NormalizeBib, TrimsUpperCasesAndKeepsOnlyLettersAndDigits) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  a-12  ", "A12"}, {"1234", "1234"}, {"b 7.7_x", "B77X"}, {"", ""}, {"--- ", ""}, {"№ 12ä3", "123"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(normalize_bib(text), expected) << text;
}

TEST(IsValidBibToken, NeedsMinimumLengthOnlyUpperAlnumAndADigit) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", false},   {"AB", false},  {"12", false},  {"ABC", false}, {"ABCD", false},
      {"A12", true}, {"1234", true}, {"a12", false}, {"A-12", false}, {"123 ", false},
  };
  for (const auto& [token, expected] : cases) EXPECT_EQ(is_valid_bib_token(token, 3), expected) << token;
  EXPECT_TRUE(is_valid_bib_token("12", 2));
  EXPECT_FALSE(is_valid_bib_token("A12", 4));
}

TEST(DedupeBibs, NormalisesDropsRepeatsAndKeepsTheLongestFirst) {
  Settings s;
  // Five distinct valid tokens: the three longest, ties kept in first-seen order.
  EXPECT_EQ(_dedupe_bibs({"123", "4567", "890", "12345", "6789"}, s),
            (std::vector<std::string>{"12345", "4567", "6789"}));
  // Repeats after normalising count once; invalid tokens go.
  EXPECT_EQ(_dedupe_bibs({"a12", "A-12", "XY", "ABC", " 777 ", "777"}, s), (std::vector<std::string>{"A12", "777"}));
  // The cap comes from bib_max_per_photo: 1 keeps only the longest token and 0 keeps nothing.
  s.bib_max_per_photo = 1;
  EXPECT_EQ(_dedupe_bibs({"123", "4567"}, s), (std::vector<std::string>{"4567"}));
  s.bib_max_per_photo = 0;
  EXPECT_TRUE(_dedupe_bibs({"123"}, s).empty());
}

}  // namespace
}  // namespace orlune
