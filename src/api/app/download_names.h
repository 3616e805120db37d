#pragma once
// Names offered to browsers for downloaded photos and archives.
#include <optional>
#include <string>

namespace orlune {

// Replaces every run of < > : " / \ | ? * and control characters with one "_" and trims.
std::string clean_download_name(const std::string& name);
// A photo's file name for downloads: cleaned; "photo.jpg" when absent, empty, "." or "..".
std::string clean_photo_filename(const std::optional<std::string>& filename);
// An event's name for archive names: cleaned; "event" when absent or empty.
std::string clean_event_name(const std::optional<std::string>& name);

}  // namespace orlune
