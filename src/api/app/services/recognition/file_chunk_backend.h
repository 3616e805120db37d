/*
 * A ChunkBackend over plain files under one directory fixed at construction. The overrides are the
 * ChunkBackend operations; the private helpers build and check each path, and only list_folder and
 * chunk_file create folders, when `create` is set. root() gives the embeddings folder, not the
 * data directory passed in.
 */
#pragma once
// Chunk backend on the local data directory:
//   {root}/embeddings/{face_list_id}/manifest.json, .../{chunk_id}.json, and the older
//   {root}/embeddings/{face_list_id}.json.
#include <filesystem>

#include "recognition/chunk_backend.h"

namespace orlune {

class FileChunkBackend : public ChunkBackend {
 public:
  // Creates {local_data_dir}/embeddings.
  explicit FileChunkBackend(const std::filesystem::path& local_data_dir);

  std::optional<EmbeddingEntries> read_legacy(const std::string& face_list_id) override;
  void delete_legacy(const std::string& face_list_id) override;
  std::optional<Json> read_manifest(const std::string& face_list_id) override;
  void write_manifest(const std::string& face_list_id, const Json& manifest) override;
  EmbeddingEntries read_chunk(const std::string& face_list_id, const std::string& chunk_id) override;
  void write_chunk(const std::string& face_list_id, const std::string& chunk_id,
                   const ChunkFaces& faces) override;
  void delete_chunk(const std::string& face_list_id, const std::string& chunk_id) override;
  std::vector<std::string> list_chunk_ids(const std::string& face_list_id) override;
  void delete_all(const std::string& face_list_id) override;

  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path list_folder(const std::string& face_list_id, bool create) const;
  std::filesystem::path chunk_file(const std::string& face_list_id, const std::string& chunk_id,
                                   bool create) const;
  std::filesystem::path legacy_file(const std::string& face_list_id) const;

  // Always {local_data_dir}/embeddings; every file path is built beneath it.
  std::filesystem::path root_;
};

}  // namespace orlune
