#pragma once
// Text forms of the stored face objects: JSON with the separators ", " and ": " and no
// indentation; embedding values as the exact float widened to a double, in the shortest
// decimal form that reads back as the same double (a float 0.1 is 0.10000000149011612).
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "util/json.h"

namespace orlune {

using Embedding = std::vector<float>;
using EmbeddingEntries = std::vector<std::pair<std::string, Embedding>>;

// The shortest round-trip text of `value`, laid out as the stored files expect
// ("0.5", "1.0", "1e-05", "-0.0"). `value` must be finite.
std::string shortest_float_text(double value);

// Any JSON value in the stored layout.
std::string dump_spaced_json(const Json& value);

// One face-id -> vector object, keys in the given order.
std::string dump_embedding_object(const std::vector<std::pair<std::string, std::span<const float>>>& faces);

// Parses a face-id -> vector object, keys in text order (a repeated key keeps its first
// place and takes the last vector). Throws CorruptFaceDataError naming `what`.
EmbeddingEntries parse_embedding_object(const std::string& text, const std::string& what);

}  // namespace orlune
