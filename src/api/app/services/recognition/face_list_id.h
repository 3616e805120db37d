#pragma once
// Face list ids: the per-event face collection id and the check that makes it safe to use
// as one folder or file name.
#include <string>

namespace orlune {

// Lower-cases `event_id`, replaces every character other than a-z, 0-9, "-" and "_" by "-",
// and keeps the first 64 characters.
std::string _sanitize_face_list_id(const std::string& event_id);

// Throws InvalidFaceListIdError unless `face_list_id` can be used as a single path
// segment: not empty, not "." or "..", and without "/", "\" or NUL.
void require_storable_face_list_id(const std::string& face_list_id);

}  // namespace orlune
