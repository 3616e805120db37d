/*
 * Turns supplied names into names fit for a download's file name, and falls back to fixed defaults
 * when nothing usable is left.
 */
#include "download_names.h"

#include <cstring>

#include "util/text.h"

namespace orlune {
namespace {
bool is_forbidden(unsigned char c) { return c < 0x20 || std::strchr("<>:\"/\\|?*", c) != nullptr; }
}  // namespace

std::string clean_download_name(const std::string& name) {
  std::string out;
  bool in_run = false;
  // in_run is true right after an underscore was emitted for a forbidden byte, so "a<>b" becomes
  // "a_b" and "a<b>" becomes "a_b_".
  for (unsigned char c : name) {
    if (c != 0 && !is_forbidden(c)) {
      out.push_back(static_cast<char>(c));
      in_run = false;
    } else if (c == 0 || !in_run) {
      if (!in_run) out.push_back('_');
      in_run = true;
    }
  }
  return trim(out);
}

std::string clean_photo_filename(const std::optional<std::string>& filename) {
  if (!filename) return "photo.jpg";
  const std::string cleaned = clean_download_name(*filename);
  // Refusing "." and ".." keeps the name from meaning the current or parent directory.
  if (cleaned.empty() || cleaned == "." || cleaned == "..") return "photo.jpg";
  return cleaned;
}

std::string clean_event_name(const std::optional<std::string>& name) {
  if (!name) return "event";
  const std::string cleaned = clean_download_name(*name);
  return cleaned.empty() ? "event" : cleaned;
}

}  // namespace orlune
