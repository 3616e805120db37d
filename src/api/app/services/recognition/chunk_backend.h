#pragma once
// Where the chunked embedding store keeps its objects. Each face list has a manifest,
// chunk objects and possibly an older single object ("legacy") from the previous layout.
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "recognition/face_json_format.h"
#include "util/json.h"

namespace orlune {

using ChunkFaces = std::vector<std::pair<std::string, std::span<const float>>>;

class ChunkBackend {
 public:
  virtual ~ChunkBackend() = default;
  virtual std::optional<EmbeddingEntries> read_legacy(const std::string& face_list_id) = 0;
  virtual void delete_legacy(const std::string& face_list_id) = 0;
  virtual std::optional<Json> read_manifest(const std::string& face_list_id) = 0;
  virtual void write_manifest(const std::string& face_list_id, const Json& manifest) = 0;
  // An empty list when the chunk does not exist.
  virtual EmbeddingEntries read_chunk(const std::string& face_list_id, const std::string& chunk_id) = 0;
  virtual void write_chunk(const std::string& face_list_id, const std::string& chunk_id,
                           const ChunkFaces& faces) = 0;
  virtual void delete_chunk(const std::string& face_list_id, const std::string& chunk_id) = 0;
  // Chunk ids sorted by name.
  virtual std::vector<std::string> list_chunk_ids(const std::string& face_list_id) = 0;
  virtual void delete_all(const std::string& face_list_id) = 0;
};

}  // namespace orlune
