#pragma once
// Whole-file reads and replacing writes for the stored face objects.
#include <filesystem>
#include <optional>
#include <string>

namespace orlune {

// The file's bytes, or nothing when it does not exist. Throws std::runtime_error when it
// exists but cannot be read.
std::optional<std::string> read_file_if_exists(const std::filesystem::path& file);

// Writes through a temporary file beside the target and one rename, so readers see either
// the old or the new content.
void replace_file(const std::filesystem::path& file, const std::string& content);

}  // namespace orlune
