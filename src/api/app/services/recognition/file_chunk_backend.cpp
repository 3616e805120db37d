/*
 * Keeps each face list's embeddings as JSON files: a manifest and chunk files in the list's
 * folder, plus an older single file beside the folder that can be read and deleted. Every path
 * goes through list_folder or legacy_file, so the face list id is checked before any file is
 * touched. Writes go through replace_file; reading an absent file gives nullopt or an empty chunk.
 */
#include "recognition/file_chunk_backend.h"

#include <algorithm>

#include "recognition/face_errors.h"
#include "recognition/face_file_io.h"
#include "recognition/face_list_id.h"

namespace orlune {
namespace fs = std::filesystem;

FileChunkBackend::FileChunkBackend(const fs::path& local_data_dir) : root_(local_data_dir / "embeddings") {
  fs::create_directories(root_);
}

fs::path FileChunkBackend::list_folder(const std::string& face_list_id, bool create) const {
  require_storable_face_list_id(face_list_id);
  fs::path folder = root_ / face_list_id;
  // Reads and writes pass true, so even reading a manifest or chunk creates the folder; deleting
  // and listing pass false.
  if (create) fs::create_directories(folder);
  return folder;
}

fs::path FileChunkBackend::chunk_file(const std::string& face_list_id, const std::string& chunk_id,
                                      bool create) const {
  fs::path folder = list_folder(face_list_id, create);
  // The same rules as for face list ids, but reported as CorruptFaceDataError.
  if (chunk_id.empty() || chunk_id == "." || chunk_id == ".." ||
      chunk_id.find_first_of(std::string("/\\\0", 3)) != std::string::npos) {
    throw CorruptFaceDataError("Invalid chunk id \"" + chunk_id + "\" in face list " + face_list_id);
  }
  return folder / (chunk_id + ".json");
}

fs::path FileChunkBackend::legacy_file(const std::string& face_list_id) const {
  require_storable_face_list_id(face_list_id);
  return root_ / (face_list_id + ".json");
}

std::optional<EmbeddingEntries> FileChunkBackend::read_legacy(const std::string& face_list_id) {
  fs::path file = legacy_file(face_list_id);
  auto text = read_file_if_exists(file);
  if (!text) return std::nullopt;
  return parse_embedding_object(*text, file.string());
}

void FileChunkBackend::delete_legacy(const std::string& face_list_id) {
  fs::path file = legacy_file(face_list_id);
  std::error_code ignored;
  // A missing file is not an error here.
  fs::remove(file, ignored);
}

std::optional<Json> FileChunkBackend::read_manifest(const std::string& face_list_id) {
  fs::path file = list_folder(face_list_id, true) / "manifest.json";
  auto text = read_file_if_exists(file);
  if (!text) return std::nullopt;
  try {
    return Json::parse(*text);
  } catch (const Json::exception& error) {
    // Rethrown with the file path and the parser's message.
    throw CorruptFaceDataError("Invalid manifest " + file.string() + ": " + error.what());
  }
}

void FileChunkBackend::write_manifest(const std::string& face_list_id, const Json& manifest) {
  replace_file(list_folder(face_list_id, true) / "manifest.json", dump_spaced_json(manifest));
}

EmbeddingEntries FileChunkBackend::read_chunk(const std::string& face_list_id, const std::string& chunk_id) {
  fs::path file = chunk_file(face_list_id, chunk_id, true);
  auto text = read_file_if_exists(file);
  if (!text) return {};
  return parse_embedding_object(*text, file.string());
}

void FileChunkBackend::write_chunk(const std::string& face_list_id, const std::string& chunk_id,
                                   const ChunkFaces& faces) {
  replace_file(chunk_file(face_list_id, chunk_id, true), dump_embedding_object(faces));
}

void FileChunkBackend::delete_chunk(const std::string& face_list_id, const std::string& chunk_id) {
  fs::path file = chunk_file(face_list_id, chunk_id, false);
  std::error_code ignored;
  fs::remove(file, ignored);
}

std::vector<std::string> FileChunkBackend::list_chunk_ids(const std::string& face_list_id) {
  fs::path folder = list_folder(face_list_id, false);
  std::vector<std::string> ids;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return ids;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    std::string name = entry.path().filename().string();
    // Only names starting with "c" and ending in ".json" count, so manifest.json is skipped;
    // "c0001.json" yields "c0001".
    if (name.size() > 5 && name[0] == 'c' && name.ends_with(".json")) {
      ids.push_back(name.substr(0, name.size() - 5));
    }
  }
  // Lexical order: "c10" sorts before "c9".
  std::sort(ids.begin(), ids.end());
  return ids;
}

void FileChunkBackend::delete_all(const std::string& face_list_id) {
  delete_legacy(face_list_id);
  fs::path folder = list_folder(face_list_id, false);
  std::error_code ec;
  if (fs::is_directory(folder, ec)) {
    // Entries are removed one level deep with errors ignored; the folder removal below succeeds
    // only once the folder is empty.
    for (const auto& entry : fs::directory_iterator(folder)) {
      std::error_code ignored;
      fs::remove(entry.path(), ignored);
    }
  }
  std::error_code ignored;
  fs::remove(folder, ignored);
}

}  // namespace orlune
