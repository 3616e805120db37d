/*
 * Reads a whole file, or reports that it is absent. Writes replace a file by filling a uniquely
 * named temporary beside it and renaming it over the target.
 */
#include "recognition/face_file_io.h"

#include <fstream>
#include <sstream>

#include "util/ids.h"

namespace orlune {
namespace fs = std::filesystem;

std::optional<std::string> read_file_if_exists(const fs::path& file) {
  std::error_code ec;
  // A failed existence check sets ec and returns false, so it is reported as absent rather than
  // thrown.
  if (!fs::exists(file, ec)) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("Cannot read " + file.string());
  std::ostringstream content;
  content << in.rdbuf();
  return std::move(content).str();
}

void replace_file(const fs::path& file, const std::string& content) {
  fs::path temporary = file;
  // A fresh uuid suffix keeps concurrent writers of the same file off each other's temporaries.
  temporary += ".tmp-" + new_uuid();
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("Cannot write " + file.string());
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    // The write is flushed and checked before the rename, so a failed write never replaces the old
    // content and its temporary is removed.
    out.flush();
    if (!out) {
      out.close();
      std::error_code ignored;
      fs::remove(temporary, ignored);
      throw std::runtime_error("Cannot write " + file.string());
    }
  }
  std::error_code ec;
  fs::rename(temporary, file, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    throw std::runtime_error("Cannot write " + file.string() + ": " + ec.message());
  }
}

}  // namespace orlune
