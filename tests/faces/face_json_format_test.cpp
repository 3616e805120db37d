/*
 * Tests the text form of embedding objects, with its float formatting, parsing and rejected
 * shapes, and the sanitizing and storage checks on face list ids.
 */
#include <gtest/gtest.h>

#include "recognition/face_errors.h"
#include "recognition/face_json_format.h"
#include "recognition/face_list_id.h"

namespace orlune {
namespace {

// Each float is printed as its exact value widened to double, in shortest double form: 0.1f prints
// as 0.10000000149011612 and whole numbers keep ".0". The exponent form starts below 1e-4 (1e-05)
// and at 1e16 (1e+16), while 123456789012345.0 stays plain.
TEST(FaceJsonFormat, FloatsAreTheExactFloatInShortestDoubleForm) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {static_cast<float>(0.1), "0.10000000149011612"},
      {0.5, "0.5"},
      {1.0, "1.0"},
      {-2.0, "-2.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {static_cast<float>(-3.0e-7), "-3.000000106112566e-07"},
      {1e16, "1e+16"},
      {123456789012345.0, "123456789012345.0"},
  };
  // The streamed value names the failing case in the test output.
  for (const auto& c : cases) EXPECT_EQ(shortest_float_text(c.value), c.text) << c.value;
}

TEST(FaceJsonFormat, EmbeddingObjectUsesSpacedSeparatorsAndReadsBack) {
  std::vector<float> a{0.1f, -0.25f, 1e-6f}, b{1.0f};
  std::string text = dump_embedding_object({{"face-1", a}, {"face-2", b}});
  // Separators are ", " and ": ", and floats use the same shortest form as above.
  EXPECT_EQ(text, "{\"face-1\": [0.10000000149011612, -0.25, 9.999999974752427e-07], \"face-2\": [1.0]}");
  auto entries = parse_embedding_object(text, "test");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].first, "face-1");
  // Exact vector equality shows that the printed text parses back to the same floats.
  EXPECT_EQ(entries[0].second, a);
  EXPECT_EQ(entries[1].second, b);
}

TEST(FaceJsonFormat, ParsingAcceptsIntegersAndRejectsOtherShapes) {
  auto entries = parse_embedding_object(R"({"x": [1, 2.5, -3]})", "t");
  // Integer elements such as 1 and -3 are read as floats.
  EXPECT_EQ(entries[0].second, (std::vector<float>{1.0f, 2.5f, -3.0f}));
  // Spacing, escaped keys and repeated keys (first place, last vector) read like any JSON.
  entries = parse_embedding_object("{ \"a\\u0041\" :\n [ 1 ,2 ], \"b\": [], \"aA\": [3]}\n", "t");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].first, "aA");
  EXPECT_EQ(entries[0].second, (std::vector<float>{3.0f}));
  EXPECT_TRUE(entries[1].second.empty());
  // Every shape other than an object of flat number arrays is refused with CorruptFaceDataError,
  // including null elements, the number "1." and text after the object.
  for (const char* bad : {"not json", "[1, 2]", R"({"x": "y"})", R"({"x": [[1]]})", R"({"x": [null]})", R"({"x": [1.]})", "{\"x\": [1]} trailing"}) {
    EXPECT_THROW(parse_embedding_object(bad, "t"), CorruptFaceDataError) << bad;
  }
  // NaN cannot be written and fails at dump time with a different error type than parsing.
  EXPECT_THROW(dump_embedding_object({{"x", std::vector<float>{NAN}}}), InvalidEmbeddingError);
}

TEST(FaceListId, SanitizedLikeTheEventIdSays) {
  // Letters are lowercased, and the space and "/" each become "-".
  EXPECT_EQ(_sanitize_face_list_id("Race 2024/A"), "race-2024-a");
  EXPECT_EQ(_sanitize_face_list_id("abc_DEF-9"), "abc_def-9");
  // Each "." and "/" becomes "-", so no path part survives sanitizing.
  EXPECT_EQ(_sanitize_face_list_id("../etc"), "---etc");
  EXPECT_EQ(_sanitize_face_list_id("caf\xC3\xA9"), "caf-");  // one character, one "-"
  // Longer ids are cut to 64 characters.
  EXPECT_EQ(_sanitize_face_list_id(std::string(80, 'x')).size(), 64u);
}

TEST(FaceListId, PathCharactersAreRefusedForStorage) {
  // Storage refuses the empty id, dot names and both kinds of slash, even though sanitizing would
  // already have replaced them.
  for (const char* bad : {"", ".", "..", "../x", "a/b", "a\\b"}) {
    EXPECT_THROW(require_storable_face_list_id(bad), InvalidFaceListIdError) << bad;
  }
  EXPECT_NO_THROW(require_storable_face_list_id("race-2024-a"));
}

}  // namespace
}  // namespace orlune
