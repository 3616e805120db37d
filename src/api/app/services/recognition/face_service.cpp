/*
 * Supplies the default for embedding search and builds the process's face service once from
 * settings, under a mutex so concurrent first calls create a single instance.
 */
#include "recognition/face_service.h"

#include <memory>
#include <mutex>

#include "recognition/demo_face_service.h"
#include "recognition/face_errors.h"
#include "recognition/local_face_service.h"
#include "settings.h"

namespace orlune {

std::vector<FaceMatch> FaceServiceInterface::find_matches_from_embedding(const std::string&,
                                                                         std::span<const float>) {
  // Services that do not override this report supports_embedding_search() as false.
  throw FaceServiceUnavailableError("This face service does not search by embedding");
}

FaceServiceInterface& get_face_service() {
  static std::mutex creation;
  static std::unique_ptr<FaceServiceInterface> service;
  std::lock_guard guard(creation);
  // Once built, the service stays for the process; later settings changes do not switch it.
  if (service) return *service;
  const Settings& config = settings();
  const std::string mode = config.face_mode_normalized();
  if (mode == "local") {
    MatchLimits limits{config.similarity_threshold, config.max_candidates};
    service = std::make_unique<LocalFaceService>(get_embedding_store(), get_face_image_index(), face_analyzers(),
                                                 config.face_model_pack(), limits);
  } else if (mode == "azure") {
    // Nothing is stored on this path, so each later call reads the settings again and throws
    // again.
    throw FaceServiceUnavailableError(
        "The cloud face service (face_mode \"azure\") is not available in this build yet; "
        "use face_mode \"local\"");
  } else {
    service = std::make_unique<DemoFaceService>();
  }
  return *service;
}

}  // namespace orlune
