/*
 * Resolves a client path below a root folder in two checks. A textual check rejects empty or
 * absolute paths, backslashes, NUL bytes and any ".." segment. A canonical check then resolves
 * both root and target through symlinks and requires the target to lie strictly under the root.
 * Every rejection, including a missing root or file, gives the same 404 response.
 */
#include "http/static_files.h"

#include <algorithm>
#include <filesystem>

namespace orlune::http {
namespace {

namespace fs = std::filesystem;

// Splits on '/' and rejects only a segment that is exactly "..", so "a/..b" passes and "a/../b"
// does not; empty segments from "a//b" or a trailing slash pass.
bool is_safe_relative_path(const std::string& relative_path) {
  if (relative_path.empty() || relative_path.front() == '/') return false;
  if (relative_path.find('\\') != std::string::npos || relative_path.find('\0') != std::string::npos) return false;
  std::size_t start = 0;
  while (start <= relative_path.size()) {
    std::size_t end = relative_path.find('/', start);
    if (end == std::string::npos) end = relative_path.size();
    if (relative_path.compare(start, end - start, "..") == 0) return false;
    start = end + 1;
  }
  return true;
}

// Compares whole path components, so "/srv/web" contains "/srv/web/x" but not "/srv/webx".
bool is_inside(const fs::path& root, const fs::path& candidate) {
  auto [root_end, candidate_it] = std::mismatch(root.begin(), root.end(), candidate.begin(), candidate.end());
  return root_end == root.end();
}

}  // namespace

Response serve_static(const std::string& root, const std::string& relative_path) {
  Response not_found = Response::error(404, "Not Found");
  if (!is_safe_relative_path(relative_path)) return not_found;
  std::error_code ec;
  fs::path real_root = fs::canonical(root, ec);
  if (ec) return not_found;
  fs::path real_file = fs::canonical(real_root / relative_path, ec);  // follows every symlink
  // A path that resolves back to the root itself, such as "./", is refused; is_regular_file then
  // also turns away directories and other non-file entries.
  if (ec || real_file == real_root || !is_inside(real_root, real_file)) return not_found;
  if (!fs::is_regular_file(real_file, ec)) return not_found;
  return Response::file(real_file.string());
}

}  // namespace orlune::http
