/*
 * Checks how store selection and the asset router choose a store and an operation. In local mode
 * one LocalDataService fills both the data role and the image role. A cloud mode whose store
 * cannot be built throws StoreUnavailableError on every access. The router runs against a real
 * LocalDataService in a scratch directory and against ReadOnlyStore, which only reads whole
 * assets. This shows which URLs it deletes, which derivative it reads for indexing, how it chunks
 * and measures assets through reads alone, and the exact message for each upload the store lacks.
 */
#include <gtest/gtest.h>

#include "storage/asset_routing.h"
#include "storage/local_data_service.h"
#include "storage/store_selection.h"
#include "storage_test_support.h"

namespace orlune {
namespace {
using testing_support::ScratchDir;

// A store that can only read whole assets: everything else is missing.
class ReadOnlyStore : public ImageStore {
 public:
  std::map<std::string, std::string> assets;
  bool offers(ImageStoreOp op) const override { return op == ImageStoreOp::read_image_bytes; }
  std::string read_image_bytes(const std::string& url) override {
    auto it = assets.find(url);
    if (it == assets.end()) throw NotFoundError(url);
    return it->second;
  }
};

TEST(StoreSelection, LocalModeUsesOneStoreForBothRoles) {
  ScratchDir dir;
  const Settings settings = Settings::from_sources({{"LOCAL_DATA_DIR", dir.path().string()}}, std::nullopt);
  StoreSelection stores(settings);
  // The data store is cast back to LocalDataService so that its address can be compared with the
  // local store's as plain pointers.
  EXPECT_EQ(static_cast<void*>(&stores.local_store()),
            static_cast<void*>(dynamic_cast<LocalDataService*>(&stores.data_store())));
  // dynamic_cast to void* gives the address of the most-derived object, so the data role and the
  // image role compare equal although they are different base types.
  EXPECT_EQ(dynamic_cast<void*>(&stores.data_store()), dynamic_cast<void*>(&stores.image_store()));

  // The padded, mixed-case mode is given with no connection settings, and both accesses are
  // expected to throw StoreUnavailableError.
  const Settings azure = Settings::from_sources({{"DATA_MODE", " Azure "}}, std::nullopt);
  StoreSelection cloud(azure);
  EXPECT_THROW(cloud.data_store(), StoreUnavailableError);
  // The second call throws again rather than returning a half-built store: the failure is not
  // remembered, and construction is attempted anew.
  EXPECT_THROW(cloud.data_store(), StoreUnavailableError) << "a failed construction is tried again";
}

TEST(AssetRouting, DeletionFollowsTheUrlKind) {
  ScratchDir dir;
  LocalDataService store(dir.path());
  const Settings settings;
  AssetRouter router(store, settings);
  const auto [url, id] = store.upload_image("ev", "a.jpg", "photo", "image/jpeg");
  // No URL, an empty URL and a blob URL are each expected to be silent no-ops against the local
  // store; the read that follows shows the local asset survived all three.
  router.delete_stored_asset(std::nullopt);
  router.delete_stored_asset("");
  router.delete_stored_asset("https://account.blob.core.windows.net/event-photos/ev/x.jpg");
  EXPECT_EQ(router.read_stored_image_bytes(url), "photo");
  router.delete_stored_asset(url);
  EXPECT_THROW(router.read_stored_image_bytes(url), NotFoundError);
  // The local store offers no download URL, so the router answers nullopt instead of throwing.
  EXPECT_EQ(router.create_stored_download_sas_url(url, "a.jpg"), std::nullopt);
  // A deleted URL, like an absent one, measures 0 rather than raising an error.
  EXPECT_EQ(router.get_stored_asset_size_bytes(url), 0);
  EXPECT_EQ(router.get_stored_asset_size_bytes(std::nullopt), 0);
}

TEST(AssetRouting, IndexingReadsTheBestAvailableDerivative) {
  ScratchDir dir;
  LocalDataService store(dir.path());
  const auto [blob_url, id] = store.upload_image("ev", "a.jpg", "original", "image/jpeg");
  const std::string thumbnail_url = store.upload_photo_thumbnail("ev", id, "thumbnail");
  // The index URL names a file that was never written, so the router must skip it and fall back to
  // the thumbnail.
  const Json record = {{"blob_url", blob_url},
                       {"thumbnail_url", thumbnail_url},
                       {"index_image_url", "/local-data/photo-index-images/missing.jpg"}};
  const Settings use_derived;
  EXPECT_EQ(AssetRouter(store, use_derived).read_image_for_indexing(record), "thumbnail");
  // With INDEX_USE_STORED_DERIVATIVE off, the router reads blob_url even though a thumbnail
  // exists.
  const Settings originals = Settings::from_sources({{"INDEX_USE_STORED_DERIVATIVE", "false"}}, std::nullopt);
  EXPECT_EQ(AssetRouter(store, originals).read_image_for_indexing(record), "original");
  const std::string index_url = store.upload_photo_index_image("ev", id, "index");
  Json with_index = record;
  with_index["index_image_url"] = index_url;
  // Once the index image exists, it wins over the thumbnail.
  EXPECT_EQ(AssetRouter(store, use_derived).read_image_for_indexing(with_index), "index");
}

TEST(AssetRouting, StoresWithoutOperationsFallBackOrSayWhatIsMissing) {
  ReadOnlyStore store;
  // 2 * 1048576 + 524288 = 2621440 bytes, which is two and a half 1 MiB chunks.
  store.assets["big"] = std::string(2 * 1048576 + 524288, 'x');
  const Settings settings;
  AssetRouter router(store, settings);
  ChunkGenerator chunks = router.iter_stored_image_chunks("big");
  std::vector<std::size_t> sizes;
  while (auto chunk = chunks()) sizes.push_back(chunk->size());
  // With no chunk operation offered, the router splits one whole read into 1 MiB pieces: 1048576,
  // 1048576, then the 524288 remainder.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{1048576, 1048576, 524288}));
  EXPECT_EQ(router.get_stored_asset_size_bytes("big"), 2 * 1048576 + 524288);
  // The size comes from reading the whole asset, and the NotFoundError from an unknown URL turns
  // into 0.
  EXPECT_EQ(router.get_stored_asset_size_bytes("missing"), 0);
  router.delete_stored_asset("/local-data/ev/a.jpg");  // nothing can delete: no error

  const std::pair<std::function<void()>, const char*> uploads[] = {
      {[&] { router.upload_thumbnail("e", "t.jpg", "x", "image/jpeg"); },
       "Thumbnail upload is not supported by the configured image store"},
      {[&] { router.upload_watermark("e", "portrait", "x", "image/png"); },
       "Watermark upload is not supported by the configured image store"},
      {[&] { router.upload_photographer_thumbnail("p", "t.jpg", "x", "image/jpeg"); },
       "Photographer thumbnail upload is not supported by the configured image store"},
      {[&] { router.upload_photo_thumbnail("e", "i", "x"); },
       "Photo thumbnail upload is not supported by the configured image store"},
      {[&] { router.upload_photo_index_image("e", "i", "x"); },
       "Photo index image upload is not supported by the configured image store"},
  };
  // Each upload must throw UnsupportedOperationError with exactly its own message; reaching
  // ADD_FAILURE means the call returned normally.
  for (const auto& [call, message] : uploads) {
    try {
      call();
      ADD_FAILURE() << message;
    } catch (const UnsupportedOperationError& error) {
      EXPECT_STREQ(error.what(), message);
    }
  }
}

}  // namespace
}  // namespace orlune
