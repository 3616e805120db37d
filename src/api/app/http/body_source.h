#pragma once
// Where the bytes of a file or streamed response come from. The server pulls chunks on
// a worker thread (disk reads and generators may block) and writes them from its I/O threads.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "http/response.h"

namespace orlune::http {

class BodySource {
 public:
  virtual ~BodySource() = default;
  // The next chunk, or std::nullopt at the end. Throws when the body cannot be produced.
  virtual std::optional<std::string> next() = 0;
  // Releases the source; runs once, whether the body ended or the client went away.
  virtual void close() = 0;
};

// A file read in fixed-size chunks; its size is known up front (Content-Length).
class FileSource : public BodySource {
 public:
  // std::nullptr when the file cannot be opened as a regular file.
  static std::unique_ptr<FileSource> open(const std::string& path);
  ~FileSource() override;
  std::uint64_t size() const { return size_; }
  std::optional<std::string> next() override;
  void close() override;

 private:
  FileSource(std::FILE* file, std::uint64_t size) : file_(file), size_(size), remaining_(size) {}
  std::FILE* file_;
  std::uint64_t size_;
  std::uint64_t remaining_;
};

// A route's generator; `on_close` runs exactly once (end, error, disconnect or shutdown).
class GeneratorSource : public BodySource {
 public:
  explicit GeneratorSource(StreamBody body) : body_(std::move(body)) {}
  ~GeneratorSource() override;
  std::optional<std::string> next() override;
  void close() override;

 private:
  StreamBody body_;
  bool closed_ = false;
};

}  // namespace orlune::http
