#pragma once
// Assembles the web service: every route group on one router.
#include <filesystem>
#include <optional>

#include "http/router.h"
#include "settings.h"

namespace orlune {

// The web directory: `explicit_dir` when given, else the first existing candidate
// ("web" beside the application's source folder, then next to the executable).
// std::nullopt when none exists: pages, /assets and installers are then not served.
std::optional<std::filesystem::path> find_web_directory(
    const std::optional<std::filesystem::path>& explicit_dir);

http::Router build_app(const Settings& settings,
                       const std::optional<std::filesystem::path>& web_dir);

}  // namespace orlune
