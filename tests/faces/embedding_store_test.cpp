/*
 * Exercises ChunkedFaceEmbeddingStore over a FileChunkBackend rooted in a temporary folder. Each
 * face list lives at embeddings/<id>/ as a manifest.json plus cNNNN.json chunk files, and the
 * tests inspect these files directly. Several stores built on the same folder stand in for a
 * restarted process, so assertions see only what reached disk. The cases cover chunk rollover and
 * removal, chunk numbering, migration of a legacy single-object file, corrupt input, id
 * validation, and saves from several threads.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "face_test_support.h"
#include "recognition/embedding_store.h"
#include "recognition/face_errors.h"
#include "recognition/file_chunk_backend.h"
#include "util/json.h"

namespace orlune {
namespace {

namespace fs = std::filesystem;
using testing_support::read_text;
using testing_support::TempDir;
using testing_support::unit_vector;

class EmbeddingStoreTest : public ::testing::Test {
 protected:
  // Each call builds a new store over the same folder, so it starts with no state held in memory.
  std::unique_ptr<ChunkedFaceEmbeddingStore> make_store(long long chunk_size = 500) {
    return std::make_unique<ChunkedFaceEmbeddingStore>(std::make_unique<FileChunkBackend>(dir.path()), chunk_size);
  }
  fs::path list_dir(const std::string& id) const { return dir.path() / "embeddings" / id; }
  Json manifest(const std::string& id) const { return Json::parse(read_text(list_dir(id) / "manifest.json")); }
  EmbeddingEntries faces(int first, int count) const {
    EmbeddingEntries items;
    // faces(10, 2) yields ids f10 and f11 with unit_vector(10) and unit_vector(11).
    for (int i = first; i < first + count; ++i) items.emplace_back("f" + std::to_string(i), unit_vector(i));
    return items;
  }
  std::vector<std::string> ids_of(const EmbeddingEntries& entries) const {
    std::vector<std::string> ids;
    for (const auto& e : entries) ids.push_back(e.first);
    return ids;
  }
  TempDir dir;
};

TEST_F(EmbeddingStoreTest, NewFaceListIsEmptyAndWritesOnlyItsFolder) {
  auto store = make_store();
  // Reading an unknown list creates its folder but writes no file into it.
  EXPECT_TRUE(store->get_all("ev").empty());
  EXPECT_TRUE(fs::is_directory(list_dir("ev")));
  EXPECT_TRUE(fs::is_empty(list_dir("ev")));
}

TEST_F(EmbeddingStoreTest, FirstSaveWritesChunkThenManifestInTheStoredLayout) {
  auto store = make_store();
  store->save("ev", "a", std::vector<float>{0.1f, 0.5f});
  EXPECT_EQ(read_text(list_dir("ev") / "manifest.json"),
            R"({"version": 2, "chunk_size": 500, "chunks": ["c0000"], "active_chunk": "c0000"})");
  // 0.1f is written as the exact double it widens to, while 0.5 is exact in both float and double.
  EXPECT_EQ(read_text(list_dir("ev") / "c0000.json"), R"({"a": [0.10000000149011612, 0.5]})");
  // A second store (a restarted process) reads the same faces back.
  auto reread = make_store()->get_all("ev");
  ASSERT_EQ(reread.size(), 1u);
  EXPECT_EQ(reread[0].second, (std::vector<float>{0.1f, 0.5f}));
}

TEST_F(EmbeddingStoreTest, ChunkSizeSettingIsClamped) {
  // Zero selects the default of 500. Anything below 10, negatives included, is raised to 10, and
  // larger values pass through unchanged.
  EXPECT_EQ(effective_chunk_size(0), 500);
  EXPECT_EQ(effective_chunk_size(3), 10);
  EXPECT_EQ(effective_chunk_size(-4), 10);
  EXPECT_EQ(effective_chunk_size(25), 25);
}

TEST_F(EmbeddingStoreTest, FullChunkOpensTheNextAndOnlyTheOpenChunkIsRewritten) {
  auto store = make_store(10);
  // Ten single-face saves exactly fill c0000 at a chunk size of 10.
  for (auto& face : faces(0, 10)) store->save_many_sync("ev", {face});
  auto first_chunk_time = fs::last_write_time(list_dir("ev") / "c0000.json");
  // Backdating the file by an hour lets an unchanged timestamp prove the file was not rewritten,
  // even on a filesystem with a coarse clock.
  fs::last_write_time(list_dir("ev") / "c0000.json", first_chunk_time - std::chrono::hours(1));
  auto before = fs::last_write_time(list_dir("ev") / "c0000.json");
  // The eleventh face does not fit in c0000, so c0001 opens and becomes the active chunk.
  store->save_many_sync("ev", faces(10, 1));
  EXPECT_EQ(fs::last_write_time(list_dir("ev") / "c0000.json"), before);
  EXPECT_EQ(manifest("ev")["chunks"], Json::parse(R"(["c0000", "c0001"])"));
  EXPECT_EQ(manifest("ev")["active_chunk"], "c0001");
  EXPECT_EQ(Json::parse(read_text(list_dir("ev") / "c0000.json")).size(), 10u);
  EXPECT_EQ(Json::parse(read_text(list_dir("ev") / "c0001.json")).size(), 1u);
}

TEST_F(EmbeddingStoreTest, ResavingAFaceMovesItToTheOpenChunkButKeepsItsPlace) {
  auto store = make_store(10);
  store->save_many_sync("ev", faces(0, 12));  // c0000 full, c0001 open
  // f3 is rewritten into the open chunk c0001, yet get_all still returns it at index 3.
  store->save("ev", "f3", unit_vector(99));
  auto all = store->get_all("ev");
  EXPECT_EQ(all[3].first, "f3");
  EXPECT_EQ(all[3].second, unit_vector(99));
  EXPECT_FALSE(Json::parse(read_text(list_dir("ev") / "c0000.json")).contains("f3"));
  EXPECT_TRUE(Json::parse(read_text(list_dir("ev") / "c0001.json")).contains("f3"));
  // Deleted and saved again: it goes to the end.
  store->delete_faces("ev", {"f1"});
  store->save("ev", "f1", unit_vector(1));
  EXPECT_EQ(store->get_all("ev").back().first, "f1");
}

TEST_F(EmbeddingStoreTest, EmptyChunksDisappearAndChunkNumbersNeverCollide) {
  auto store = make_store(10);
  // Thirty faces at a chunk size of 10 make three full chunks, holding f0 to f9, f10 to f19 and
  // f20 to f29.
  store->save_many_sync("ev", faces(0, 30));  // c0000, c0001, c0002
  store->delete_faces("ev", ids_of(faces(10, 10)));  // empties c0001
  // A chunk emptied by deletion loses both its file and its manifest entry.
  EXPECT_FALSE(fs::exists(list_dir("ev") / "c0001.json"));
  EXPECT_EQ(manifest("ev")["chunks"], Json::parse(R"(["c0000", "c0002"])"));
  store->delete_faces("ev", ids_of(faces(20, 10)));  // empties the active c0002
  // When the active chunk is emptied, active falls back to the remaining chunk c0000, even though
  // it is full.
  EXPECT_EQ(manifest("ev")["active_chunk"], "c0000");
  store->save_many_sync("ev", faces(40, 1));  // c0000 is full: a new chunk
  // c0000 is full, so a new chunk is needed. Its name is one above the largest remaining number,
  // which here gives c0001 again.
  EXPECT_EQ(manifest("ev")["chunks"], Json::parse(R"(["c0000", "c0001"])"));
  store->delete_faces("ev", ids_of(store->get_all("ev")));
  // Deleting every face leaves an empty chunk list and a null active chunk, and numbering then
  // restarts at c0000.
  EXPECT_EQ(manifest("ev")["chunks"], Json::array());
  EXPECT_TRUE(manifest("ev")["active_chunk"].is_null());
  store->save_many_sync("ev", faces(50, 1));
  EXPECT_EQ(manifest("ev")["active_chunk"], "c0000");
}

TEST_F(EmbeddingStoreTest, NextChunkAfterAGapIsAboveTheLargest) {
  auto store = make_store(10);
  store->save_many_sync("ev", faces(0, 30));
  // Deleting f10 to f19 leaves c0000 and c0002, both full.
  store->delete_faces("ev", ids_of(faces(10, 10)));  // c0000 and c0002 remain; c0002 is full
  store->save_many_sync("ev", faces(40, 1));
  // The new chunk number is one above the largest existing one, c0002, rather than filling the gap
  // at c0001.
  EXPECT_EQ(manifest("ev")["active_chunk"], "c0003");
}

TEST_F(EmbeddingStoreTest, LegacyObjectMigratesToChunksAndIsDeleted) {
  {
    auto backend = FileChunkBackend(dir.path());
    std::vector<std::pair<std::string, std::span<const float>>> legacy;
    auto items = faces(0, 25);
    for (auto& [id, v] : items) legacy.emplace_back(id, v);
    // The enclosing block closes the stream, so the legacy file is flushed before the store reads
    // it.
    std::ofstream(dir.path() / "embeddings" / "ev.json") << dump_embedding_object(legacy);
  }
  auto store = make_store(10);
  // Twenty-five legacy faces at a chunk size of 10 split into c0000 (10), c0001 (10) and c0002
  // (5), with c0002 left active.
  auto all = store->get_all("ev");
  ASSERT_EQ(all.size(), 25u);
  EXPECT_EQ(all[24].first, "f24");
  EXPECT_EQ(manifest("ev")["chunks"], Json::parse(R"(["c0000", "c0001", "c0002"])"));
  EXPECT_EQ(manifest("ev")["active_chunk"], "c0002");
  EXPECT_EQ(Json::parse(read_text(list_dir("ev") / "c0002.json")).size(), 5u);
  EXPECT_FALSE(fs::exists(dir.path() / "embeddings" / "ev.json"));
}

TEST_F(EmbeddingStoreTest, EmptyLegacyObjectIsLeftAloneAndVersionOneManifestIsIgnored) {
  fs::create_directories(dir.path() / "embeddings");
  // An empty legacy object is neither migrated nor deleted.
  std::ofstream(dir.path() / "embeddings" / "empty.json") << "{}";
  EXPECT_TRUE(make_store()->get_all("empty").empty());
  EXPECT_TRUE(fs::exists(dir.path() / "embeddings" / "empty.json"));

  fs::create_directories(list_dir("old"));
  // A version-1 manifest is ignored, so old.json is migrated instead and the manifest is rewritten
  // as version 2.
  std::ofstream(list_dir("old") / "manifest.json") << R"({"version": 1, "chunks": ["c0000"]})";
  std::ofstream(dir.path() / "embeddings" / "old.json") << R"({"x": [1.0, 0.0]})";
  auto all = make_store()->get_all("old");
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(manifest("old")["version"], 2);
}

TEST_F(EmbeddingStoreTest, MissingChunkLoadsEmptyAndBrokenJsonFailsWithoutInstalling) {
  fs::create_directories(list_dir("ev"));
  std::ofstream(list_dir("ev") / "manifest.json")
      << R"({"version": 2, "chunk_size": 10, "chunks": ["c0000", "c0001"], "active_chunk": "c0001", "extra": 1})";
  std::ofstream(list_dir("ev") / "c0000.json") << R"({"a": [1.0, 0.0]})";
  auto store = make_store();
  EXPECT_EQ(store->get_all("ev").size(), 1u);
  store->save("ev", "b", std::vector<float>{0.0f, 1.0f});
  // The manifest's own keys survive, in their order.
  EXPECT_EQ(manifest("ev")["extra"], 1);
  // The new face lands in the active chunk c0001, which now exists with one entry.
  EXPECT_EQ(Json::parse(read_text(list_dir("ev") / "c0001.json")).size(), 1u);

  fs::create_directories(list_dir("bad"));
  std::ofstream(list_dir("bad") / "manifest.json") << "not json";
  // A manifest that is not JSON throws CorruptFaceDataError instead of being treated as an empty
  // list.
  EXPECT_THROW(store->get_all("bad"), CorruptFaceDataError);
  // The default open mode truncates the file, so the broken text is replaced entirely.
  std::ofstream(list_dir("bad") / "manifest.json") << R"({"version": 2, "chunks": ["c0000"]})";
  std::ofstream(list_dir("bad") / "c0000.json") << R"({"a": [1.0, 0.0]})";
  EXPECT_EQ(store->get_all("bad").size(), 1u);  // the failed load installed nothing
}

TEST_F(EmbeddingStoreTest, ChunksFoundByListingAreNeverOverwritten) {
  fs::create_directories(list_dir("ev"));
  std::ofstream(list_dir("ev") / "manifest.json") << R"({"version": 2, "chunk_size": 10, "chunks": []})";
  std::ofstream(list_dir("ev") / "c0000.json") << R"({"a": [1.0, 0.0]})";
  auto store = make_store();
  // The manifest lists no chunks, but c0000.json already exists on disk. The new face is added to
  // that file instead of overwriting it.
  store->save_many_sync("ev", {{"b", {0.0f, 1.0f}}});
  EXPECT_EQ(Json::parse(read_text(list_dir("ev") / "c0000.json")).size(), 2u);
  EXPECT_EQ(manifest("ev")["chunks"], Json::parse(R"(["c0000"])"));
}

TEST_F(EmbeddingStoreTest, ClearRemovesTheFolderAndTheLegacyObject) {
  auto store = make_store();
  store->save_many_sync("ev", faces(0, 3));
  // A legacy object written next to the folder must be removed by clear as well.
  std::ofstream(dir.path() / "embeddings" / "ev.json") << "{}";
  store->clear("ev");
  EXPECT_FALSE(fs::exists(list_dir("ev")));
  EXPECT_FALSE(fs::exists(dir.path() / "embeddings" / "ev.json"));
  EXPECT_TRUE(store->get_all("ev").empty());
}

TEST_F(EmbeddingStoreTest, BadVectorsAndUnsafeIdsChangeNothing) {
  auto store = make_store();
  store->save_many_sync("ev", {{"a", {1.0f, 0.0f}}});
  // The batch mixes 2-dimensional and 3-dimensional vectors and is rejected as a whole, so b is
  // not saved either.
  EXPECT_THROW(store->save_many_sync("ev", {{"b", {0.0f, 1.0f}}, {"c", {1.0f, 0.0f, 0.0f}}}), InvalidEmbeddingError);
  // A NaN component is also rejected.
  EXPECT_THROW(store->save_many_sync("ev", {{"b", {NAN, 1.0f}}}), InvalidEmbeddingError);
  EXPECT_EQ(store->get_all("ev").size(), 1u);
  // Ids containing ".." or "/" are refused by both save and clear, and no folder is created
  // outside embeddings/.
  for (const char* bad : {"../escape", "..", "a/b"}) {
    EXPECT_THROW(store->save_many_sync(bad, {{"x", {1.0f}}}), InvalidFaceListIdError) << bad;
    EXPECT_THROW(store->clear(bad), InvalidFaceListIdError) << bad;
  }
  EXPECT_FALSE(fs::exists(dir.path() / "escape"));
  EXPECT_FALSE(fs::exists(dir.path() / "embeddings" / "escape"));
}

TEST_F(EmbeddingStoreTest, SavesFromSeveralThreadsAreSerialised) {
  auto store = make_store(10);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // Ids t*1000 + i*2 never overlap across threads: 4 threads × 25 calls × 2 faces gives 200
      // distinct faces.
      for (int i = 0; i < 25; ++i) store->save_many_sync("ev", faces(t * 1000 + i * 2, 2));
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(store->get_all("ev").size(), 200u);
  auto reread = make_store(10);
  // The store reopened from disk must also see all 200 faces, so none were lost between concurrent
  // writes.
  EXPECT_EQ(reread->get_all("ev").size(), 200u);
  auto chunks = manifest("ev")["chunks"];
  // 200 faces at a chunk size of 10 give exactly 20 chunks. The loop below checks that none is
  // half full.
  EXPECT_EQ(chunks.size(), 20u);
  for (const auto& chunk : chunks) {
    EXPECT_EQ(Json::parse(read_text(list_dir("ev") / (chunk.get<std::string>() + ".json"))).size(), 10u);
  }
}

TEST_F(EmbeddingStoreTest, EmptyListsTouchNothing) {
  auto store = make_store();
  store->save_many("ev", {});
  store->delete_faces("ev", {});
  // Unlike get_all, empty save and delete calls do not even create the list's folder.
  EXPECT_FALSE(fs::exists(list_dir("ev")));
}

}  // namespace
}  // namespace orlune
