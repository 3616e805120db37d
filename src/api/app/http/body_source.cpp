/*
 * Implements the two body sources. FileSource reads a regular file in chunks, up to the size seen
 * when the file was opened. GeneratorSource forwards a route's StreamBody and makes sure its
 * on_close runs a single time.
 */
#include "http/body_source.h"

#include <sys/stat.h>

#include <stdexcept>

namespace orlune::http {
namespace {

constexpr std::size_t kFileChunkBytes = 128 * 1024;

}  // namespace

std::unique_ptr<FileSource> FileSource::open(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return nullptr;
  struct stat info {};
  // fstat rejects directories, pipes and devices, and st_size fixes how many bytes will be sent.
  if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) {
    std::fclose(file);
    return nullptr;
  }
  return std::unique_ptr<FileSource>(new FileSource(file, static_cast<std::uint64_t>(info.st_size)));
}

FileSource::~FileSource() { close(); }

std::optional<std::string> FileSource::next() {
  if (remaining_ == 0) return std::nullopt;
  if (!file_) throw std::runtime_error("file already closed");
  // Each call reads at most 128 KiB; a 300 KiB file yields chunks of 128, 128 and 44 KiB, then
  // std::nullopt.
  std::string chunk(static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, kFileChunkBytes)), '\0');
  std::size_t read = std::fread(chunk.data(), 1, chunk.size(), file_);
  // A short read is accepted, and the rest follows in later calls; only a read of zero bytes
  // before the known size is reached is an error.
  if (read == 0) throw std::runtime_error("file shrank while being sent");
  chunk.resize(read);
  remaining_ -= read;
  return chunk;
}

void FileSource::close() {
  if (file_) {
    std::fclose(file_);
    file_ = nullptr;
  }
}

GeneratorSource::~GeneratorSource() { close(); }

std::optional<std::string> GeneratorSource::next() {
  // A source with no generator, or one already closed, counts as an empty or finished body.
  if (closed_ || !body_.next) return std::nullopt;
  auto chunk = body_.next();
  // The end of the generator closes the source at once, so on_close runs without waiting for the
  // destructor.
  if (!chunk) close();
  return chunk;
}

void GeneratorSource::close() {
  // closed_ makes repeated close calls, including the one from the destructor, do nothing.
  if (closed_) return;
  closed_ = true;
  if (body_.on_close) {
    try {
      body_.on_close();
    } catch (...) {
      // Clean-up failures must not take the server down.
    }
  }
}

}  // namespace orlune::http
