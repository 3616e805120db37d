// The reading steps with scripted recognisers: thresholds, the crop of the second pass, the
// merge of both passes and the choice of engine.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "recognition/bib_passes.h"
#include "recognition/tesseract_word_reader.h"
#include "settings.h"

namespace orlune {
namespace {

// Builds a result whose box is the rectangle (left,top)-(right,bottom), with corners in clockwise
// order from the top-left; the default box is (100,100)-(200,150).
TextResult hit(std::string text, double confidence, float left = 100, float top = 100, float right = 200,
               float bottom = 150) {
  TextResult r;
  r.box = {TextPoint{left, top}, TextPoint{right, top}, TextPoint{right, bottom}, TextPoint{left, bottom}};
  r.text = std::move(text);
  r.confidence = confidence;
  return r;
}

// Answers the n-th read with the n-th script entry (the first pass, then the second); an entry
// may throw instead. Records the size and allow-list of each picture it was given.
class ScriptedTextReader : public TextReader {
 public:
  using Answer = std::function<std::vector<TextResult>()>;
  explicit ScriptedTextReader(std::vector<Answer> script) : script_(std::move(script)) {}

  // The size is recorded before answering, so a throwing entry still counts as a call; reads past
  // the end of the script return no results.
  std::vector<TextResult> read(const cv::Mat& bgr, std::string_view allowlist) const override {
    sizes.push_back(bgr.size());
    allowlists.emplace_back(allowlist);
    const std::size_t call = sizes.size() - 1;
    return call < script_.size() ? script_[call]() : std::vector<TextResult>{};
  }

  // These are mutable because read is const; tests use them to see how many passes ran and at what
  // size.
  mutable std::vector<cv::Size> sizes;
  mutable std::vector<std::string> allowlists;

 private:
  std::vector<Answer> script_;
};

ScriptedTextReader::Answer returns(std::vector<TextResult> results) {
  // Captures a copy of the results so the same answer can be returned when called.
  return [results] { return results; };
}
ScriptedTextReader::Answer fails() {
  return []() -> std::vector<TextResult> { throw std::runtime_error("reader failed"); };
}

class FixedWordReader : public WordReader {
 public:
  explicit FixedWordReader(std::optional<std::string> word) : word_(std::move(word)) {}
  // Clones each input so later changes to the caller's buffer do not alter what the test inspects;
  // an empty inputs list means the word reader was never asked.
  std::optional<std::string> read_word(const cv::Mat& grey) override {
    inputs.push_back(grey.clone());
    return word_;
  }
  std::vector<cv::Mat> inputs;

 private:
  std::optional<std::string> word_;
};

// A uniform three-channel picture; its content does not matter because the readers are scripted.
cv::Mat grey_photo(int width, int height) { return cv::Mat(height, width, CV_8UC3, cv::Scalar(90, 120, 150)); }

struct Fixture {
  Settings settings;
  ScriptedTextReader reader;
  FixedWordReader words;
  // Set when the text-reader factory is called, which shows whether the neural path ran at all.
  bool reader_created = false;

  Fixture(std::vector<ScriptedTextReader::Answer> script, std::optional<std::string> word = "777")
      : reader(std::move(script)), words(std::move(word)) {}

  std::vector<std::string> read(const cv::Mat& photo) {
    // The engines are factories, so the test can see whether each reader was requested; the word
    // reader returns its fixed word, "777" by default.
    BibEngines engines{[this]() -> const TextReader& {
                         reader_created = true;
                         return reader;
                       },
                       [this] { return &words; }};
    return read_bib_numbers(photo, settings, engines);
  }
};

TEST(BibNeuralPath, SecondPassTokensJoinTheFirstLongestFirst) {
  // First pass 123 at 0.45 and second pass 1234 at 0.6 merge into 1234 then 123, longest first;
  // the word reader is not consulted once the text reader found tokens.
  Fixture f({returns({hit("123", 0.45)}), returns({hit("1234", 0.6)})});
  EXPECT_EQ(f.read(grey_photo(1000, 800)), (std::vector<std::string>{"1234", "123"}));
  ASSERT_EQ(f.reader.allowlists.size(), 2u);
  // The first pass reads with the bib allow-list.
  EXPECT_EQ(f.reader.allowlists[0], std::string(BIB_OCR_ALLOWLIST));
  EXPECT_TRUE(f.words.inputs.empty());
}

TEST(BibNeuralPath, ConfidenceThresholdsIncludeTheirBoundary) {
  {  // 0.39 in the first pass: nothing kept, no second pass, "auto" goes on to Tesseract.
    // Below 0.4 nothing remains, so the fallback's "777" is the result and only one read happened.
    Fixture f({returns({hit("123", 0.39)})});
    EXPECT_EQ(f.read(grey_photo(1000, 800)), (std::vector<std::string>{"777"}));
    EXPECT_EQ(f.reader.sizes.size(), 1u);
  }
  {  // Exactly 0.4 counts in the first pass; exactly 0.5 counts in the second, 0.49 does not.
    // 89012 at 0.49 is dropped, which leaves 4567 from the second pass ahead of 123.
    Fixture f({returns({hit("123", 0.4)}), returns({hit("4567", 0.5), hit("89012", 0.49)})});
    EXPECT_EQ(f.read(grey_photo(1000, 800)), (std::vector<std::string>{"4567", "123"}));
  }
}

TEST(BibNeuralPath, SecondPassReadsTheUnionOfBoxesWithItsMargin) {
  {  // Boxes (100,100)-(200,150) and (300,120)-(340,180): union 240 x 80, margin 60 and 20.
    Fixture f({returns({hit("123", 0.9), hit("456", 0.9, 300, 120, 340, 180)}), returns({})});
    EXPECT_EQ(f.read(grey_photo(1000, 800)), (std::vector<std::string>{"123", "456"}));
    ASSERT_EQ(f.reader.sizes.size(), 2u);
    // Works out to 300 x 100: x runs from 40 to 400 and y from 80 to 200.
    EXPECT_EQ(f.reader.sizes[1], cv::Size(340 + 60 - (100 - 60), 180 + 20 - (100 - 20)));
  }
  {  // Near the corner the crop is clamped to the picture.
    Fixture f({returns({hit("123", 0.9, 2, 3, 102, 43)}), returns({})});
    f.read(grey_photo(110, 45));
    ASSERT_EQ(f.reader.sizes.size(), 2u);
    // The expected crop is the whole 110 x 45 picture, so the margins are clipped at every edge.
    EXPECT_EQ(f.reader.sizes[1], cv::Size(110, 45));
  }
}

TEST(BibNeuralPath, InvalidAndRepeatedTokensAreDroppedAndAtMostThreeKept) {
  // After normalising, A12 (seen twice), 9876, 55555 and 321 are valid, while AB, RUN and 12 fail.
  // A12 counts once and ties with 321 at three characters, but A12 was seen first, so the result
  // is 55555, 9876, A12.
  Fixture f({returns({hit("a-12", 0.9), hit("AB", 0.9), hit("RUN", 0.9), hit("12", 0.9), hit("9876", 0.9)}),
             returns({hit("A12", 0.9), hit("55555", 0.9), hit("321", 0.9)})});
  EXPECT_EQ(f.read(grey_photo(1000, 800)), (std::vector<std::string>{"55555", "9876", "A12"}));
}

TEST(BibNeuralPath, ReaderErrorsInEachPass) {
  {  // First pass fails: nothing from the text reader; "auto" falls back to Tesseract.
    Fixture f({fails()});
    EXPECT_EQ(f.read(grey_photo(1000, 800)), (std::vector<std::string>{"777"}));
  }
  {  // Second pass fails: the first-pass tokens stand.
    Fixture f({returns({hit("123", 0.9)}), fails()});
    EXPECT_EQ(f.read(grey_photo(1000, 800)), (std::vector<std::string>{"123"}));
    EXPECT_TRUE(f.words.inputs.empty());
  }
}

TEST(BibEngineChoice, EachEngineValue) {
  struct Case {
    std::string engine;
    std::vector<std::string> expected;
    bool reads_text, reads_word;
  };
  // Engine names are trimmed and matched without case. neural never falls back, tesseract skips
  // the text reader, and unknown or empty names run neither reader and give nothing.
  const std::vector<Case> cases = {
      {"auto", {"777"}, true, true},      {" NEURAL ", {}, true, false}, {"neural", {}, true, false},
      {"Tesseract", {"777"}, false, true}, {"easyocr", {}, false, false}, {"", {}, false, false},
  };
  for (const auto& c : cases) {
    // The script answers the first pass with nothing, so "auto" reaches the word-reader fallback.
    Fixture f({returns({})});
    f.settings.bib_ocr_engine = c.engine;
    EXPECT_EQ(f.read(grey_photo(1000, 800)), c.expected) << c.engine;
    EXPECT_EQ(f.reader_created, c.reads_text) << c.engine;
    EXPECT_EQ(!f.words.inputs.empty(), c.reads_word) << c.engine;
  }
}

TEST(BibEngineChoice, AReaderThatCannotBeCreatedIsNotHiddenByTesseract) {
  Settings s;
  FixedWordReader words("777");
  // The factory's exception must reach the caller instead of being replaced by the fallback, and
  // the word reader must stay untouched.
  BibEngines engines{[]() -> const TextReader& { throw std::runtime_error("model missing"); },
                     [&words] { return &words; }};
  EXPECT_THROW(read_bib_numbers(grey_photo(100, 100), s, engines), std::runtime_error);
  EXPECT_TRUE(words.inputs.empty());
}

TEST(BibResize, WidePhotosAreReadAtTheMaximumWidth) {
  Settings s;
  // Width is capped at 1600 and the aspect ratio kept: 4000x3000 scales by 0.4 to 1600x1200, and
  // 10000x200 by 0.16 to 1600x32. Narrower photos are unchanged.
  EXPECT_EQ(_resize_for_ocr(grey_photo(4000, 3000), s).size(), cv::Size(1600, 1200));
  EXPECT_EQ(_resize_for_ocr(grey_photo(1200, 900), s).size(), cv::Size(1200, 900));
  EXPECT_EQ(_resize_for_ocr(grey_photo(1601, 1), s).size(), cv::Size(1600, 1));  // never below 1 pixel
  EXPECT_EQ(_resize_for_ocr(grey_photo(10000, 200), s).size(), cv::Size(1600, 32));

  // The first pass receives the resized picture rather than the original.
  Fixture f({returns({})});
  f.read(grey_photo(4000, 3000));
  ASSERT_FALSE(f.reader.sizes.empty());
  EXPECT_EQ(f.reader.sizes[0], cv::Size(1600, 1200));
}

TEST(BibTesseractPath, ReadsTheChestRegionEnlargedAndBinarised) {
  Settings s;
  cv::Mat photo = grey_photo(1000, 1000);
  // A white block inside the region gives the binarised input both black and white pixels.
  cv::rectangle(photo, cv::Rect(400, 500, 100, 50), cv::Scalar(255, 255, 255), cv::FILLED);
  FixedWordReader words(" a-12\n");
  // The word reader's raw answer, with spaces, a newline, lower case and a hyphen, comes back
  // normalised as A12.
  EXPECT_EQ(_extract_bib_tesseract_crop(photo, s, &words), (std::vector<std::string>{"A12"}));
  ASSERT_EQ(words.inputs.size(), 1u);
  const cv::Mat& input = words.inputs[0];
  // The region is 350..650 by 450..650 of the 1000 x 1000 photo, enlarged three times to 900 x
  // 600.
  EXPECT_EQ(input.size(), cv::Size(3 * (650 - 350), 3 * (650 - 450)));
  EXPECT_EQ(input.type(), CV_8UC1);
  // Every pixel is 0 or 255, and at least some are white.
  EXPECT_EQ(cv::countNonZero((input != 0) & (input != 255)), 0);
  EXPECT_GT(cv::countNonZero(input), 0);
}

TEST(BibTesseractPath, NothingWhenUnavailableFailingInvalidOrTooSmall) {
  Settings s;
  FixedWordReader invalid("AB");
  FixedWordReader failing(std::nullopt);
  FixedWordReader fine("1234");
  // A null reader, an invalid word, a failed read and a 1 x 1 photo with an empty region all give
  // nothing, and the tiny photo never reaches the reader.
  EXPECT_TRUE(_extract_bib_tesseract_crop(grey_photo(1000, 1000), s, nullptr).empty());
  EXPECT_TRUE(_extract_bib_tesseract_crop(grey_photo(1000, 1000), s, &invalid).empty());
  EXPECT_TRUE(_extract_bib_tesseract_crop(grey_photo(1000, 1000), s, &failing).empty());
  EXPECT_TRUE(_extract_bib_tesseract_crop(grey_photo(1, 1), s, &fine).empty());  // empty region
  EXPECT_TRUE(fine.inputs.empty());
}

TEST(BibTesseractPath, RealTesseractReadsABibInTheChestRegion) {
  // Needs Tesseract with English data installed; otherwise the assertion stops the test with a
  // hint.
  WordReader* tesseract = thread_tesseract_reader();
  ASSERT_NE(tesseract, nullptr) << "Tesseract with English data is not installed (run scripts/setup)";
  Settings s;
  cv::Mat photo(1000, 1000, CV_8UC3, cv::Scalar(255, 255, 255));
  // The text baseline at (390,580) lies inside the chest region read above.
  cv::putText(photo, "4821", cv::Point(390, 580), cv::FONT_HERSHEY_SIMPLEX, 2.5, cv::Scalar(0, 0, 0), 7);
  EXPECT_EQ(_extract_bib_tesseract_crop(photo, s, tesseract), (std::vector<std::string>{"4821"}));
  // Outside the region nothing is read.
  cv::Mat elsewhere(1000, 1000, CV_8UC3, cv::Scalar(255, 255, 255));
  cv::putText(elsewhere, "4821", cv::Point(40, 150), cv::FONT_HERSHEY_SIMPLEX, 2.5, cv::Scalar(0, 0, 0), 7);
  EXPECT_TRUE(_extract_bib_tesseract_crop(elsewhere, s, tesseract).empty());
}

}  // namespace
}  // namespace orlune
