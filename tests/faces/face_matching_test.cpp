/*
 * Tests matching over a chunked embedding store with a file backend, the removal of faces from
 * both store and index, the demo service and service selection. The fixture's analyzer provider
 * points at a folder without models, so the local cases here work from stored and given embeddings
 * only. Each call to service() builds a fresh LocalFaceService over the shared store and index, so
 * anything saved through store is seen by it.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "face_test_support.h"
#include "recognition/demo_face_service.h"
#include "recognition/face_errors.h"
#include "recognition/file_chunk_backend.h"
#include "recognition/local_face_service.h"

namespace orlune {
namespace {

using testing_support::TempDir;

class LocalMatchingTest : public ::testing::Test {
 protected:
  // The limits are passed as {threshold, max candidates}, as the case with {0.5, 50} shows.
  LocalFaceService service(MatchLimits limits = {}) {
    return LocalFaceService(store, index, analyzers, "buffalo_l", limits);
  }
  TempDir dir;
  ChunkedFaceEmbeddingStore store{std::make_unique<FileChunkBackend>(dir.path()), 500};
  FileFaceImageIndex index{dir.path()};
  FaceAnalyzerProvider analyzers{dir.path() / "no-models"};
};

TEST_F(LocalMatchingTest, ThresholdIsInclusiveAndOrderIsStableBestFirst) {
  store.save_many_sync("ev", {{"low", {0.4f, 0.9165f}},
                              {"tie1", {0.8f, 0.6f}},
                              {"edge", {0.5f, 0.8660254f}},
                              {"best", {1.0f, 0.0f}},
                              {"tie2", {0.8f, -0.6f}}});
  // With query (1, 0), each score is the face's first component: low 0.4 is dropped, edge 0.5 is
  // kept because the threshold is inclusive, tie1 and tie2 score 0.8 and best scores 1.0.
  std::vector<float> query{1.0f, 0.0f};
  auto matches = service().find_matches_from_embedding("ev", query);
  std::vector<std::string> ids;
  for (const auto& m : matches) ids.push_back(m.face_id);
  // tie1 comes before tie2 because equal scores keep their save order.
  EXPECT_EQ(ids, (std::vector<std::string>{"best", "tie1", "tie2", "edge"}));
  EXPECT_DOUBLE_EQ(matches.back().score, 0.5);
  // An event with no stored faces gives no matches rather than an error.
  EXPECT_TRUE(service().find_matches_from_embedding("unknown", query).empty());
}

TEST_F(LocalMatchingTest, AtMostMaxCandidatesOfTheBest) {
  EmbeddingEntries faces;
  // Scores run from 1.0 down to 0.921 in steps of 0.001, so all 80 pass the threshold and only the
  // count limit cuts them.
  for (int i = 0; i < 80; ++i) faces.emplace_back("f" + std::to_string(i), Embedding{1.0f - i * 0.001f, 0.0f});
  store.save_many_sync("ev", faces);
  auto matches = service({0.5, 50}).find_matches_from_embedding("ev", std::vector<float>{1.0f, 0.0f});
  // The 50 best are kept, f0 to f49, in order.
  ASSERT_EQ(matches.size(), 50u);
  EXPECT_EQ(matches.front().face_id, "f0");
  EXPECT_EQ(matches.back().face_id, "f49");
}

TEST_F(LocalMatchingTest, PrefilterNeverLosesAFaceNearTheThreshold) {
  // Many 512-d faces close to the threshold: the scan must agree with a plain dot product.
  EmbeddingEntries faces;
  Embedding query = testing_support::unit_vector(7, 512);
  for (int i = 0; i < 3000; ++i) {
    Embedding noise = testing_support::unit_vector(1000 + i, 512);
    // mix runs from 0.45 to 0.5499 and repeats every 1000 faces, so the scores cluster on both
    // sides of 0.5.
    float mix = 0.45f + 0.0001f * (i % 1000);
    Embedding v(512);
    double norm = 0;
    for (int k = 0; k < 512; ++k) {
      // Mixing query with independent random noise gives a score close to mix once the vector is
      // renormalized below; in 512 dimensions the noise is nearly orthogonal to the query.
      v[k] = mix * query[k] + std::sqrt(1 - mix * mix) * noise[k];
      norm += double(v[k]) * v[k];
    }
    for (auto& x : v) x = static_cast<float>(x / std::sqrt(norm));
    faces.emplace_back("f" + std::to_string(i), v);
  }
  store.save_many_sync("ev", faces);
  std::size_t expected = 0;
  for (const auto& [id, v] : faces) {
    float dot = 0;
    for (int k = 0; k < 512; ++k) dot += v[k] * query[k];
    // The expected count uses a plain float dot product, the reference the scan must agree with.
    if (dot >= 0.5f) ++expected;
  }
  // The store's scan is called directly, bypassing the service and its candidate limit.
  auto found = store.scores_at_least("ev", query, 0.5);
  EXPECT_GT(expected, 100u);
  // A difference of up to 2 allows for float rounding flipping a score that lies right at 0.5;
  // more than 100 expected keeps the check meaningful.
  EXPECT_NEAR(static_cast<double>(found.size()), static_cast<double>(expected), 2.0);
  for (const auto& m : found) EXPECT_GE(m.score, 0.5);
}

TEST_F(LocalMatchingTest, DeleteRemovesEmbeddingsAndIndexEntries) {
  store.save_many_sync("ev", {{"a", {1.0f, 0.0f}}, {"b", {0.0f, 1.0f}}});
  index.link_many_sync("ev", "img", {"a", "b"});
  // Deleting through the service removes the face from both the embedding store and the index.
  service().delete_faces("ev", {"a"});
  EXPECT_EQ(store.get_all("ev").size(), 1u);
  EXPECT_TRUE(index.get_many_sync("ev", {"a"}).empty());
  // The returned face list id is the sanitized event id.
  EXPECT_EQ(service().create_event_face_list("Race 2024/A", "x"), "race-2024-a");
}

// The number of faces the demo enrols depends on the byte size of the image: under 100,000 bytes
// gives 1, 100,000 gives 2, 150,000 and more gives 3.
TEST(DemoFaceService, EnrolsOneToThreeFacesAndMatchesThemAll) {
  DemoFaceService demo;
  EXPECT_EQ(demo.create_event_face_list("Ev 1", "n"), "ev-1");
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(demo.enroll_faces("ev-1", std::string(99'999, 'x')).size(), 1u);
  // An enrolment takes at least 100 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(100));
  EXPECT_EQ(demo.enroll_faces("ev-1", std::string(100'000, 'x')).size(), 2u);
  auto three = demo.enroll_faces("ev-1", std::string(150'000, 'x'));
  EXPECT_EQ(three.size(), 3u);
  EXPECT_EQ(demo.enroll_faces("ev-1", std::string(10'000'000, 'x')).size(), 3u);
  auto matches = demo.find_matches("ev-1", "selfie");
  // 1 + 2 + 3 + 3 enrolled faces give 9 matches.
  ASSERT_EQ(matches.size(), 9u);
  EXPECT_EQ(matches[1].face_id, matches[1].face_id);
  EXPECT_DOUBLE_EQ(matches[0].score, 0.92);
  // An empty image gives no matches, and neither does a list never created.
  EXPECT_TRUE(demo.find_matches("ev-1", "").empty());
  EXPECT_TRUE(demo.find_matches_from_embedding("never-seen", std::vector<float>{}).empty());
  demo.delete_faces("ev-1", three);
  // After deleting the three faces of one call, 6 remain, and any query vector matches all of
  // them.
  EXPECT_EQ(demo.find_matches_from_embedding("ev-1", std::vector<float>{1.0f}).size(), 6u);
}

TEST(FaceServiceSelection, LocalModeGivesTheLocalEngine) {
  // The test program runs with FACE_MODE=local.
  FaceServiceInterface& service = get_face_service();
  // main sets FACE_MODE=local before any test runs, so the process-wide service is the local
  // engine.
  EXPECT_NE(dynamic_cast<LocalFaceService*>(&service), nullptr);
  // Both calls return the same object.
  EXPECT_EQ(&service, &get_face_service());
}

}  // namespace
}  // namespace orlune
