/*
 * Keeps one JSON array of objects in a file. An in-process mutex guards every call, and writers
 * also hold an exclusive flock on a sibling ".lock" file. load parses the file again only when its
 * identity (device, inode, size, modification and change times) differs from the cached one.
 * modify runs the caller's change on the loaded array. The RecordChange it returns lets serialise
 * re-render only the records that changed. store writes the text to ".tmp", flushes it with
 * fdatasync and renames it over the file, so readers always see a whole file.
 */
#include "storage/collection_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <system_error>
#include <utility>

#include "util/fd_io.h"
#include "errors.h"

namespace orlune {
namespace {

std::string describe_errno(int error) { return std::generic_category().message(error); }

[[noreturn]] void throw_io_error(const std::string& what, const std::filesystem::path& path,
                                 int error) {
  throw std::system_error(error, std::generic_category(), what + " " + path.string());
}

std::filesystem::path with_suffix(const std::filesystem::path& path, const char* suffix) {
  std::filesystem::path result = path;
  result += suffix;
  return result;
}

// Writes every piece in order, in batches of at most IOV_MAX.
void write_pieces(int fd, std::vector<iovec>& pieces, const std::filesystem::path& path) {
  std::size_t first = 0;
  while (first < pieces.size()) {
    const int count = static_cast<int>(std::min<std::size_t>(IOV_MAX, pieces.size() - first));
    const ssize_t written = ::writev(fd, &pieces[first], count);
    if (written < 0) {
      if (errno == EINTR) continue;
      throw_io_error("cannot write", path, errno);
    }
    std::size_t left = static_cast<std::size_t>(written);
    // Skipping a zero-length piece also counts as progress. A write of 0 bytes that skips nothing
    // throws EIO instead of looping forever.
    bool progressed = written > 0;
    while (first < pieces.size() && left >= pieces[first].iov_len) {
      left -= pieces[first].iov_len;
      progressed = progressed || pieces[first].iov_len == 0;
      ++first;
    }
    if (left > 0) {
      pieces[first].iov_base = static_cast<char*>(pieces[first].iov_base) + left;
      pieces[first].iov_len -= left;
    }
    if (!progressed) throw_io_error("cannot write", path, EIO);
  }
}

bool same_time(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

// Two stats count as the same file only if every field, down to the nanoseconds of both times, is
// equal.
bool CollectionFile::Identity::operator==(const Identity& other) const {
  return device == other.device && inode == other.inode && size == other.size &&
         same_time(modified, other.modified) && same_time(changed, other.changed);
}

// Holds the exclusive cross-process lock for the outermost modify of this thread; the
// in-process mutex is already held, so the depth counter needs no guard of its own.
class CollectionFile::FileLock {
 public:
  explicit FileLock(CollectionFile& file) : file_(file) {
    // Only the outermost lock opens and locks the lock file; nested locks only raise the depth. On
    // failure the depth is restored, so a later attempt starts over.
    if (file_.file_lock_depth_++ > 0) return;
    const int fd = ::open(file_.lock_path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
      --file_.file_lock_depth_;
      throw_io_error("cannot open lock file", file_.lock_path_, errno);
    }
    // flock waits until other processes release their lock, retrying when a signal interrupts the
    // wait.
    while (::flock(fd, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      --file_.file_lock_depth_;
      throw_io_error("cannot lock", file_.lock_path_, error);
    }
    file_.file_lock_fd_ = fd;
  }
  ~FileLock() {
    if (--file_.file_lock_depth_ > 0) return;
    ::close(file_.file_lock_fd_);  // closing the only descriptor releases the flock
    file_.file_lock_fd_ = -1;
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  CollectionFile& file_;
};

namespace {
CollectionFile::Identity identity_of(const struct stat& st) {
  CollectionFile::Identity id;
  id.device = st.st_dev;
  id.inode = st.st_ino;
  id.size = st.st_size;
  id.modified = st.st_mtim;
  id.changed = st.st_ctim;
  return id;
}
}  // namespace

CollectionFile::CollectionFile(std::filesystem::path path, CollectionCache cache)
    : path_(std::move(path)),
      temp_path_(with_suffix(path_, ".tmp")),
      lock_path_(with_suffix(path_, ".lock")),
      cache_(cache) {}

CollectionFile::~CollectionFile() {
  if (cached_fd_ >= 0) ::close(cached_fd_);
}

// Clears the parsed array's cache state, the per-record texts and the descriptor kept open, so the
// next load parses the file again.
void CollectionFile::forget_cache() {
  cached_ = false;
  record_texts_valid_ = false;
  record_texts_.clear();
  if (cached_fd_ >= 0) ::close(cached_fd_);
  cached_fd_ = -1;
}

// Keeping the descriptor open keeps its inode in use, so no new file can get the same device and
// inode number while the cache compares against them.
void CollectionFile::keep_open(int fd, const Identity& identity) {
  if (cached_fd_ >= 0) ::close(cached_fd_);
  cached_fd_ = fd;
  cached_identity_ = identity;
  cached_ = true;
}

// The check runs under the file lock, so a file that another process created in the meantime is
// found by stat and left untouched. A missing file is written as an empty array.
void CollectionFile::create_if_missing() {
  std::lock_guard guard(mutex_);
  FileLock lock(*this);
  struct stat st {};
  if (::stat(path_.c_str(), &st) == 0) return;
  if (errno != ENOENT) throw_io_error("cannot inspect", path_, errno);
  forget_cache();
  records_ = Json::array();
  store(RecordChange::rewritten());
}

Json& CollectionFile::load() {
  const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  // A missing or unreadable file is also reported as CorruptCollectionError.
  if (fd < 0) {
    const int error = errno;
    forget_cache();
    throw CorruptCollectionError("Collection file " + path_.string() +
                                 " cannot be read: " + describe_errno(error));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    forget_cache();
    throw CorruptCollectionError("Collection file " + path_.string() +
                                 " cannot be read: " + describe_errno(error));
  }
  const Identity identity = identity_of(st);
  // Cache hit: the new descriptor is closed and the array already in memory is returned without
  // parsing.
  if (cache_ == CollectionCache::enabled && cached_ && identity == cached_identity_) {
    ::close(fd);
    return records_;
  }
  forget_cache();

  std::string text;
  text.reserve(static_cast<std::size_t>(st.st_size) + 1);
  if (const int error = read_fd_to_end(fd, text); error != 0) {
    ::close(fd);
    throw CorruptCollectionError("Collection file " + path_.string() +
                                 " cannot be read: " + describe_errno(error));
  }

  // Every damaged-file path leaves records_ as an empty array with no cache, so the next load
  // reads the file again.
  auto damaged = [&](const std::string& detail) {
    ::close(fd);
    records_ = Json::array();
    return CorruptCollectionError("Collection file " + path_.string() + " is damaged: " + detail);
  };
  Json parsed;
  try {
    parsed = Json::parse(text);
  } catch (const Json::exception& e) {
    throw damaged(e.what());
  }
  if (!parsed.is_array()) throw damaged("it does not hold a JSON array");
  // Every element must be an object; one bad element rejects the whole file.
  for (const Json& record : parsed) {
    if (!record.is_object()) throw damaged("an element of its array is not an object");
  }
  // Counts only real parses, not cache hits.
  ++parse_count_;
  records_ = std::move(parsed);
  if (cache_ == CollectionCache::enabled) {
    // The identity comes from this descriptor's own fstat, so it describes exactly the bytes just
    // parsed.
    keep_open(fd, identity);
  } else {
    ::close(fd);
  }
  return records_;
}

namespace {
// A record's text as it stands inside the stored array: its own indented text shifted
// one level in, first line included. JSON strings hold no raw line breaks, so every line break is
// layout.
std::string record_text(const Json& record) {
  const std::string own = dump_stored_json(record);
  std::string shifted = "  ";
  shifted.reserve(own.size() + own.size() / 8);
  for (const char c : own) {
    shifted.push_back(c);
    if (c == '\n') shifted.append("  ");
  }
  return shifted;
}
}  // namespace

// The file text; equal to dump_stored_json(records_), but with the cache on only the
// records named by `change` are serialised again.
std::vector<iovec> CollectionFile::serialise(const RecordChange& change, std::string& whole) {
  // iovec wants a non-const pointer, but writev only reads through it.
  auto piece = [](const char* data, std::size_t size) {
    return iovec{const_cast<char*>(data), size};
  };
  if (cache_ == CollectionCache::disabled) {
    // Without the cache the whole text is built in `whole`, which the caller must keep alive until
    // the pieces are written.
    whole = dump_stored_json(records_);
    return {piece(whole.data(), whole.size())};
  }
  using Kind = RecordChange::Kind;
  // Per-record texts are reused only when they match the last successful write and the change
  // names one record.
  bool reused = record_texts_valid_ && change.kind != Kind::rewritten;
  if (reused) {
    switch (change.kind) {
      case Kind::updated:
        reused = change.index < record_texts_.size();
        if (reused) record_texts_[change.index] = record_text(records_[change.index]);
        break;
      case Kind::appended:
        reused = !records_.empty();
        if (reused) record_texts_.push_back(record_text(records_.back()));
        break;
      case Kind::erased:
        reused = change.index < record_texts_.size();
        if (reused) record_texts_.erase(record_texts_.begin() + static_cast<long>(change.index));
        break;
      default:
        break;
    }
    // The final size check catches a change that was reported wrongly. For example, a callback
    // that appends two records but reports one append leaves one text missing, so everything is
    // rendered again.
    reused = reused && record_texts_.size() == records_.size();
  }
  if (!reused) {
    record_texts_.clear();
    record_texts_.reserve(records_.size());
    for (const Json& record : records_) record_texts_.push_back(record_text(record));
  }
  // Valid again only once the file is written (see store).
  record_texts_valid_ = false;
  // The static literals outlive every call, so pieces can point at them safely.
  static constexpr char kEmpty[] = "[]";
  static constexpr char kOpen[] = "[\n";
  static constexpr char kBetween[] = ",\n";
  static constexpr char kClose[] = "\n]";
  // Empty arrays are written as "[]". Otherwise the texts are joined as "[\n" text ",\n" text …
  // "\n]".
  if (record_texts_.empty()) return {piece(kEmpty, 2)};
  std::vector<iovec> pieces;
  pieces.reserve(record_texts_.size() * 2 + 1);
  pieces.push_back(piece(kOpen, 2));
  for (std::size_t i = 0; i < record_texts_.size(); ++i) {
    if (i > 0) pieces.push_back(piece(kBetween, 2));
    pieces.push_back(piece(record_texts_[i].data(), record_texts_[i].size()));
  }
  pieces.push_back(piece(kClose, 2));
  return pieces;
}

void CollectionFile::store(const RecordChange& change) {
  std::string whole;
  std::vector<iovec> pieces = serialise(change, whole);
  // The temporary name is fixed; the flock held by modify and create_if_missing keeps processes
  // from writing it at the same time.
  const int fd = ::open(temp_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) throw_io_error("cannot create", temp_path_, errno);
  try {
    write_pieces(fd, pieces, temp_path_);
    // The data is flushed before the rename, so the renamed file never holds unflushed data.
    if (::fdatasync(fd) != 0) throw_io_error("cannot flush", temp_path_, errno);
    if (::rename(temp_path_.c_str(), path_.c_str()) != 0) {
      throw_io_error("cannot replace", path_, errno);
    }
  } catch (...) {
    ::close(fd);
    ::unlink(temp_path_.c_str());
    throw;
  }
  // The renamed file keeps the descriptor's inode; its stat after the rename is the
  // identity the next read will see.
  struct stat st {};
  // If the cache is off or fstat fails, the descriptor is closed and the per-record texts stay
  // invalid, so the next store renders everything again.
  if (cache_ == CollectionCache::enabled && ::fstat(fd, &st) == 0) {
    keep_open(fd, identity_of(st));
    record_texts_valid_ = true;
  } else {
    ::close(fd);
  }
}

// Reading takes only the mutex, not the flock; rename keeps the file whole. The records reference
// is valid only inside the callback.
void CollectionFile::read(const std::function<void(const Json& records)>& reader) {
  std::lock_guard guard(mutex_);
  const Json& records = load();
  reader(records);
}

void CollectionFile::modify(const std::function<RecordChange(Json& records)>& change) {
  std::lock_guard guard(mutex_);
  FileLock lock(*this);
  try {
    Json& records = load();
    const RecordChange done = change(records);
    // A change of kind none leaves the file untouched.
    if (done.kind != RecordChange::Kind::none) store(done);
  } catch (...) {
    // The array may be half changed; the next operation reads the file again.
    forget_cache();
    throw;
  }
}

}  // namespace orlune
