#pragma once
// The in-memory vectors of one face list: one contiguous row-major float matrix in
// enumeration order, plus an 8-bit copy of every row that lets a search skip most rows
// without reading their floats. Scores of the rows it returns are computed in full precision.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace orlune {

struct FaceScore {
  std::string face_id;
  double score = 0.0;
};

class EmbeddingMatrix {
 public:
  // Number of faces held.
  std::size_t size() const { return slot_of_.size(); }
  // Vector length of the rows; 0 while the matrix has never held a face.
  std::size_t dimension() const { return dimension_; }
  bool contains(const std::string& face_id) const { return slot_of_.count(face_id) != 0; }

  // Adds a face at the end, or replaces the vector of a face already held (keeping its
  // place). Throws InvalidEmbeddingError when the length differs from dimension().
  void upsert(const std::string& face_id, std::span<const float> embedding);
  // Removes a face; unknown ids are ignored.
  void remove(const std::string& face_id);

  std::span<const float> row(const std::string& face_id) const;

  // Calls visit(face_id, row) for every face in enumeration order.
  template <typename Visit>
  void for_each(Visit&& visit) const {
    for (std::size_t slot = 0; slot < ids_.size(); ++slot) {
      if (alive_[slot]) visit(ids_[slot], row_at(slot));
    }
  }

  // Every face whose dot product with `query` is at least `threshold`, in enumeration order.
  // Throws InvalidEmbeddingError when the query length differs from dimension().
  std::vector<FaceScore> scores_at_least(std::span<const float> query, double threshold) const;

 private:
  std::span<const float> row_at(std::size_t slot) const {
    return {rows_.data() + slot * dimension_, dimension_};
  }
  void encode_row(std::size_t slot);
  void compact();

  std::size_t dimension_ = 0;
  std::vector<float> rows_;          // slots x dimension
  std::vector<std::int8_t> codes_;   // slots x dimension, row / code_scale_
  std::vector<float> code_scale_;    // per slot
  std::vector<float> code_error_;    // per slot: L2 norm of row - code * scale, plus rounding room
  std::vector<float> code_norm_;     // per slot: L2 norm of code * scale
  std::vector<std::string> ids_;     // per slot
  std::vector<std::uint8_t> alive_;  // per slot
  std::unordered_map<std::string, std::size_t> slot_of_;
};

}  // namespace orlune
