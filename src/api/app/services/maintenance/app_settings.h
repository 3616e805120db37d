#pragma once
// The administrator's switches that change behaviour without a redeployment, stored as
// one small JSON object (a file of the local data directory, or a blob in azure mode)
// and read through a process-wide cache.
#include <functional>
#include <mutex>
#include <optional>

#include "settings.h"
#include "storage/image_store.h"
#include "util/json.h"

namespace orlune {

struct AppSettingsUpdate {
  std::optional<bool> photographer_assignment_emails_enabled;
  std::optional<bool> index_on_upload;
  std::optional<long long> automatch_lookback_days;
};

class AppSettingsService {
 public:
  // `image_store` is asked for lazily (azure mode only).
  AppSettingsService(const Settings& settings, std::function<ImageStore&()> image_store);

  // {"photographer_assignment_emails_enabled", "index_on_upload",
  //  "automatch_lookback_days", "updated_at"}
  Json get_app_settings(bool force_reload = false);
  Json update_app_settings(const AppSettingsUpdate& update);
  bool is_index_on_upload();
  bool is_photographer_assignment_emails_enabled();
  long long get_automatch_lookback_days();

  // Lookback conversion: whole numbers clamp to 1..365, anything else is 30.
  static long long convert_lookback_days(const Json& value);

 private:
  std::optional<Json> read_stored();
  void write_stored(const Json& object);
  Json merge(const std::optional<Json>& stored) const;

  const Settings& settings_;
  std::function<ImageStore&()> image_store_;
  std::recursive_mutex lock_;
  std::optional<Json> cache_;
};

// The process's service, over settings() and get_image_store().
AppSettingsService& app_settings();

}  // namespace orlune
