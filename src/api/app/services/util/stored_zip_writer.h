#pragma once
// Writes a ZIP archive of stored (uncompressed) entries straight to a file, one entry at a
// time, so that only the entry being added is in memory. ZIP64 records are written where
// sizes or offsets need them.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orlune {

class StoredZipWriter {
 public:
  // Creates (truncates) the file. Throws std::runtime_error when it cannot be opened.
  explicit StoredZipWriter(const std::filesystem::path& path);
  ~StoredZipWriter();
  StoredZipWriter(const StoredZipWriter&) = delete;
  StoredZipWriter& operator=(const StoredZipWriter&) = delete;

  // Appends one entry (name in UTF-8). Throws std::runtime_error on a write failure.
  void add(std::string_view name, std::string_view data);
  // Writes the central directory and closes the file.
  void finish();
  std::size_t entry_count() const { return entries_.size(); }

 private:
  struct Entry {
    std::string name;
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
    std::uint64_t offset = 0;
  };
  void write(const void* data, std::size_t size);

  std::FILE* file_ = nullptr;
  std::uint64_t position_ = 0;
  std::vector<Entry> entries_;
  std::uint16_t dos_time_ = 0;
  std::uint16_t dos_date_ = 0;
};

}  // namespace orlune
