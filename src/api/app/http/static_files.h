#pragma once
// Serving files below a root folder by a client-supplied relative path.
#include <string>

#include "http/response.h"

namespace orlune::http {

// The file at `relative_path` (already percent-decoded) below `root`, streamed from disk.
// 404 {"detail": "Not Found"} for anything that is not a regular file inside root: "..",
// absolute paths, backslashes, NUL bytes, or symlinks that lead out of root.
Response serve_static(const std::string& root, const std::string& relative_path);

}  // namespace orlune::http
