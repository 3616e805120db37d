#pragma once
// Greedy CTC decoding of a text recogniser's per-step class scores, restricted to an allow-list.
#include <string>
#include <string_view>
#include <vector>

namespace orlune {

struct DecodedText {
  std::string text;
  double confidence = 0;  // from the probabilities of the characters kept; 0 when none
};

class CtcDecoder {
 public:
  // Classes: 0 is the blank, then one per `dictionary` entry, then the space.
  explicit CtcDecoder(std::vector<std::string> dictionary);

  std::size_t class_count() const { return classes_.size(); }

  // The class ids that an allow-list keeps (the blank always; the space when it is listed;
  // every dictionary entry made of one allowed character). An empty allow-list keeps all.
  std::vector<int> allowed_classes(std::string_view allowlist) const;

  // `scores` holds `steps` rows of class_count() probabilities. At each step only the
  // `allowed` classes compete, their probabilities renormalised among themselves; repeats and
  // blanks are then removed. The confidence is the product of the kept characters'
  // probabilities raised to 2/sqrt(n) (n characters), so it is 1 only when every one is certain.
  DecodedText decode(const float* scores, std::size_t steps, const std::vector<int>& allowed) const;

 private:
  std::vector<std::string> classes_;  // text of each class; the blank is empty
};

// Reads a dictionary file: one entry per line (a trailing "\r" is dropped).
std::vector<std::string> read_dictionary(const std::string& path);

}  // namespace orlune
