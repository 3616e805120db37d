#pragma once
// Match resolution (matched face ids -> the distinct image records that show them) and the
// back-fill that rebuilds every event's face-to-image index from the image records.
#include <string>
#include <vector>

#include "recognition/face_image_index.h"
#include "storage/data_store.h"
#include "util/json.h"

namespace orlune {

// The image records of `event` that show the given faces, each once, in the order of the
// faces (best match first). Faces the index lacks are found by a scan of the event's
// images and linked, so that the index repairs itself.
std::vector<Json> get_images_for_face_matches(DataStore& store, const Json& event,
                                              const std::vector<std::string>& face_ids);
std::vector<Json> get_images_for_face_matches(DataStore& store, FaceImageIndex& index, const Json& event,
                                              const std::vector<std::string>& face_ids);

// Rebuilds the index of every event with a face list from its image records. Returns
// {"events_processed": n, "images_processed": n, "faces_linked": n}.
Json backfill_face_image_index(DataStore& store);
Json backfill_face_image_index(DataStore& store, FaceImageIndex& index);

}  // namespace orlune
