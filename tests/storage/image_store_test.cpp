// Asset operations of the local store: uploads, selfies, reads, streams, sizes, deletion.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "errors.h"
#include "storage/local_data_service.h"
#include "storage_test_support.h"

namespace orlune {
namespace {

namespace fs = std::filesystem;
using testing_support::read_text;
using testing_support::ScratchDir;
using testing_support::write_text;

// Each test gets a fresh scratch directory and a LocalDataService rooted there. dir is declared
// before store, so it is built first and its path exists when store is constructed.
class ImageStoreTest : public ::testing::Test {
 protected:
  ScratchDir dir;
  LocalDataService store{dir.path()};
  fs::path at(const std::string& relative) { return dir.path() / relative; }
};

// Pulls from the generator until it yields an empty optional and returns the chunks in order; an
// empty asset gives an empty vector.
std::vector<std::string> drain(ChunkGenerator next) {
  std::vector<std::string> chunks;
  while (auto chunk = next()) chunks.push_back(*chunk);
  return chunks;
}

TEST_F(ImageStoreTest, UploadsWriteNamedFilesAndAnswerTheirUrls) {
  const auto [url, photo_id] = store.upload_image("ev", "IMG_1.JPG", "orig", "image/jpeg");
  // 36 characters is the length of a hyphenated UUID string.
  EXPECT_EQ(photo_id.size(), 36u);
  // The extension keeps its case from the file name. The file lives under photos/ev, although the
  // URL leaves out the photos segment.
  EXPECT_EQ(url, "/local-data/ev/" + photo_id + ".JPG");
  EXPECT_EQ(read_text(at("photos/ev/" + photo_id + ".JPG")), "orig");

  // An explicit id replaces the generated one in both the URL and the file name.
  EXPECT_EQ(store.upload_image("ev", "a.png", "x", "image/png", std::string("img-1")).first,
            "/local-data/ev/img-1.png");
  // Photo thumbnails and index images get .jpg whatever the bytes are. Event cards are named by
  // event, photographer thumbnails by photographer id, and watermarks by event and orientation.
  EXPECT_EQ(store.upload_photo_thumbnail("ev", "img-1", "t"),
            "/local-data/photo-thumbnails/img-1.jpg");
  EXPECT_EQ(store.upload_photo_index_image("ev", "img-1", "i"),
            "/local-data/photo-index-images/img-1.jpg");
  EXPECT_EQ(store.upload_thumbnail("ev", "thumb.jpg", "card", "image/jpeg"),
            "/local-data/thumbnails/ev.jpg");
  EXPECT_EQ(store.upload_photographer_thumbnail("p1", "me.webp", "p", "image/webp"),
            "/local-data/photographer-thumbnails/p1.webp");
  EXPECT_EQ(store.upload_watermark("ev", "portrait", "w", "image/png"),
            "/local-data/watermarks/ev_portrait.png");
  // With no file name, the watermark extension follows the content type: image/png gives png and
  // image/jpeg gives jpg.
  EXPECT_EQ(store.upload_watermark("ev", "landscape", "w", "image/jpeg"),
            "/local-data/watermarks/ev_landscape.jpg");
  for (const char* file :
       {"photo-thumbnails/img-1.jpg", "photo-index-images/img-1.jpg", "thumbnails/ev.jpg",
        "photographer-thumbnails/p1.webp", "watermarks/ev_portrait.png"}) {
    EXPECT_TRUE(fs::is_regular_file(at(file))) << file;
  }
  // A second upload of the same name replaces the file whole; no temporary file stays.
  store.upload_photo_thumbnail("ev", "img-1", "t2");
  EXPECT_EQ(read_text(at("photo-thumbnails/img-1.jpg")), "t2");
  // Exactly one entry in the folder shows that the rewrite left no temporary file beside the
  // target.
  EXPECT_EQ(std::distance(fs::directory_iterator(at("photo-thumbnails")), fs::directory_iterator()),
            1);
}

TEST_F(ImageStoreTest, UploadExtensionFromFileName) {
  struct Case {
    const char* filename;
    const char* ext;
  };
  const Case cases[] = {
      {"photo.jpeg", "jpeg"},         {"archive.tar.gz", "gz"}, {"noext", "jpg"},
      {"trailing.", "jpg"},           {"x.jp/../../g", "jpg"},  {"x.jpg/../../.png", "png"},
      {"C:\\pics\\IMG_1.JPG", "JPG"}, {"dir.v2/photo", "jpg"},  {"odd.j%p g", "jpg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filename);
    // The content type is empty, so the extension comes from the file name alone.
    const auto [url, id] = store.upload_image("ev", c.filename, "x", "", std::string("id"));
    EXPECT_EQ(url, std::string("/local-data/ev/id.") + c.ext);
    // The file is written as photos/ev/id.<ext>, whatever path text the file name holds.
    EXPECT_TRUE(fs::is_regular_file(at(std::string("photos/ev/id.") + c.ext)));
  }
}

TEST_F(ImageStoreTest, SelfiesGetNewNamesAndAreFoundByLastComponent) {
  const std::string first = store.upload_user_selfie("u1", "one");
  const std::string second = store.upload_user_selfie("u1", "two");
  EXPECT_NE(first, second);
  // Selfie paths take the form user-selfies/u1_<name>.jpg, and two uploads for one user get
  // distinct names.
  EXPECT_EQ(first.rfind("user-selfies/u1_", 0), 0u);
  EXPECT_EQ(first.substr(first.size() - 4), ".jpg");
  EXPECT_EQ(store.read_user_selfie(first), "one");
  const std::string name = first.substr(first.rfind('/') + 1);
  // Reading uses only the text after the last slash, so any prefix, or none, finds the same file.
  EXPECT_EQ(store.read_user_selfie("some-container/" + name), "one");
  EXPECT_EQ(store.read_user_selfie(name), "one");

  // Deletion also goes by the last component alone, so a foreign prefix still removes the local
  // file.
  store.delete_user_selfie("elsewhere/" + name);
  EXPECT_FALSE(fs::exists(at("user-selfies/" + name)));
  // Deleting a selfie that is already gone does not throw.
  EXPECT_NO_THROW(store.delete_user_selfie(first));
  try {
    store.read_user_selfie(first);
    ADD_FAILURE() << "expected not-found";
  } catch (const NotFoundError& e) {
    // NotFoundError carries the exact path that was asked for, not the bare file name.
    EXPECT_EQ(e.subject(), first);
  }
  EXPECT_EQ(store.read_user_selfie(second), "two");
}

TEST_F(ImageStoreTest, ReadImageBytesRefusesForeignAndCardUrls) {
  const auto [url, id] = store.upload_image("ev", "a.jpg", "photo", "image/jpeg");
  EXPECT_EQ(store.read_image_bytes(url), "photo");
  const std::string watermark = store.upload_watermark("ev", "portrait", "wm", "image/png");
  // Watermarks count as readable images here, while event cards and photographer thumbnails do
  // not.
  EXPECT_EQ(store.read_image_bytes(watermark), "wm");

  struct Case {
    std::string url;
    std::string message;
  };
  // URLs without the leading /local-data/ prefix, a cloud URL and one missing the slash, get the
  // unsupported message. Local card and photographer-thumbnail URLs get the not-an-event-photo
  // message.
  const Case refused[] = {
      {"https://acct.blob.core.windows.net/photos/a.jpg",
       "Unsupported local image URL: https://acct.blob.core.windows.net/photos/a.jpg"},
      {"local-data/ev/a.jpg", "Unsupported local image URL: local-data/ev/a.jpg"},
      {"/local-data/thumbnails/ev.jpg", "Not an event photo URL: /local-data/thumbnails/ev.jpg"},
      {"/local-data/photographer-thumbnails/p.jpg",
       "Not an event photo URL: /local-data/photographer-thumbnails/p.jpg"},
  };
  for (const Case& c : refused) {
    try {
      store.read_image_bytes(c.url);
      ADD_FAILURE() << "expected refusal of " << c.url;
    } catch (const UnsupportedUrlError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  try {
    store.read_image_bytes("/local-data/ev/missing.jpg");
    ADD_FAILURE() << "expected not-found";
  } catch (const NotFoundError& e) {
    EXPECT_EQ(e.subject(), "/local-data/ev/missing.jpg");
  }
}

TEST_F(ImageStoreTest, ChunksStreamCardImagesAndSplitBySize) {
  const std::string card = store.upload_thumbnail("ev", "thumb.jpg", "card-bytes", "image/jpeg");
  // Unlike read_image_bytes, chunk streaming accepts an event card URL.
  EXPECT_EQ(drain(store.iter_image_chunks(card)), std::vector<std::string>{"card-bytes"});

  // At the default 1 MiB chunk size, 2621440 bytes split as 1048576 + 1048576 + 524288.
  const std::string big(2 * 1048576 + 524288, 'b');
  const std::string url = store.upload_image("ev", "big.jpg", big, "image/jpeg").first;
  const std::vector<std::string> chunks = drain(store.iter_image_chunks(url));
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0].size(), 1048576u);
  EXPECT_EQ(chunks[1].size(), 1048576u);
  EXPECT_EQ(chunks[2].size(), 524288u);
  EXPECT_EQ(chunks[0] + chunks[1] + chunks[2], big);
  // A chunk size of 1048576 * 5 / 2 = 2621440, exactly the file length, yields a single chunk.
  EXPECT_EQ(drain(store.iter_image_chunks(url, 1048576 * 5 / 2)).size(), 1u);

  const std::string empty = store.upload_image("ev", "empty.jpg", "", "image/jpeg").first;
  // An empty file yields no chunks at all, not one empty chunk.
  EXPECT_TRUE(drain(store.iter_image_chunks(empty)).empty());

  // Both errors are raised when the generator is created, before any chunk is pulled.
  EXPECT_THROW(store.iter_image_chunks("/local-data/ev/missing.jpg"), NotFoundError);
  EXPECT_THROW(store.iter_image_chunks("https://x/y.jpg"), UnsupportedUrlError);
}

TEST_F(ImageStoreTest, SizeIsZeroForAnythingUnmeasurable) {
  const std::string url = store.upload_image("ev", "a.jpg", "12345", "image/jpeg").first;
  EXPECT_EQ(store.get_image_size_bytes(url), 5);
  EXPECT_EQ(store.get_image_size_bytes(store.upload_thumbnail("ev", "t.jpg", "123", "")), 3);
  // An empty URL, a foreign URL, a missing file, a folder path and the bare prefix all measure 0
  // instead of throwing.
  for (const char* unmeasurable :
       {"", "https://x/y.jpg", "/local-data/ev/missing.jpg", "/local-data/ev", "/local-data/"}) {
    EXPECT_EQ(store.get_image_size_bytes(unmeasurable), 0) << unmeasurable;
  }
}

TEST_F(ImageStoreTest, DeletingAnOriginalTakesItsPhotoThumbnailButNotTheIndexImage) {
  const std::string url =
      store.upload_image("ev", "a.jpg", "o", "image/jpeg", std::string("img-1")).first;
  store.upload_photo_thumbnail("ev", "img-1", "t");
  store.upload_photo_index_image("ev", "img-1", "i");
  // Deleting the original also removes the photo thumbnail with the same id, but the index image
  // stays until it is deleted by its own URL.
  store.delete_local_asset(url);
  EXPECT_FALSE(fs::exists(at("photos/ev/img-1.jpg")));
  EXPECT_FALSE(fs::exists(at("photo-thumbnails/img-1.jpg")));
  EXPECT_TRUE(fs::exists(at("photo-index-images/img-1.jpg")));

  store.delete_local_asset("/local-data/photo-index-images/img-1.jpg");
  EXPECT_FALSE(fs::exists(at("photo-index-images/img-1.jpg")));

  const std::string card = store.upload_thumbnail("ev", "thumb.jpg", "c", "");
  const std::string person = store.upload_photographer_thumbnail("p", "p.png", "c", "");
  const std::string watermark = store.upload_watermark("ev", "portrait", "w", "image/png");
  // Cards, photographer thumbnails and watermarks can each be deleted; each size goes from
  // positive to 0.
  for (const std::string& asset : {card, person, watermark}) {
    EXPECT_GT(store.get_image_size_bytes(asset), 0) << asset;
    store.delete_local_asset(asset);
    EXPECT_EQ(store.get_image_size_bytes(asset), 0) << asset;
  }
  // Deleting an asset that is already gone, or a foreign URL, is a silent no-op.
  EXPECT_NO_THROW(store.delete_local_asset(url));  // already gone
  EXPECT_NO_THROW(store.delete_local_asset("https://x/y.jpg"));
}

TEST_F(ImageStoreTest, OffersTheLocalOperationsOnly) {
  for (ImageStoreOp op :
       {ImageStoreOp::upload_image, ImageStoreOp::upload_photo_thumbnail,
        ImageStoreOp::upload_photo_index_image, ImageStoreOp::upload_thumbnail,
        ImageStoreOp::upload_watermark, ImageStoreOp::upload_photographer_thumbnail,
        ImageStoreOp::upload_user_selfie, ImageStoreOp::read_user_selfie,
        ImageStoreOp::delete_user_selfie, ImageStoreOp::read_image_bytes,
        ImageStoreOp::iter_image_chunks, ImageStoreOp::get_image_size_bytes,
        ImageStoreOp::delete_local_asset}) {
    EXPECT_TRUE(store.offers(op)) << static_cast<int>(op);
  }
  // Blob deletion, download URLs and JSON blobs are not offered, and calling
  // create_download_sas_url directly throws UnsupportedOperationError.
  for (ImageStoreOp op : {ImageStoreOp::delete_blob_asset, ImageStoreOp::create_download_sas_url,
                          ImageStoreOp::json_blobs}) {
    EXPECT_FALSE(store.offers(op)) << static_cast<int>(op);
  }
  EXPECT_THROW(store.create_download_sas_url("/local-data/ev/a.jpg", "a.jpg"),
               UnsupportedOperationError);
  EXPECT_EQ(store.photos_dir(), dir.path() / "photos");
}

}  // namespace
}  // namespace orlune
