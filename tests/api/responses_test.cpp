/*
 * Unit checks for the response helpers: parsing form booleans and event dates, recognising image
 * file names, shaping a stored image record into its API response, reading event counters with
 * defaults, and picking the key that events sort by. Each test passes literal values or small JSON
 * records and compares the exact result.
 */
#include <gtest/gtest.h>

#include "responses.h"

namespace orlune {
namespace {

TEST(FormValues, ParseFormBool) {
  // Spaces and case are ignored for the accepted words, but "y" is rejected and an absent value
  // reads as false.
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {" Yes ", true}, {"1", true}, {"on", true}, {"TRUE", true},
      {"y", false},    {"0", false}, {"", false}, {std::nullopt, false}};
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(parse_form_bool(value), expected) << value.value_or("<absent>");
  }
  EXPECT_TRUE(parse_form_bool(Json(true)));
  EXPECT_FALSE(parse_form_bool(Json()));
}

TEST(FormValues, NormalizeEventDate) {
  // Only a leading YYYY-MM-DD shape is kept. Month 13 passes, so the shape is checked rather than
  // the calendar, while unpadded dates are rejected.
  const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
      {"2024-05-01T10:00:00", "2024-05-01"},
      {" 2024-13-01 ", "2024-13-01"},
      {"01/05/2024", std::nullopt},
      {"   ", std::nullopt},
      {std::nullopt, std::nullopt},
      {"2024-5-1", std::nullopt}};
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(normalize_event_date(value), expected) << value.value_or("<absent>");
  }
}

TEST(FormValues, ImageFilenames) {
  EXPECT_TRUE(is_image_filename("DSC_0001.JPG"));
  EXPECT_TRUE(is_image_filename("folder/x.heic"));
  EXPECT_FALSE(is_image_filename("notes.txt"));
  // A name that is only "jpg" with no dot, or an image extension on a folder part rather than on
  // the final name, does not count.
  EXPECT_FALSE(is_image_filename("jpg"));
  EXPECT_FALSE(is_image_filename("archive.jpg/readme"));
}

TEST(ImageResponse, ThumbnailEqualToOriginalIsNotReported) {
  const Json record = {{"id", "i"}, {"event_id", "e"}, {"blob_url", "/local-data/e/i.jpg"},
                       {"thumbnail_url", "/local-data/e/i.jpg"}, {"filename", "a.jpg"},
                       {"uploaded_at", "2024-01-01T00:00:00+00:00"}};
  Json out = to_image_response(record);
  EXPECT_TRUE(out["thumbnail_url"].is_null());
  EXPECT_TRUE(out["preview_url"].is_null());
  EXPECT_TRUE(out["image_width"].is_null());
  // Without an index image, indexed_on_upload is false. Once index_image_url and face_count are
  // both added it becomes true, and the preview URL is taken from the index image.
  EXPECT_FALSE(out["indexed_on_upload"].get<bool>());
  Json with_index = record;
  with_index["index_image_url"] = "/local-data/photo-index-images/i.jpg";
  with_index["face_count"] = 2;
  out = to_image_response(with_index);
  EXPECT_EQ(out["preview_url"], "/local-data/photo-index-images/i.jpg");
  EXPECT_TRUE(out["indexed_on_upload"].get<bool>());
  // The response has exactly fourteen fields here, so any added field fails this check.
  EXPECT_EQ(out.size(), 14u);
}

TEST(Counters, ReadDefensively) {
  // A negative count reads as zero, and so does a null or missing field.
  const Json event = {{"image_count", -3}, {"storage_bytes", nullptr}, {"face_indexed_count", 4}};
  EXPECT_EQ(event_photo_count(event), 0);
  EXPECT_EQ(event_storage_bytes(event), 0);
  EXPECT_EQ(event_face_indexed_count(event), 4);
  EXPECT_EQ(event_bib_tagged_count(event), 0);
  // An image counts as face-indexed when it has persisted face ids, and as bib-indexed when it has
  // bib numbers or the flag is set.
  EXPECT_TRUE(_image_face_indexed({{"persisted_face_ids", {"a"}}}));
  EXPECT_FALSE(_image_face_indexed({{"face_indexed", false}}));
  EXPECT_TRUE(_image_bib_indexed({{"bib_numbers", {"12"}}}));
  EXPECT_TRUE(_image_bib_indexed({{"bib_indexed", true}}));
}

TEST(EventSortKey, DateElseCreationDay) {
  EXPECT_EQ(event_sort_key({{"event_date", "2024-05-01"}, {"created_at", "2024-06-01T00:00:00+00:00"}}),
            "2024-05-01");
  EXPECT_EQ(event_sort_key({{"event_date", ""}, {"created_at", "2024-06-01T00:00:00+00:00"}}),
            "2024-06-01");
  // An empty date falls back to the date part of the creation timestamp; with neither field the
  // key is empty.
  EXPECT_EQ(event_sort_key(Json::object()), "");
}

}  // namespace
}  // namespace orlune
