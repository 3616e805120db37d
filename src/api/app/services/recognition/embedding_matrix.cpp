/*
 * Keeps a face list's float rows together with an 8-bit quantised copy of each row, storing per
 * row its scale, its reconstruction error and the norm of the reconstruction. upsert appends a
 * slot or overwrites one in place, then re-encodes it; remove only marks the slot dead, and
 * compact later squeezes dead slots out while preserving order. scores_at_least quantises the
 * query to 16 bits and takes an exact integer dot product with each row's codes. Only rows whose
 * estimate plus error bound can reach the threshold get the full float dot product. slot_of_ maps
 * live ids to slots, and the other per-slot vectors always have one entry per slot.
 */
#include "recognition/embedding_matrix.h"

#include <immintrin.h>

#include <algorithm>
#include <climits>
#include <cmath>

#include "recognition/face_errors.h"

namespace orlune {

namespace {

// Sixteen independent partial sums let the compiler vectorise without reordering
// a single sum; both kernels are built for AVX2 and for the baseline instruction set.
__attribute__((target_clones("avx2", "default")))
float dot_float(const float* a, const float* b, std::size_t n) {
  // The tail loop handles any n that is not a multiple of 16.
  float partial[16] = {};
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    for (int k = 0; k < 16; ++k) partial[k] += a[i + k] * b[i + k];
  }
  float sum = 0.0f;
  for (int k = 0; k < 16; ++k) sum += partial[k];
  for (; i < n; ++i) sum += a[i] * b[i];
  return sum;
}

// Exact integer dot product of a 16-bit query and 8-bit codes.
__attribute__((target("avx2")))
std::int64_t dot_codes_avx2(const std::int16_t* query, const std::int8_t* codes, std::size_t n) {
  // Each step sign-extends 32 codes to 16 bits. madd multiplies them by the query and adds
  // adjacent pairs into eight 32-bit lanes, using two accumulators. The lanes are then summed in
  // 64 bits and the leftover elements are added one at a time.
  __m256i low = _mm256_setzero_si256(), high = _mm256_setzero_si256();
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    __m256i c0 = _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(codes + i)));
    __m256i c1 = _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(codes + i + 16)));
    low = _mm256_add_epi32(low, _mm256_madd_epi16(c0, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(query + i))));
    high = _mm256_add_epi32(high, _mm256_madd_epi16(c1, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(query + i + 16))));
  }
  __m256i both = _mm256_add_epi32(low, high);
  alignas(32) std::int32_t lanes[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), both);
  std::int64_t sum = 0;
  for (std::int32_t lane : lanes) sum += lane;
  for (; i < n; ++i) sum += static_cast<std::int32_t>(query[i]) * codes[i];
  return sum;
}

// Sums in 32 bits. scores_at_least picks the query's code range so that 127 * code_limit *
// dimension stays at or below INT32_MAX.
std::int64_t dot_codes_plain(const std::int16_t* query, const std::int8_t* codes, std::size_t n) {
  std::int32_t sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += static_cast<std::int32_t>(query[i]) * codes[i];
  return sum;
}

}  // namespace

void EmbeddingMatrix::upsert(const std::string& face_id, std::span<const float> embedding) {
  // The first face, or the first one after the matrix has emptied, fixes the dimension. An empty
  // embedding is refused here; later ones fail the length check below.
  if (dimension_ == 0 && slot_of_.empty()) {
    if (embedding.empty()) throw InvalidEmbeddingError("An embedding must hold at least one value");
    dimension_ = embedding.size();
    rows_.clear();
    codes_.clear();
  }
  if (embedding.size() != dimension_) {
    throw InvalidEmbeddingError("Embedding length " + std::to_string(embedding.size()) +
                                " differs from the face list's length " + std::to_string(dimension_));
  }
  std::size_t slot;
  // A face already held keeps its slot, and its row is overwritten in place.
  if (auto found = slot_of_.find(face_id); found != slot_of_.end()) {
    slot = found->second;
  } else {
    slot = ids_.size();
    ids_.push_back(face_id);
    alive_.push_back(1);
    code_scale_.push_back(0.0f);
    code_error_.push_back(0.0f);
    code_norm_.push_back(0.0f);
    // Every per-slot vector grows together, so a new slot is a valid index into each of them.
    rows_.resize(rows_.size() + dimension_);
    codes_.resize(codes_.size() + dimension_);
    slot_of_.emplace(face_id, slot);
  }
  std::copy(embedding.begin(), embedding.end(), rows_.begin() + slot * dimension_);
  encode_row(slot);
}

// The scale maps the largest absolute value to ±127. For example, with a largest value of 0.5 the
// scale is 0.003937; 0.1 becomes 25.4, which rounds to 25 and reconstructs as 0.0984, an error of
// 0.0016.
void EmbeddingMatrix::encode_row(std::size_t slot) {
  const float* row = rows_.data() + slot * dimension_;
  std::int8_t* code = codes_.data() + slot * dimension_;
  float largest = 0.0f;
  for (std::size_t i = 0; i < dimension_; ++i) largest = std::max(largest, std::fabs(row[i]));
  // An all-zero row uses scale 1 so the division is defined; its codes are all 0.
  float scale = largest > 0.0f ? largest / 127.0f : 1.0f;
  double error = 0.0, norm = 0.0, code_norm = 0.0;
  for (std::size_t i = 0; i < dimension_; ++i) {
    float q = std::nearbyint(row[i] / scale);
    // The clamp keeps a value that rounds past 127 inside the int8 range.
    q = std::clamp(q, -127.0f, 127.0f);
    code[i] = static_cast<std::int8_t>(q);
    double diff = static_cast<double>(row[i]) - static_cast<double>(q) * scale;
    error += diff * diff;
    norm += static_cast<double>(row[i]) * row[i];
    code_norm += static_cast<double>(q) * q;
  }
  // The norm of the reconstructed row (code * scale), used in the query-side half of the error
  // bound.
  code_norm_[slot] = static_cast<float>(std::sqrt(code_norm) * scale);
  code_scale_[slot] = scale;
  // The quantisation error plus room for the rounding of the float sums.
  code_error_[slot] = static_cast<float>(std::sqrt(error) + 1e-3 * std::sqrt(norm) + 1e-6);
}

// A dead slot stays in place until compaction. Compaction runs once more than 1024 slots are dead
// and they outnumber the live ones: 1500 dead against 1500 live does not compact, but 1501 against
// 1499 does.
void EmbeddingMatrix::remove(const std::string& face_id) {
  auto found = slot_of_.find(face_id);
  if (found == slot_of_.end()) return;
  alive_[found->second] = 0;
  slot_of_.erase(found);
  // ids_ counts every slot, dead or alive.
  std::size_t dead = ids_.size() - slot_of_.size();
  if (dead > 1024 && dead > slot_of_.size()) compact();
  // Once the last face is gone, storage is emptied and the dimension is reset, so the next upsert
  // may use a different length.
  if (slot_of_.empty()) {
    compact();
    dimension_ = 0;
  }
}

// Moves the live slots down in their existing order and repoints slot_of_ for each moved id. Every
// per-slot vector is then cut to the live count.
void EmbeddingMatrix::compact() {
  std::size_t out = 0;
  for (std::size_t slot = 0; slot < ids_.size(); ++slot) {
    if (!alive_[slot]) continue;
    if (out != slot) {
      std::copy_n(rows_.begin() + slot * dimension_, dimension_, rows_.begin() + out * dimension_);
      std::copy_n(codes_.begin() + slot * dimension_, dimension_, codes_.begin() + out * dimension_);
      code_scale_[out] = code_scale_[slot];
      code_error_[out] = code_error_[slot];
      code_norm_[out] = code_norm_[slot];
      ids_[out] = std::move(ids_[slot]);
      alive_[out] = 1;
      slot_of_[ids_[out]] = out;
    }
    ++out;
  }
  ids_.resize(out);
  alive_.resize(out);
  code_scale_.resize(out);
  code_error_.resize(out);
  code_norm_.resize(out);
  rows_.resize(out * dimension_);
  codes_.resize(out * dimension_);
}

// An unknown id gives an empty span. A returned span points into rows_ and becomes invalid once an
// upsert grows the vector or compaction runs.
std::span<const float> EmbeddingMatrix::row(const std::string& face_id) const {
  auto found = slot_of_.find(face_id);
  if (found == slot_of_.end()) return {};
  return row_at(found->second);
}

std::vector<FaceScore> EmbeddingMatrix::scores_at_least(std::span<const float> query,
                                                        double threshold) const {
  std::vector<FaceScore> result;
  // An empty matrix returns nothing without checking the query length.
  if (slot_of_.empty()) return result;
  if (query.size() != dimension_) {
    throw InvalidEmbeddingError("Query embedding length " + std::to_string(query.size()) +
                                " differs from the face list's length " + std::to_string(dimension_));
  }
  double query_norm = 0.0;
  float query_largest = 0.0f;
  for (float v : query) {
    query_norm += static_cast<double>(v) * v;
    query_largest = std::max(query_largest, std::fabs(v));
  }
  query_norm = std::sqrt(query_norm);
  // The query in 16 bits, small enough that no integer sum can overflow.
  const double code_limit =
      std::max(1.0, std::min(16383.0, std::floor(static_cast<double>(INT32_MAX) / (127.0 * dimension_)) - 1));
  // code_limit caps the query codes so the integer sums cannot overflow. For dimension 512,
  // INT32_MAX / (127 * 512) ≈ 33026 minus 1 exceeds 16383, so the cap is 16383; for 2048 it is
  // 8256 - 1 = 8255. query_scale then maps the largest absolute value to code_limit.
  const double query_scale = query_largest > 0.0f ? query_largest / code_limit : 1.0;
  std::vector<std::int16_t> query_codes(dimension_);
  double query_error = 0.0;
  for (std::size_t i = 0; i < dimension_; ++i) {
    // Since |q| ≤ code_limit ≤ 16383, each code fits in int16.
    double q = std::nearbyint(query[i] / query_scale);
    query_codes[i] = static_cast<std::int16_t>(q);
    double diff = query[i] - q * query_scale;
    query_error += diff * diff;
  }
  query_error = std::sqrt(query_error);
  // The CPU check runs once per process because the flag is static.
  static const bool use_avx2 = __builtin_cpu_supports("avx2");
  auto dot_codes = use_avx2 ? dot_codes_avx2 : dot_codes_plain;
  // |q.row - estimate| <= |q| * |row - code*scale| + |q - q16*qscale| * |code*scale|
  // (Cauchy-Schwarz twice); code_error_ also carries room for the rounding of float sums,
  // so no row at or above the threshold is skipped.
  for (std::size_t slot = 0; slot < ids_.size(); ++slot) {
    if (!alive_[slot]) continue;
    double estimate = static_cast<double>(code_scale_[slot]) * query_scale *
                      static_cast<double>(dot_codes(query_codes.data(), codes_.data() + slot * dimension_, dimension_));
    // Adds the row-side and query-side errors, each weighted by the norm of the other vector.
    double bound = query_norm * code_error_[slot] + query_error * code_norm_[slot];
    if (estimate + bound < threshold) continue;
    // Only rows that survive the bound get the float dot product, and only that exact score
    // decides whether the row is kept.
    double score = dot_float(query.data(), rows_.data() + slot * dimension_, dimension_);
    if (score >= threshold) result.push_back({ids_[slot], score});
  }
  return result;
}

}  // namespace orlune
