// Real race photos (../shared/data/rbnr-set1) through each engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <thread>

#include "recognition/bib_reader.h"
#include "settings.h"
#include "test_data.h"

namespace orlune {
namespace {

using Labels = std::map<std::string, std::vector<std::string>>;  // photo file -> bib numbers

std::filesystem::path photo_dir() { return testing::test_data_dir() / "rbnr-set1"; }

Labels read_labels() {
  Labels labels;
  std::ifstream in(photo_dir() / "labels.tsv");
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream row(line);
    std::string image, number;
    if (std::getline(row, image, '\t') && std::getline(row, number, '\t')) labels[image].push_back(number);
  }
  return labels;
}

// How many labelled bibs of `photos` the engine finds, and how many tokens it returned.
struct Score {
  int found = 0, labelled = 0, returned = 0, correct = 0;
};

Score score(const std::vector<std::string>& photos, const Settings& s, bool use_thread_reader = false) {
  const Labels labels = read_labels();
  Score out;
  for (const auto& photo : photos) {
    const auto tokens = extract_bib_numbers(testing::read_bytes(photo_dir() / photo), use_thread_reader, s);
    const auto& expected = labels.at(photo);
    out.labelled += static_cast<int>(expected.size());
    out.returned += static_cast<int>(tokens.size());
    for (const auto& bib : expected) out.found += std::count(tokens.begin(), tokens.end(), bib) > 0 ? 1 : 0;
    for (const auto& token : tokens) {
      out.correct += std::count(expected.begin(), expected.end(), token) > 0 ? 1 : 0;
    }
  }
  return out;
}

class BibRealPhotos : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(photo_dir() / "labels.tsv")) {
      GTEST_SKIP() << "Real photo set not found at " << photo_dir() << " (set ORLUNE_TEST_DATA_DIR)";
    }
  }
  static Settings with_engine(const std::string& engine) {
    Settings s;
    s.bib_ocr_engine = engine;
    return s;
  }
};

const std::vector<std::string> kSample = {"set1_01.JPG", "set1_05.JPG", "set1_09.JPG", "set1_13.JPG",
                                          "set1_20.JPG", "set1_30.JPG", "set1_40.JPG", "set1_50.JPG",
                                          "set1_60.JPG", "set1_70.JPG"};

TEST_F(BibRealPhotos, NeuralReaderFindsMostBibs) {
  const Score s = score(kSample, with_engine("neural"));
  EXPECT_GE(s.found, s.labelled * 8 / 10) << s.found << " of " << s.labelled;
  EXPECT_GE(s.correct, s.returned * 7 / 10) << s.correct << " of " << s.returned;
}

TEST_F(BibRealPhotos, AutoOnThreadReadersFromSeveralThreads) {
  Score a, b;
  std::thread first([&] { a = score({kSample.begin(), kSample.begin() + 5}, with_engine("auto"), true); });
  std::thread second([&] { b = score({kSample.begin() + 5, kSample.end()}, with_engine("auto"), true); });
  first.join();
  second.join();
  EXPECT_GE(a.found + b.found, (a.labelled + b.labelled) * 8 / 10);
}

TEST_F(BibRealPhotos, TesseractGivesAtMostOneValidTokenPerPhoto) {
  // Tesseract reads the fixed chest region as one word; on these photos that region rarely
  // holds the bib alone, so only the shape of its answers is checked here (its recall is
  // measured by bib_bench).
  const Settings s = with_engine("tesseract");
  for (const auto& photo : kSample) {
    const auto tokens = extract_bib_numbers(testing::read_bytes(photo_dir() / photo), false, s);
    ASSERT_LE(tokens.size(), 1u) << photo;
    for (const auto& token : tokens) EXPECT_TRUE(is_valid_bib_token(token, s.bib_min_length)) << token;
  }
}

}  // namespace
}  // namespace orlune
