/*
 * Persists each face list's embeddings through a ChunkBackend as numbered chunks of faces plus a
 * JSON manifest that lists the chunks and names the active one. It keeps a loaded FaceList per
 * list in memory: the manifest, the members of each chunk, the chunk holding each face, an
 * EmbeddingMatrix cache and the set of dirty chunks. Each public method takes one process-wide
 * mutex and loads the list on first use, converting a legacy store into chunks. It then changes
 * memory, marks the touched chunks dirty, and calls flush, which writes dirty chunks, deletes
 * emptied ones, rewrites a changed manifest and removes the legacy data. get_embedding_store
 * builds the one process instance from the settings.
 */
#include "recognition/embedding_store.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "recognition/face_errors.h"
#include "recognition/file_chunk_backend.h"
#include "settings.h"

namespace orlune {

namespace {

// One lock for every embedding operation of the process, whatever the face list.
std::mutex _embedding_save_lock;

// A number is truncated and a string is parsed; for example "2" gives 2 and "abc" gives 0.
// Anything else gives 0. A version of 2 or more selects the chunked format.
long long manifest_version(const Json& manifest) {
  if (!manifest.is_object()) return 0;
  auto it = manifest.find("version");
  if (it == manifest.end() || it->is_null()) return 0;
  if (it->is_number()) return static_cast<long long>(it->get<double>());
  if (it->is_string()) {
    try {
      return std::stoll(it->get<std::string>());
    } catch (const std::exception&) {
      return 0;
    }
  }
  return 0;
}

// A missing or non-array "chunks" gives no ids, and entries that are not strings are skipped.
std::vector<std::string> manifest_chunks(const Json& manifest) {
  std::vector<std::string> ids;
  auto it = manifest.find("chunks");
  if (it == manifest.end() || !it->is_array()) return ids;
  for (const auto& id : *it) {
    if (id.is_string()) ids.push_back(id.get<std::string>());
  }
  return ids;
}

// The name is "c" followed by at least four digits: 7 gives "c0007" and 12345 gives "c12345".
std::string chunk_name(long long index) {
  char text[32];
  std::snprintf(text, sizeof text, "c%04lld", index);
  return text;
}

// With dimension 0, the first vector sets the length. Every vector must be non-empty, have that
// length and be finite, and the first bad one throws. Callers run this before changing anything.
void check_embeddings(const EmbeddingEntries& faces, std::size_t dimension) {
  for (const auto& [face_id, vector] : faces) {
    if (dimension == 0) dimension = vector.size();
    if (vector.empty() || vector.size() != dimension) {
      throw InvalidEmbeddingError("Embedding of face " + face_id + " has " + std::to_string(vector.size()) +
                                  " values; the face list's vectors have " + std::to_string(dimension));
    }
    for (float v : vector) {
      if (!std::isfinite(v)) throw InvalidEmbeddingError("Embedding of face " + face_id + " is not finite");
    }
  }
}

}  // namespace

// 0 means 500; any other value is raised to at least 10, so 3 gives 10, a negative value gives 10,
// and 800 stays 800.
long long effective_chunk_size(long long setting) {
  if (setting == 0) return 500;
  return std::max(setting, 10LL);
}

ChunkedFaceEmbeddingStore::ChunkedFaceEmbeddingStore(std::unique_ptr<ChunkBackend> backend,
                                                     long long chunk_size_setting)
    : backend_(std::move(backend)), chunk_size_(effective_chunk_size(chunk_size_setting)) {}

// Version 2 makes a later load take the chunked path; there is no active chunk yet.
Json ChunkedFaceEmbeddingStore::new_manifest() const {
  Json manifest = Json::object();
  manifest["version"] = 2;
  manifest["chunk_size"] = chunk_size_;
  manifest["chunks"] = Json::array();
  manifest["active_chunk"] = nullptr;
  return manifest;
}

// A list already in lists_ is returned as is. Otherwise the manifest decides the path: version 2
// or more loads the chunked store, and anything else falls back to the legacy store.
ChunkedFaceEmbeddingStore::FaceList& ChunkedFaceEmbeddingStore::ensure_loaded(const std::string& face_list_id) {
  if (auto found = lists_.find(face_list_id); found != lists_.end()) return found->second;

  FaceList list;
  // Loading a face records it in the cache, in the face-to-chunk map and among the chunk's
  // members.
  auto add_chunk = [&list](const std::string& chunk_id, EmbeddingEntries entries) {
    auto& members = list.chunks[chunk_id];
    for (auto& [face_id, vector] : entries) {
      if (auto previous = list.face_chunk.find(face_id); previous != list.face_chunk.end()) {
        // A face in two chunks: the later chunk wins; the earlier copy is dropped from
        // memory so that the next write of that chunk no longer carries it.
        auto& earlier = list.chunks[previous->second];
        earlier.erase(std::remove(earlier.begin(), earlier.end(), face_id), earlier.end());
      }
      list.cache.upsert(face_id, vector);
      list.face_chunk[face_id] = chunk_id;
      members.push_back(face_id);
    }
  };

  std::optional<Json> stored = backend_->read_manifest(face_list_id);
  if (stored && manifest_version(*stored) >= 2) {
    list.manifest = std::move(*stored);
    std::vector<std::string> chunk_ids = manifest_chunks(list.manifest);
    bool discovered = false;
    // A chunked manifest that lists no chunks falls back to asking the backend which chunks exist.
    if (chunk_ids.empty()) {
      chunk_ids = backend_->list_chunk_ids(face_list_id);
      discovered = !chunk_ids.empty();
    }
    for (const auto& chunk_id : chunk_ids) add_chunk(chunk_id, backend_->read_chunk(face_list_id, chunk_id));
    // When neither the manifest nor the backend knows any chunk, a fresh manifest replaces the
    // stored one.
    if (chunk_ids.empty()) {
      list.manifest = new_manifest();
    } else if (discovered) {
      // Chunks found by listing are recorded in the manifest (written with the next
      // change), so that a new chunk never takes the id of one of them.
      list.manifest["chunks"] = chunk_ids;
      list.manifest["active_chunk"] = chunk_ids.back();
      list.manifest_dirty = true;
    }
    return lists_.emplace(face_list_id, std::move(list)).first->second;
  }

  std::optional<EmbeddingEntries> legacy = backend_->read_legacy(face_list_id);
  list.manifest = new_manifest();
  if (legacy && !legacy->empty()) {
    // Bad legacy data throws here, before the list is installed, so the next call tries again.
    check_embeddings(*legacy, 0);
    const std::size_t size = static_cast<std::size_t>(chunk_size_);
    Json chunk_ids = Json::array();
    // The legacy entries are cut into runs of chunk_size_ faces named c0000, c0001 and so on. For
    // example, 1200 faces with size 500 give c0000 (500), c0001 (500) and c0002 (200), with the
    // last one active.
    for (std::size_t start = 0, index = 0; start < legacy->size(); start += size, ++index) {
      std::string chunk_id = chunk_name(static_cast<long long>(index));
      EmbeddingEntries run(legacy->begin() + start,
                           legacy->begin() + std::min(legacy->size(), start + size));
      add_chunk(chunk_id, std::move(run));
      chunk_ids.push_back(chunk_id);
      list.dirty.insert(chunk_id);
    }
    list.manifest["chunks"] = chunk_ids;
    list.manifest["active_chunk"] = chunk_ids.back();
    list.manifest_dirty = true;
    // The list is installed first because flush works on the stored FaceList. flush writes every
    // chunk and the manifest, then deletes the legacy data.
    FaceList& installed = lists_.emplace(face_list_id, std::move(list)).first->second;
    flush(face_list_id, installed);
    return installed;
  }
  // A list with nothing stored starts empty, and its manifest is written with the first change.
  return lists_.emplace(face_list_id, std::move(list)).first->second;
}

// When every manifest id starting with "c" is "c" plus digits, the next id is one past the
// highest; c0000 and c0003 give c0004. If none start with "c", or one is not numeric, the count of
// listed ids is the starting point. Either way the number is raised until the name is free.
std::string ChunkedFaceEmbeddingStore::new_chunk_id(const FaceList& list) const {
  std::vector<std::string> ids = manifest_chunks(list.manifest);
  if (ids.empty() && list.chunks.empty()) return chunk_name(0);
  long long next = -1;
  bool all_numbered = true, any_c = false;
  for (const auto& id : ids) {
    if (id.empty() || id[0] != 'c') continue;
    any_c = true;
    std::string rest = id.substr(1);
    // Fewer than 18 digits keeps stoll within range.
    bool digits = !rest.empty() && rest.size() < 18 &&
                  std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!digits) {
      all_numbered = false;
      break;
    }
    next = std::max(next, std::stoll(rest) + 1);
  }
  if (!any_c || !all_numbered) next = static_cast<long long>(ids.size());
  // Never reuse the id of a chunk that is listed or held in memory.
  auto taken = [&](const std::string& id) {
    return list.chunks.count(id) != 0 || std::find(ids.begin(), ids.end(), id) != ids.end();
  };
  while (taken(chunk_name(next))) ++next;
  return chunk_name(next);
}

// A non-zero chunk_size stored in the manifest wins over the current setting, so a list keeps the
// size it was written with. The active chunk is reused while it holds fewer faces than that;
// otherwise a new chunk is appended to the manifest and becomes active.
std::string ChunkedFaceEmbeddingStore::active_chunk_id(FaceList& list) {
  long long size = chunk_size_;
  if (auto it = list.manifest.find("chunk_size"); it != list.manifest.end() && it->is_number()) {
    long long stored = static_cast<long long>(it->get<double>());
    if (stored != 0) size = stored;
  }
  if (auto it = list.manifest.find("active_chunk"); it != list.manifest.end() && it->is_string()) {
    auto chunk = list.chunks.find(it->get<std::string>());
    if (chunk != list.chunks.end() && static_cast<long long>(chunk->second.size()) < size) return chunk->first;
  }
  std::string chunk_id = new_chunk_id(list);
  // Creating the empty member list makes the new chunk exist in memory before any face is added to
  // it.
  list.chunks[chunk_id];
  if (!list.manifest.contains("chunks") || !list.manifest["chunks"].is_array()) {
    list.manifest["chunks"] = Json::array();
  }
  list.manifest["chunks"].push_back(chunk_id);
  list.manifest["active_chunk"] = chunk_id;
  list.manifest_dirty = true;
  return chunk_id;
}

// A dirty chunk with members is rewritten whole from the cache rows, in member order. A dirty
// chunk that is empty or unknown is deleted from the backend and from the manifest's list; if it
// was active, the last remaining chunk becomes active, or none.
void ChunkedFaceEmbeddingStore::flush(const std::string& face_list_id, FaceList& list) {
  for (const std::string& chunk_id : list.dirty) {
    auto chunk = list.chunks.find(chunk_id);
    if (chunk != list.chunks.end() && !chunk->second.empty()) {
      ChunkFaces faces;
      faces.reserve(chunk->second.size());
      for (const auto& face_id : chunk->second) faces.emplace_back(face_id, list.cache.row(face_id));
      backend_->write_chunk(face_list_id, chunk_id, faces);
      continue;
    }
    backend_->delete_chunk(face_list_id, chunk_id);
    if (auto it = list.manifest.find("chunks"); it != list.manifest.end() && it->is_array()) {
      Json remaining = Json::array();
      for (const auto& id : *it) {
        if (!(id.is_string() && id.get<std::string>() == chunk_id)) remaining.push_back(id);
      }
      *it = std::move(remaining);
    }
    auto active = list.manifest.find("active_chunk");
    if (active != list.manifest.end() && active->is_string() && active->get<std::string>() == chunk_id) {
      auto left = manifest_chunks(list.manifest);
      list.manifest["active_chunk"] = left.empty() ? Json(nullptr) : Json(left.back());
    }
    list.manifest_dirty = true;
    if (chunk != list.chunks.end()) list.chunks.erase(chunk);
  }
  list.dirty.clear();
  if (list.manifest_dirty) {
    backend_->write_manifest(face_list_id, list.manifest);
    list.manifest_dirty = false;
    // The legacy data is deleted only after a manifest has been written, so the faces remain
    // stored somewhere at every point.
    backend_->delete_legacy(face_list_id);
  }
}

void ChunkedFaceEmbeddingStore::ensure_event(const std::string& face_list_id) {
  std::lock_guard guard(_embedding_save_lock);
  ensure_loaded(face_list_id);
}

void ChunkedFaceEmbeddingStore::save(const std::string& face_list_id, const std::string& face_id,
                                     std::span<const float> embedding) {
  // The span is copied into an owned Embedding before saving.
  save_many(face_list_id, {{face_id, Embedding(embedding.begin(), embedding.end())}});
}

void ChunkedFaceEmbeddingStore::save_many(const std::string& face_list_id, const EmbeddingEntries& faces) {
  if (faces.empty()) return;
  save_many_sync(face_list_id, faces);
}

// Faces are validated against the cache's dimension before any change, where 0 for an empty list
// lets the first vector set it. A face already held leaves its chunk and joins the active one, so
// both chunks become dirty; for example, f in c0000 with c0002 active rewrites both. When an id
// appears twice in faces, its last vector wins.
void ChunkedFaceEmbeddingStore::save_many_sync(const std::string& face_list_id, const EmbeddingEntries& faces) {
  if (faces.empty()) return;
  std::lock_guard guard(_embedding_save_lock);
  FaceList& list = ensure_loaded(face_list_id);
  check_embeddings(faces, list.cache.dimension());
  for (const auto& [face_id, vector] : faces) {
    if (auto holder = list.face_chunk.find(face_id); holder != list.face_chunk.end()) {
      auto& members = list.chunks[holder->second];
      members.erase(std::remove(members.begin(), members.end(), face_id), members.end());
      list.dirty.insert(holder->second);
    }
    std::string chunk_id = active_chunk_id(list);
    list.chunks[chunk_id].push_back(face_id);
    list.face_chunk[face_id] = chunk_id;
    list.cache.upsert(face_id, vector);
    list.dirty.insert(chunk_id);
  }
  flush(face_list_id, list);
}

// The copy follows the cache's enumeration order.
EmbeddingEntries ChunkedFaceEmbeddingStore::get_all(const std::string& face_list_id) {
  std::lock_guard guard(_embedding_save_lock);
  FaceList& list = ensure_loaded(face_list_id);
  EmbeddingEntries copy;
  copy.reserve(list.cache.size());
  list.cache.for_each([&copy](const std::string& face_id, std::span<const float> row) {
    copy.emplace_back(face_id, Embedding(row.begin(), row.end()));
  });
  return copy;
}

// Throws InvalidEmbeddingError when the query length differs from the list's dimension.
std::vector<FaceScore> ChunkedFaceEmbeddingStore::scores_at_least(const std::string& face_list_id,
                                                                  std::span<const float> query,
                                                                  double threshold) {
  std::lock_guard guard(_embedding_save_lock);
  return ensure_loaded(face_list_id).cache.scores_at_least(query, threshold);
}

std::size_t ChunkedFaceEmbeddingStore::face_count(const std::string& face_list_id) {
  std::lock_guard guard(_embedding_save_lock);
  return ensure_loaded(face_list_id).cache.size();
}

// Unknown ids are ignored. A chunk emptied here is deleted by flush.
void ChunkedFaceEmbeddingStore::delete_faces(const std::string& face_list_id,
                                             const std::vector<std::string>& face_ids) {
  if (face_ids.empty()) return;
  std::lock_guard guard(_embedding_save_lock);
  FaceList& list = ensure_loaded(face_list_id);
  for (const auto& face_id : face_ids) {
    list.cache.remove(face_id);
    auto holder = list.face_chunk.find(face_id);
    if (holder == list.face_chunk.end()) continue;
    auto& members = list.chunks[holder->second];
    members.erase(std::remove(members.begin(), members.end(), face_id), members.end());
    list.dirty.insert(holder->second);
    list.face_chunk.erase(holder);
  }
  flush(face_list_id, list);
}

// Drops the copy in memory and everything the backend holds for the list; the next use starts
// empty.
void ChunkedFaceEmbeddingStore::clear(const std::string& face_list_id) {
  std::lock_guard guard(_embedding_save_lock);
  lists_.erase(face_list_id);
  backend_->delete_all(face_list_id);
}

// The store is built once under call_once. If the lambda throws, as it does in the Azure data
// mode, call_once is not marked done, so every later call tries again and throws again.
ChunkedFaceEmbeddingStore& get_embedding_store() {
  static std::once_flag created;
  static std::unique_ptr<ChunkedFaceEmbeddingStore> store;
  std::call_once(created, [] {
    const Settings& config = settings();
    if (config.azure_data_mode()) {
      throw FaceServiceUnavailableError(
          "The embedding store for data_mode \"azure\" (blob backend) is not available in this build");
    }
    store = std::make_unique<ChunkedFaceEmbeddingStore>(
        std::make_unique<FileChunkBackend>(config.local_data_dir), config.embedding_chunk_size);
  });
  return *store;
}

}  // namespace orlune
