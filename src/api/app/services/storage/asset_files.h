#pragma once
// Whole-file reads and writes of stored assets.
#include <filesystem>
#include <optional>
#include <string>

namespace orlune {

// Writes `data` as the file at `path`, replacing any file of that name. The bytes go to
// a uniquely named temporary file in the same folder first and are renamed into place,
// so a reader (or the static file server) never sees a half-written asset.
void write_asset_file(const std::filesystem::path& path, const std::string& data);

// The whole content of a regular file, or std::nullopt when there is no regular file
// at `path`. Other read failures throw std::system_error.
std::optional<std::string> read_asset_file(const std::filesystem::path& path);

}  // namespace orlune
