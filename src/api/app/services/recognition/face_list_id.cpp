/*
 * Turns an event id into a face list id and refuses ids that cannot serve as one path segment. The
 * sanitiser's output holds only a-z, 0-9, "-" and "_", but an empty event id gives an empty
 * result, which the check then rejects.
 */
#include "recognition/face_list_id.h"

#include "recognition/face_errors.h"

namespace orlune {

std::string _sanitize_face_list_id(const std::string& event_id) {
  std::string result;
  result.reserve(event_id.size());
  for (unsigned char c : event_id) {
    // One replacement per character: UTF-8 continuation bytes belong to the lead byte.
    if ((c & 0xC0) == 0x80) continue;
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
    bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    // A multi-byte UTF-8 character yields a single "-", since only its lead byte reaches here: "é"
    // gives "-", not "--".
    result.push_back(allowed ? static_cast<char>(c) : '-');
  }
  if (result.size() > 64) result.resize(64);
  return result;
}

void require_storable_face_list_id(const std::string& face_list_id) {
  bool bad = face_list_id.empty() || face_list_id == "." || face_list_id == ".." ||
             face_list_id.find_first_of(std::string("/\\\0", 3)) != std::string::npos;
  if (bad) throw InvalidFaceListIdError("Invalid face list id: \"" + face_list_id + "\"");
}

}  // namespace orlune
