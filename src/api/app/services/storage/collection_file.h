#pragma once
// One collection file of the local store ("events.json" and the like): a JSON array of
// record objects that is always replaced whole.
//
// Locking. Every operation holds a re-entrant in-process lock; every change also holds
// an exclusive flock(2) on "{name}.json.lock" beside the file from its read to its
// rename, so processes sharing the data directory (web service and desktop tool)
// never overwrite each other's changes. The temporary file "{name}.json.tmp" is only
// written under that lock, so two writers never share it. Readers take no file lock:
// the rename makes them see either the old or the new array.
//
// Cache. The parsed array is kept and reused while the file on disk is the one it came
// from. Every change replaces the file through a rename, so each new version is a new
// inode; the cache keeps the file it parsed open, which keeps that inode allocated and
// its number from being reused. The identity (device, inode) of the path therefore
// changes with every replacement, however close in time, and a read that sees the
// cached identity knows the content is unchanged. Size, modification time and change
// time (nanoseconds) are compared too, so a file rewritten in place by hand is noticed
// as well, unless the edit keeps its size and falls within one tick of the file system's
// timestamp clock; the store itself never writes in place. Each read costs an open and
// an fstat; a change by another process is seen at once. With the cache on, the text of
// every record as written is kept as well, so a change serialises only the record it
// touched (the first change after a parse serialises them all).
#include <sys/types.h>
#include <sys/uio.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "util/json.h"

namespace orlune {

enum class CollectionCache { enabled, disabled };

// What a change did to the array. With the cache on, the store keeps the written text of
// every record and serialises only the record a change names; `rewritten` serialises all.
struct RecordChange {
  enum class Kind { none, updated, appended, erased, rewritten };
  Kind kind = Kind::none;
  std::size_t index = 0;  // for updated and erased

  static RecordChange nothing() { return {Kind::none, 0}; }
  static RecordChange updated(std::size_t index) { return {Kind::updated, index}; }
  static RecordChange appended() { return {Kind::appended, 0}; }
  static RecordChange erased(std::size_t index) { return {Kind::erased, index}; }
  static RecordChange rewritten() { return {Kind::rewritten, 0}; }
};

class CollectionFile {
 public:
  // What a file on disk is: a new version is always a new inode (see above).
  struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};
    bool operator==(const Identity& other) const;
  };

  CollectionFile(std::filesystem::path path, CollectionCache cache);
  ~CollectionFile();
  CollectionFile(const CollectionFile&) = delete;
  CollectionFile& operator=(const CollectionFile&) = delete;

  // Writes "[]" when the file does not exist; an existing file is never touched.
  void create_if_missing();

  // Calls `reader` with the current array. The reference is valid only during the call.
  // Throws CorruptCollectionError when the file cannot be read or is not an array of
  // objects.
  void read(const std::function<void(const Json& records)>& reader);

  // Read-modify-write under both locks. `change` edits the array in place and says what
  // it did; the file is rewritten unless that is nothing. `change` must not call back
  // into this collection.
  void modify(const std::function<RecordChange(Json& records)>& change);

  const std::filesystem::path& path() const { return path_; }
  // How many times the file has been parsed (for tests and benchmarks).
  std::size_t parse_count() const { return parse_count_.load(); }

 private:
  class FileLock;

  Json& load();
  void store(const RecordChange& change);  // writes records_
  // The file text in pieces; `whole` holds it when there is no per-record text.
  std::vector<iovec> serialise(const RecordChange& change, std::string& whole);
  void forget_cache();
  void keep_open(int fd, const Identity& identity);

  const std::filesystem::path path_;
  const std::filesystem::path temp_path_;
  const std::filesystem::path lock_path_;
  const CollectionCache cache_;

  std::recursive_mutex mutex_;
  int file_lock_depth_ = 0;
  int file_lock_fd_ = -1;

  Json records_ = Json::array();
  // With the cache on: the text of each record as last written, indented for its place
  // in the array; valid while `record_texts_valid_`.
  std::vector<std::string> record_texts_;
  bool record_texts_valid_ = false;
  bool cached_ = false;
  Identity cached_identity_;
  int cached_fd_ = -1;  // keeps the cached file's inode allocated
  std::atomic<std::size_t> parse_count_{0};
};

}  // namespace orlune
