/*
 * Greedy CTC decoding of per-step class scores into text with a confidence. Class 0 is the blank,
 * classes 1..n are the dictionary entries in file order, and the last class is a space.
 */
#include "recognition/ctc_decoder.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <stdexcept>

namespace orlune {

CtcDecoder::CtcDecoder(std::vector<std::string> dictionary) {
  classes_.reserve(dictionary.size() + 2);
  classes_.emplace_back();
  for (auto& entry : dictionary) classes_.push_back(std::move(entry));
  classes_.emplace_back(" ");
}

std::vector<int> CtcDecoder::allowed_classes(std::string_view allowlist) const {
  // The blank is always allowed. The space class is allowed only when the allowlist is empty or
  // holds ' ', and multi-character entries only with an empty allowlist.
  std::vector<int> allowed{0};
  for (std::size_t c = 1; c < classes_.size(); ++c) {
    const std::string& entry = classes_[c];
    const bool keep = allowlist.empty() ||
                      (entry.size() == 1 && allowlist.find(entry[0]) != std::string_view::npos);
    if (keep) allowed.push_back(static_cast<int>(c));
  }
  return allowed;
}

DecodedText CtcDecoder::decode(const float* scores, std::size_t steps, const std::vector<int>& allowed) const {
  DecodedText out;
  const std::size_t classes = classes_.size();
  double log_prob = 0;
  std::size_t kept = 0;
  int previous = -1;
  for (std::size_t t = 0; t < steps; ++t) {
    // scores must hold steps rows of classes_.size() floats each.
    const float* row = scores + t * classes;
    int best = 0;
    float best_score = -1;
    double total = 0;
    for (int c : allowed) {
      const float s = row[c];
      total += s;
      if (s > best_score) {
        best_score = s;
        best = c;
      }
    }
    // Blanks emit nothing and a repeat of the previous step's class is merged, so A,A gives "A"
    // but A,blank,A gives "AA".
    if (best != 0 && best != previous) {
      out.text += classes_[static_cast<std::size_t>(best)];
      // p is the winner's share of the allowed scores. Example: two characters at 0.9 give
      // exp(2·ln 0.9·2/√2) ≈ 0.74.
      const double p = total > 0 ? best_score / total : 0.0;
      log_prob += std::log(std::max(p, 1e-12));
      ++kept;
    }
    previous = best;
  }
  // The product of the character probabilities, softened for long texts (its root 2/sqrt(n)):
  // one doubtful character weighs on the whole text, as it should for a number.
  out.confidence = kept > 0 ? std::exp(log_prob * 2.0 / std::sqrt(static_cast<double>(kept))) : 0.0;
  return out;
}

std::vector<std::string> read_dictionary(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("Cannot read the OCR dictionary " + path);
  std::vector<std::string> entries;
  std::string line;
  while (std::getline(in, line)) {
    // Trailing carriage returns are stripped and empty lines are kept, so entry positions stay
    // aligned with class indices.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    entries.push_back(line);
  }
  return entries;
}

}  // namespace orlune
