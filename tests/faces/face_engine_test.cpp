/*
 * Tests the face pipeline from model-pack loading to matching. It covers error messages for
 * missing, broken or escaping packs, image byte decoding, embedding normalisation, and the
 * five-point similarity transform. RealModelTest skips itself unless the buffalo_l pack is
 * installed, and most of its cases also need the shared photo folder. With both present, it enrols
 * and searches real photos through LocalFaceService backed by an embedding store and an image
 * index in a temporary folder.
 */
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <cmath>
#include <fstream>
#include <thread>

#include "face_test_support.h"
#include "recognition/embedding_store.h"
#include "recognition/face_alignment.h"
#include "recognition/face_errors.h"
#include "recognition/file_chunk_backend.h"
#include "recognition/local_face_engine.h"
#include "recognition/local_face_service.h"

namespace orlune {
namespace {

namespace fs = std::filesystem;
using testing_support::read_bytes;
using testing_support::TempDir;

// Returns the encoded bytes as a string so they can feed the byte-based APIs. PNG is the default
// because it is lossless.
std::string encode(const cv::Mat& image, const char* ext = ".png") {
  std::vector<unsigned char> bytes;
  cv::imencode(ext, image, bytes);
  return std::string(bytes.begin(), bytes.end());
}

TEST(ModelPack, MissingOrBrokenPackNamesTheFolderAndTheSetupCommand) {
  TempDir dir;
  try {
    // The empty temporary folder has no buffalo_l pack. The message must give the full missing
    // path and point to the setup script.
    load_model_pack("buffalo_l", dir.path());
    FAIL() << "expected ModelPackError";
  } catch (const ModelPackError& error) {
    std::string message = error.what();
    EXPECT_NE(message.find((dir.path() / "buffalo_l").string()), std::string::npos) << message;
    EXPECT_NE(message.find("scripts/setup"), std::string::npos) << message;
  }
  fs::create_directories(dir.path() / "broken");
  // The recognizer entry has no file and d.onnx does not exist yet, so loading must fail.
  std::ofstream(dir.path() / "broken" / "manifest.json") << "{\"detector\": {\"file\": \"d.onnx\"}, \"recognizer\": {}}";
  EXPECT_THROW(load_model_pack("broken", dir.path()), ModelPackError);
  std::ofstream(dir.path() / "broken" / "d.onnx") << "not a model";
  std::ofstream(dir.path() / "broken" / "manifest.json")
      << R"({"detector": {"file": "d.onnx"}, "recognizer": {"file": "d.onnx"}})";
  // Both entries now name a file that exists. The pack loads, and the failure surfaces only when
  // FaceAnalyzer builds from the invalid model.
  ModelPack pack = load_model_pack("broken", dir.path());
  EXPECT_THROW(FaceAnalyzer analyzer(pack), ModelPackError);
  // A name that climbs out of the root is refused even though the folder it reaches exists.
  EXPECT_THROW(load_model_pack("../broken", dir.path()), ModelPackError);
}

TEST(BytesToBgr, EmptyAndUnreadableBytesFailWithTheirMessages) {
  try {
    _bytes_to_bgr("");
    FAIL();
  } catch (const FaceEngineError& error) {
    EXPECT_STREQ(error.what(), "Unable to decode image bytes: empty input");
  }
  try {
    _bytes_to_bgr("definitely not an image");
    FAIL();
  } catch (const FaceEngineError& error) {
    EXPECT_STREQ(error.what(), "Unable to decode image bytes");
  }
  // A 3-row by 5-column, 3-channel image round-trips through PNG with its width and channel count
  // intact.
  cv::Mat decoded = _bytes_to_bgr(encode(cv::Mat(3, 5, CV_8UC3, cv::Scalar(1, 2, 3))));
  EXPECT_EQ(decoded.cols, 5);
  EXPECT_EQ(decoded.channels(), 3);
}

TEST(EmbeddingFromFace, PrefersNormalisedAndNormalisesAgain) {
  DetectedFace face;
  face.embedding = {3.0f, 4.0f};
  // {3, 4} has length 5, so it normalises to {0.6, 0.8}.
  EXPECT_EQ(_embedding_from_face(face), (Embedding{0.6f, 0.8f}));
  face.normed_embedding = {0.0f, 2.0f};
  // normed_embedding is preferred when set, and it is normalised again: {0, 2} becomes {0, 1}.
  EXPECT_EQ(_embedding_from_face(face), (Embedding{0.0f, 1.0f}));
  EXPECT_THROW(_embedding_from_face(DetectedFace{}), FaceEngineError);
}

TEST(FaceAlignment, SimilarityTransformRecoversRotationScaleAndShift) {
  FivePoints from{{{10, 10}, {30, 12}, {20, 25}, {12, 35}, {28, 36}}};
  FivePoints to;
  const double angle = 0.3, scale = 1.7;
  for (int i = 0; i < 5; ++i) {
    // Target points are the source points rotated by 0.3 rad, scaled by 1.7 and shifted by (5,
    // -3).
    to[i] = {static_cast<float>(scale * (std::cos(angle) * from[i][0] - std::sin(angle) * from[i][1]) + 5),
             static_cast<float>(scale * (std::sin(angle) * from[i][0] + std::cos(angle) * from[i][1]) - 3)};
  }
  auto m = similarity_transform(from, to);
  // m is read as a row-major 2×3 matrix. m[0] and m[3] carry scale·cos and scale·sin, and m[2] and
  // m[5] carry the shift.
  EXPECT_NEAR(m[0], scale * std::cos(angle), 1e-4);
  EXPECT_NEAR(m[3], scale * std::sin(angle), 1e-4);
  EXPECT_NEAR(m[2], 5, 1e-3);
  EXPECT_NEAR(m[5], -3, 1e-3);
}

class RealModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto models = testing_support::installed_models();
    // Skipping from SetUp skips the test body too, so service is always built when a test body
    // runs.
    if (!models) GTEST_SKIP() << "model pack buffalo_l not installed (run scripts/setup)";
    // The photo folder may be absent even when the models are installed, which is why the photo
    // tests check skip_without_photos.
    faces = testing_support::shared_data("faces");
    provider = std::make_unique<FaceAnalyzerProvider>(*models);
    service = std::make_unique<LocalFaceService>(store, index, *provider, "buffalo_l", MatchLimits{});
  }
  std::string photo(const std::string& name) { return read_bytes(*faces / name); }
  bool skip_without_photos() {
    if (!faces) {
      return true;
    }
    return false;
  }

  // dir is declared before store and index, so it is constructed first and its path is valid when
  // they are built from it.
  TempDir dir;
  ChunkedFaceEmbeddingStore store{std::make_unique<FileChunkBackend>(dir.path()), 500};
  FileFaceImageIndex index{dir.path()};
  std::unique_ptr<FaceAnalyzerProvider> provider;
  std::unique_ptr<LocalFaceService> service;
  std::optional<fs::path> faces;
};

TEST_F(RealModelTest, ImagesWithoutFacesEnrolNothingAndWriteNothing) {
  // A 1×1 image, a plain 640×480 image and a 12000×200 strip all contain no face.
  const cv::Mat images[] = {cv::Mat(1, 1, CV_8UC3, cv::Scalar(200, 200, 200)),
                            cv::Mat(480, 640, CV_8UC3, cv::Scalar(30, 120, 200)),
                            cv::Mat(200, 12000, CV_8UC3, cv::Scalar(90, 90, 90))};
  for (const auto& image : images) {
    EXPECT_TRUE(service->enroll_faces("ev", encode(image, ".jpg")).empty()) << image.cols;
    EXPECT_TRUE(service->find_matches("ev", encode(image, ".jpg")).empty());
  }
  // Finding no face writes nothing, not even the manifest.
  EXPECT_FALSE(fs::exists(dir.path() / "embeddings" / "ev" / "manifest.json"));
  EXPECT_THROW(service->enroll_faces("ev", "not an image"), FaceEngineError);
}

TEST_F(RealModelTest, EnrolledPortraitIsFoundByAnotherPhotoOfTheSamePerson) {
  if (skip_without_photos()) GTEST_SKIP() << "../shared/data/faces is absent";
  auto enrolled = service->enroll_faces("ev", photo("obama.jpg"));
  ASSERT_EQ(enrolled.size(), 1u);
  auto stored = store.get_all("ev");
  ASSERT_EQ(stored.size(), 1u);
  // The stored embedding has 512 components. Its squared length is summed in double and must be 1.
  EXPECT_EQ(stored[0].second.size(), 512u);
  double norm = 0;
  for (float v : stored[0].second) norm += double(v) * v;
  EXPECT_NEAR(norm, 1.0, 1e-4);

  auto matches = service->find_matches("ev", photo("obama2.jpg"));
  ASSERT_EQ(matches.size(), 1u);
  EXPECT_EQ(matches[0].face_id, enrolled[0]);
  // Another photo of the same person scores at least 0.5, and a different person yields no match.
  EXPECT_GE(matches[0].score, 0.5);
  EXPECT_TRUE(service->find_matches("ev", photo("biden.jpg")).empty());
}

TEST_F(RealModelTest, GroupPhotoEnrolsEveryFaceAndSearchesOnlyTheFirst) {
  if (skip_without_photos()) GTEST_SKIP() << "../shared/data/faces is absent";
  auto enrolled = service->enroll_faces("ev", photo("obama_and_biden.jpg"));
  EXPECT_GE(enrolled.size(), 2u);
  auto analyzer = provider->shared("buffalo_l");
  auto faces_found = analyzer->analyze(_bytes_to_bgr(photo("obama_and_biden.jpg")));
  // Enrolment stores one id for each face that analyze detects.
  ASSERT_EQ(faces_found.size(), enrolled.size());
  auto matches = service->find_matches("ev", photo("obama_and_biden.jpg"));
  ASSERT_FALSE(matches.empty());
  EXPECT_EQ(matches[0].face_id, enrolled[0]);  // the first detected face, matching itself
  // The photo is searched against itself, so the first face's score is about 1.
  EXPECT_NEAR(matches[0].score, 1.0, 1e-4);
}

TEST_F(RealModelTest, FaceAtTheVeryEdgeIsHandled) {
  if (skip_without_photos()) GTEST_SKIP() << "../shared/data/faces is absent";
  cv::Mat portrait = _bytes_to_bgr(photo("obama.jpg"));
  auto analyzer = provider->shared("buffalo_l");
  auto detected = analyzer->detect(portrait);
  ASSERT_FALSE(detected.empty());
  // Cut the photo through the middle of the face: half a face at the left border.
  int cut = static_cast<int>((detected[0].box[0] + detected[0].box[2]) / 2);
  cv::Mat half = portrait(cv::Rect(cut, 0, portrait.cols - cut, portrait.rows)).clone();
  EXPECT_NO_THROW(service->enroll_faces("edge", encode(half)));
}

TEST_F(RealModelTest, SharedAnalyzerGivesTheSameResultsFromSeveralThreads) {
  if (skip_without_photos()) GTEST_SKIP() << "../shared/data/faces is absent";
  auto analyzer = provider->shared("buffalo_l");
  // shared returns the same instance for the same pack name.
  EXPECT_EQ(analyzer.get(), provider->shared("buffalo_l").get());
  cv::Mat image = _bytes_to_bgr(photo("kit_with_rose.jpg"));
  auto serial = analyzer->analyze(image);
  std::vector<std::vector<DetectedFace>> parallel(2);
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) threads.emplace_back([&, t] { parallel[t] = analyzer->analyze(image); });
  for (auto& thread : threads) thread.join();
  for (const auto& result : parallel) {
    ASSERT_EQ(result.size(), serial.size());
    // Concurrent calls on the shared analyzer must return the same embeddings as the serial call.
    for (std::size_t i = 0; i < result.size(); ++i) EXPECT_EQ(result[i].normed_embedding, serial[i].normed_embedding);
  }
  // A thread's own analyzer is its own, and the same on the next call.
  std::thread([&] {
    auto own = provider->for_this_thread("buffalo_l");
    EXPECT_NE(own.get(), analyzer.get());
    EXPECT_EQ(own.get(), provider->for_this_thread("buffalo_l").get());
  }).join();
  // An unknown pack name throws instead of returning null.
  EXPECT_THROW(provider->shared("no_such_pack"), ModelPackError);
}

TEST_F(RealModelTest, SynchronousEnrolmentSavesIntoTheProcessStore) {
  if (skip_without_photos()) GTEST_SKIP() << "../shared/data/faces is absent";
  // The process-wide functions load from model_packs_root, which may not be where the test found
  // its models.
  if (!fs::is_directory(model_packs_root() / "buffalo_l")) GTEST_SKIP() << "process models folder differs";
  warmup_face_engine();
  auto embeddings = detect_face_embeddings(photo("biden.jpg"));
  ASSERT_EQ(embeddings.size(), 1u);
  auto items = build_face_items_sync(photo("biden.jpg"));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].second, embeddings[0]);  // per-thread and shared analyzers agree
  // With false as the last argument, enrolment stores nothing. The default call below does store.
  auto ids = enroll_faces_sync("sync-ev", photo("biden.jpg"), false);
  EXPECT_TRUE(get_embedding_store().get_all("sync-ev").empty());
  ids = enroll_faces_sync("sync-ev", photo("biden.jpg"));
  EXPECT_EQ(get_embedding_store().get_all("sync-ev").size(), 1u);
  // Once the ids are linked to img-1, resolving them yields exactly one image id.
  link_enrolled_faces_sync("sync-ev", "img-1", ids);
  EXPECT_EQ(resolve_image_ids_for_faces_sync("sync-ev", ids).size(), 1u);
}

}  // namespace
}  // namespace orlune
