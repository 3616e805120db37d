// Quality of the default pack on real photos: same/different-person scores, detection recall
// of labelled runners' faces and selfie search across race photos. The figures are printed.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

#include "face_test_support.h"
#include "recognition/file_chunk_backend.h"
#include "recognition/local_face_service.h"
#include "util/text.h"

namespace orlune {
namespace {

namespace fs = std::filesystem;
using testing_support::read_bytes;

// The first line is dropped as a header, a trailing "\r" is cut so files with CRLF endings split
// cleanly, and blank lines are skipped.
std::vector<std::vector<std::string>> read_tsv(const fs::path& file) {
  std::vector<std::vector<std::string>> rows;
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) rows.push_back(split(line, '\t'));
  }
  return rows;
}

// Sums in float like the store's scan and returns the sum as double. It reads b at a's length, so
// b must be at least as long.
double dot(const Embedding& a, const Embedding& b) {
  float sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += a[i] * b[i];
  return sum;
}

class FaceQualityTest : public ::testing::Test {
 protected:
  // Without the model pack the whole test is skipped; provider is kept as a member because
  // analyzer is obtained from it.
  void SetUp() override {
    auto models = testing_support::installed_models();
    if (!models) GTEST_SKIP() << "model pack buffalo_l not installed (run scripts/setup)";
    provider = std::make_unique<FaceAnalyzerProvider>(*models);
    analyzer = provider->shared("buffalo_l");
  }
  std::unique_ptr<FaceAnalyzerProvider> provider;
  std::shared_ptr<const FaceAnalyzer> analyzer;
};

TEST_F(FaceQualityTest, SamePersonPairsScoreAtLeastTheThresholdAndOthersBelow) {
  auto folder = testing_support::shared_data("faces");
  if (!folder) GTEST_SKIP() << "../shared/data/faces is absent";
  struct Labelled {
    std::string file, person;
    Embedding embedding;
  };
  std::vector<Labelled> faces;
  // Each row names a photo and, in its second column, the people in it from left to right,
  // separated by commas.
  for (const auto& row : read_tsv(*folder / "labels.tsv")) {
    auto people = split(row.at(1), ',');
    auto found = analyzer->analyze(_bytes_to_bgr(read_bytes(*folder / row[0])));
    // Needs at least as many detections as labelled people, or the alignment by position below is
    // impossible.
    ASSERT_GE(found.size(), people.size()) << row[0];
    found.resize(people.size());  // the most confident detections, then left to right
    // Sorting by the left edge of each box puts detections in the same order as the labels.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.box[0] < b.box[0]; });
    // A "child" entry is skipped but still uses its position, so the people after it stay aligned.
    for (std::size_t i = 0; i < people.size(); ++i) {
      if (people[i] == "child") continue;  // unlabelled third person
      faces.push_back({row[0], people[i], _embedding_from_face(found[i])});
    }
  }
  int same = 0, different = 0, same_fail = 0, different_fail = 0;
  // Start values that the first pair of each kind replaces.
  double lowest_same = 2, highest_different = -2;
  std::ostringstream table;
  for (std::size_t i = 0; i < faces.size(); ++i) {
    // Each unordered pair is scored once: n faces give n(n-1)/2 pairs, so 5 faces give 10.
    for (std::size_t j = i + 1; j < faces.size(); ++j) {
      double score = dot(faces[i].embedding, faces[j].embedding);
      bool is_same = faces[i].person == faces[j].person;
      char line[256];
      // snprintf cuts a row that is too long for the 256-byte buffer instead of writing past it.
      std::snprintf(line, sizeof line, "%-26s %-6s %-26s %-6s %s %.3f\n", faces[i].file.c_str(),
                    faces[i].person.c_str(), faces[j].file.c_str(), faces[j].person.c_str(),
                    is_same ? "same" : "diff", score);
      table << line;
      if (is_same) {
        ++same;
        lowest_same = std::min(lowest_same, score);
        // Same as the matcher: a same-person pair fails below 0.5 and a different-person pair
        // fails at 0.5 or above.
        if (score < 0.5) ++same_fail;
      } else {
        ++different;
        highest_different = std::max(highest_different, score);
        if (score >= 0.5) ++different_fail;
      }
    }
  }
  std::cout << "[faces] score table (threshold 0.5)\n" << table.str();
  std::printf("[faces] same-person pairs %d (lowest %.3f, below 0.5: %d); different-person pairs %d "
              "(highest %.3f, at or above 0.5: %d)\n",
              same, lowest_same, same_fail, different, highest_different, different_fail);
  EXPECT_EQ(same_fail, 0);
  EXPECT_EQ(different_fail, 0);
}

struct RunnerLabel {
  std::string image, bib;
  // In photo pixels, compared with detection boxes read as [left, top, right, bottom].
  float top, bottom, left, right;  // face box
};

std::vector<RunnerLabel> runner_labels(const fs::path& folder) {
  std::vector<RunnerLabel> labels;
  for (const auto& row : read_tsv(folder / "labels.tsv")) {
    // Columns 0 and 1 hold image and bib and columns 6 to 9 hold the box; at() throws on a short
    // row and stof on a field that is not a number.
    labels.push_back({row.at(0), row.at(1), std::stof(row.at(6)), std::stof(row.at(7)), std::stof(row.at(8)),
                      std::stof(row.at(9))});
  }
  return labels;
}

// The detection that covers the labelled face best (intersection over union), or -1.
int matching_detection(const RunnerLabel& label, const std::vector<DetectedFace>& found) {
  int best = -1;
  double best_iou = 0.0;
  for (std::size_t i = 0; i < found.size(); ++i) {
    const auto& b = found[i].box;
    // A label box 0..10 by 0..10 and a detection 5..15 by 0..10 give an overlap of 5 by 10 = 50
    // and a union of 100 + 100 - 50 = 150, so the IoU is 0.33.
    double iw = std::min<double>(b[2], label.right) - std::max<double>(b[0], label.left);
    double ih = std::min<double>(b[3], label.bottom) - std::max<double>(b[1], label.top);
    // Boxes that do not overlap are skipped.
    if (iw <= 0 || ih <= 0) continue;
    double inter = iw * ih;
    double uni = (b[2] - b[0]) * (b[3] - b[1]) + (label.right - label.left) * (label.bottom - label.top) - inter;
    double iou = inter / uni;
    // Strictly greater, so among equal overlaps the first detection wins.
    if (iou > best_iou) {
      best_iou = iou;
      best = static_cast<int>(i);
    }
  }
  // Below an IoU of 0.3 the label counts as not detected.
  return best_iou >= 0.3 ? best : -1;
}

TEST_F(FaceQualityTest, RaceFacesAreDetectedAndSelfiesFindTheRunnersOtherPhotos) {
  auto folder = testing_support::shared_data("rbnr-set1");
  if (!folder) GTEST_SKIP() << "../shared/data/rbnr-set1 is absent";
  auto labels = runner_labels(*folder);

  // Enrol every photo into one face list, as an event would.
  testing_support::TempDir dir;
  ChunkedFaceEmbeddingStore store(std::make_unique<FileChunkBackend>(dir.path()), 500);
  FileFaceImageIndex index(dir.path());
  // The service uses the same limits as the matching cases: threshold 0.5 and at most 50 matches.
  LocalFaceService service(store, index, *provider, "buffalo_l", MatchLimits{0.5, 50});
  std::map<std::string, std::vector<DetectedFace>> detections;
  std::map<std::string, std::string> photo_of_face;
  std::map<std::string, std::vector<std::string>> face_ids_of_photo;
  std::set<std::string> photos;
  for (const auto& entry : fs::directory_iterator(*folder)) {
    std::string name = entry.path().filename().string();
    // Only .JPG and .jpg files count; the set also gives them a sorted, repeatable order.
    if (entry.path().extension() != ".JPG" && entry.path().extension() != ".jpg") continue;
    photos.insert(name);
  }
  std::size_t total_faces = 0;
  for (const auto& name : photos) {
    auto found = analyzer->analyze(_bytes_to_bgr(read_bytes(*folder / name)));
    EmbeddingEntries items;
    for (std::size_t i = 0; i < found.size(); ++i) {
      // A face id such as "set1_01.JPG#0" is the photo name plus the detection's position, and
      // photo_of_face maps it back.
      std::string face_id = name + "#" + std::to_string(i);
      items.emplace_back(face_id, _embedding_from_face(found[i]));
      photo_of_face[face_id] = name;
      face_ids_of_photo[name].push_back(face_id);
    }
    total_faces += found.size();
    store.save_many_sync("race", items);
    // The detections are kept so that recall can be measured and a labelled face's own embedding
    // reused as the selfie.
    detections[name] = std::move(found);
  }

  // Detection recall of the labelled faces.
  std::size_t detected = 0;
  std::vector<std::string> missed;
  for (const auto& label : labels) {
    // Indexing the map adds an empty list for a labelled photo that is not in the folder, which
    // then counts as missed.
    if (matching_detection(label, detections[label.image]) >= 0) {
      ++detected;
    } else {
      missed.push_back(label.image + " (" + label.bib + ")");
    }
  }
  // With no labels this is 0/0, a NaN that fails the check below.
  double recall = static_cast<double>(detected) / labels.size();
  std::printf("[rbnr] photos %zu, faces detected %zu, labelled faces %zu, found %zu, recall %.1f%%\n",
              photos.size(), total_faces, labels.size(), detected, 100.0 * recall);
  for (const auto& m : missed) std::printf("[rbnr] missed labelled face: %s\n", m.c_str());
  EXPECT_GE(recall, 0.95);

  // Selfie search: each labelled face of a runner seen in two or more photos.
  std::map<std::string, std::set<std::string>> photos_of_bib;
  for (const auto& label : labels) photos_of_bib[label.bib].insert(label.image);
  std::size_t searches = 0, expected = 0, found_own = 0, other_photos = 0, skipped = 0;
  for (const auto& label : labels) {
    const auto& own = photos_of_bib[label.bib];
    // A runner seen in only one photo has no other photo to find.
    if (own.size() < 2) continue;
    int face = matching_detection(label, detections[label.image]);
    if (face < 0) {
      ++skipped;
      continue;
    }
    ++searches;
    // The query is the labelled detection's own stored embedding, so its own photo matches too; it
    // is removed just below.
    auto matches = service.find_matches_from_embedding("race", _embedding_from_face(detections[label.image][face]));
    std::set<std::string> matched_photos;
    for (const auto& m : matches) matched_photos.insert(photo_of_face[m.face_id]);
    matched_photos.erase(label.image);
    std::size_t hits = 0, others = 0;
    // Every other matched photo counts either as one of the runner's own photos or as someone
    // else's.
    for (const auto& p : matched_photos) (own.count(p) ? hits : others)++;
    // Each search expects the runner's photos minus the query photo: a bib in 3 photos adds 2 per
    // search, and each of its labels is searched once.
    expected += own.size() - 1;
    found_own += hits;
    other_photos += others;
    std::printf("[rbnr] selfie %s bib %s: %zu of %zu own photos, %zu other photos\n", label.image.c_str(),
                label.bib.c_str(), hits, own.size() - 1, others);
  }
  std::printf("[rbnr] selfie search at 0.5: %zu searches (%zu runners' faces not detected), own photos found "
              "%zu of %zu (%.1f%%), other people's photos returned %zu\n",
              searches, skipped, found_own, expected, expected ? 100.0 * found_own / expected : 0.0, other_photos);
  // Only that a search ran is asserted; the selfie figures are printed for reading.
  EXPECT_GT(searches, 0u);
}

}  // namespace
}  // namespace orlune
