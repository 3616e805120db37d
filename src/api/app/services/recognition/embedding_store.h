#pragma once
// The chunked face embedding store: per face list the map face id -> embedding, kept in
// chunks of a bounded number of faces plus a small manifest, so that enrolling the faces
// of one photo rewrites only the open chunk. Every face list is cached in memory from its
// first use on; reads never go back to storage.
//
// Stored layout of one face list (file backend; the same names as blobs in azure mode):
//   manifest.json  {"version": 2, "chunk_size": 500, "chunks": ["c0000", ...], "active_chunk": "c0000"}
//   c0000.json     {"<face id>": [0.0123, ...], ...}
// An older single object per face list is migrated to chunks on first load.
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "recognition/chunk_backend.h"
#include "recognition/embedding_matrix.h"
#include "recognition/face_json_format.h"

namespace orlune {

// `embedding_chunk_size` as the store uses it: 0 (or absent) means 500, below 10 means 10.
long long effective_chunk_size(long long setting);

class ChunkedFaceEmbeddingStore {
 public:
  ChunkedFaceEmbeddingStore(std::unique_ptr<ChunkBackend> backend, long long chunk_size_setting);

  // Loads the face list (migrating an older single object, if any).
  void ensure_event(const std::string& face_list_id);
  void save(const std::string& face_list_id, const std::string& face_id, std::span<const float> embedding);
  // Returns at once for an empty list. Callers run on worker threads already.
  void save_many(const std::string& face_list_id, const EmbeddingEntries& faces);
  // Adds or replaces the faces and writes what changed before returning. Throws
  // InvalidEmbeddingError (nothing changed) when a vector's length differs from the face
  // list's or holds a value that is not finite.
  void save_many_sync(const std::string& face_list_id, const EmbeddingEntries& faces);
  // A copy of every face, in enumeration order.
  EmbeddingEntries get_all(const std::string& face_list_id);
  // The faces whose dot product with `query` is at least `threshold`, in enumeration
  // order, scored in place without copying the face list.
  std::vector<FaceScore> scores_at_least(const std::string& face_list_id, std::span<const float> query,
                                         double threshold);
  std::size_t face_count(const std::string& face_list_id);
  // Removes the faces (unknown ids are ignored); returns at once for an empty list.
  void delete_faces(const std::string& face_list_id, const std::vector<std::string>& face_ids);
  // Forgets the face list and deletes all its stored objects.
  void clear(const std::string& face_list_id);

  ChunkBackend& backend() { return *backend_; }

 private:
  struct FaceList {
    Json manifest;
    std::unordered_map<std::string, std::vector<std::string>> chunks;  // chunk id -> face ids in order
    std::unordered_map<std::string, std::string> face_chunk;
    EmbeddingMatrix cache;
    std::set<std::string> dirty;
    bool manifest_dirty = false;
  };

  FaceList& ensure_loaded(const std::string& face_list_id);
  Json new_manifest() const;
  std::string active_chunk_id(FaceList& list);
  std::string new_chunk_id(const FaceList& list) const;
  void flush(const std::string& face_list_id, FaceList& list);

  std::unique_ptr<ChunkBackend> backend_;
  long long chunk_size_;
  std::unordered_map<std::string, FaceList> lists_;
};

// The store of the process, created on first use: file backend under `local_data_dir`.
// Azure data mode throws FaceServiceUnavailableError (the blob backend is not in this build).
ChunkedFaceEmbeddingStore& get_embedding_store();

}  // namespace orlune
