/*
 * Keeps one JSON object of administrator switches, read from a file in the local data directory
 * or, in azure mode, from an image-store blob. It always presents that object through merge, so
 * missing or malformed values fall back to defaults. Reads go through a cache guarded by one
 * mutex. Updates reread storage rather than the cache, write only when something changed or
 * nothing was stored yet, and then replace the cache.
 */
#include "maintenance/app_settings.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "storage/store_selection.h"
#include "util/ids.h"
#include "util/text.h"
#include "util/time.h"

namespace orlune {
namespace {

constexpr const char* kBlobName = "_system/app-settings.json";
constexpr const char* kFileName = "app-settings.json";

}  // namespace

AppSettingsService::AppSettingsService(const Settings& settings,
                                       std::function<ImageStore&()> image_store)
    : settings_(settings), image_store_(std::move(image_store)) {}

// Examples: 400 becomes 365, while -5 and false become 1. 3.9 becomes 3 and " 12 " becomes 12.
// "12abc", NaN, null, arrays and objects give 30.
long long AppSettingsService::convert_lookback_days(const Json& value) {
  long long days = 30;
  if (value.is_number_integer() || value.is_number_unsigned()) {
    days = value.get<long long>();
  } else if (value.is_number_float()) {
    const double d = value.get<double>();
    if (!std::isfinite(d)) return 30;
    // Clamping before the cast keeps huge floats from overflowing long long; the final clamp then
    // brings them into 1..365.
    days = static_cast<long long>(std::trunc(std::clamp(d, -1e12, 1e12)));
  } else if (value.is_boolean()) {
    days = value.get<bool>() ? 1 : 0;
  } else if (value.is_string()) {
    const std::string text = trim(value.get<std::string>());
    std::size_t used = 0;
    try {
      days = std::stoll(text, &used);
    } catch (...) {
      return 30;
    }
    if (used != text.size()) return 30;
  } else {
    return 30;
  }
  return std::clamp(days, 1LL, 365LL);
}

// Defaults come first, and each is overridden by a stored key when present. The switches go
// through is_truthy and the lookback through convert_lookback_days; updated_at is kept only when
// truthy. index_on_upload defaults to the deployment setting.
Json AppSettingsService::merge(const std::optional<Json>& stored) const {
  Json effective = Json::object();
  effective["photographer_assignment_emails_enabled"] = true;
  effective["index_on_upload"] = settings_.index_on_upload;
  effective["automatch_lookback_days"] = 30;
  effective["updated_at"] = nullptr;
  if (!stored) return effective;
  for (const char* key : {"photographer_assignment_emails_enabled", "index_on_upload"}) {
    if (auto it = stored->find(key); it != stored->end()) effective[key] = is_truthy(*it);
  }
  if (auto it = stored->find("automatch_lookback_days"); it != stored->end()) {
    effective["automatch_lookback_days"] = convert_lookback_days(*it);
  }
  if (auto it = stored->find("updated_at"); it != stored->end() && is_truthy(*it)) {
    effective["updated_at"] = *it;
  }
  return effective;
}

std::optional<Json> AppSettingsService::read_stored() {
  if (settings_.azure_data_mode()) {
    ImageStore& store = image_store_();
    // A store without JSON blobs reads as nothing stored, so the defaults apply.
    if (!store.offers(ImageStoreOp::json_blobs)) return std::nullopt;
    std::optional<Json> value = store.read_json_blob(kBlobName);
    if (!value || !value->is_object()) return std::nullopt;
    return value;
  }
  const std::filesystem::path path = std::filesystem::path(settings_.local_data_dir) / kFileName;
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::ostringstream content;
  content << file.rdbuf();
  // Parsing without exceptions turns a damaged or non-object file into nothing stored rather than
  // an error.
  Json parsed = Json::parse(content.str(), nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  return parsed;
}

void AppSettingsService::write_stored(const Json& object) {
  if (settings_.azure_data_mode()) {
    ImageStore& store = image_store_();
    if (!store.offers(ImageStoreOp::json_blobs)) {
      throw UnsupportedOperationError(
          "App settings write is not supported by the configured image store");
    }
    store.write_json_blob(kBlobName, object);
    return;
  }
  const std::filesystem::path dir(settings_.local_data_dir);
  std::filesystem::create_directories(dir);
  const std::filesystem::path target = dir / kFileName;
  // A unique temporary name keeps two processes from writing into one temporary file.
  const std::filesystem::path temp =
      dir / (std::string(kFileName) + "." + new_uuid().substr(0, 8) + ".tmp");
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << dump_stored_json(object);
    out.flush();
    if (!out) {
      std::error_code ignored;
      std::filesystem::remove(temp, ignored);
      throw std::runtime_error("Could not write " + target.string());
    }
  }
  // The complete temporary file replaces the target in a single rename.
  std::filesystem::rename(temp, target);
}

Json AppSettingsService::get_app_settings(bool force_reload) {
  std::lock_guard guard(lock_);
  // force_reload skips the cache and refreshes it from storage.
  if (cache_ && !force_reload) return *cache_;
  Json effective = merge(read_stored());
  cache_ = effective;
  return effective;
}

Json AppSettingsService::update_app_settings(const AppSettingsUpdate& update) {
  std::lock_guard guard(lock_);
  // The base is storage, not the cache, so a value written by another process survives unless this
  // update overrides it.
  const std::optional<Json> stored = read_stored();
  Json current = merge(stored);
  bool changed = false;
  auto apply_switch = [&](const char* key, const std::optional<bool>& value) {
    if (value && current[key].get<bool>() != *value) {
      current[key] = *value;
      changed = true;
    }
  };
  apply_switch("photographer_assignment_emails_enabled",
               update.photographer_assignment_emails_enabled);
  apply_switch("index_on_upload", update.index_on_upload);
  if (update.automatch_lookback_days) {
    // A requested lookback goes through the same conversion as stored ones: 0 is kept as 1 and
    // 1000 as 365.
    const long long days = convert_lookback_days(Json(*update.automatch_lookback_days));
    if (current["automatch_lookback_days"].get<long long>() != days) {
      current["automatch_lookback_days"] = days;
      changed = true;
    }
  }
  // The object is also written when nothing was stored, so the first update creates it even
  // without changes. updated_at moves only on a write.
  if (changed || !stored) {
    current["updated_at"] = utc_now_iso();
    Json object = Json::object();
    object["photographer_assignment_emails_enabled"] =
        current["photographer_assignment_emails_enabled"];
    object["index_on_upload"] = current["index_on_upload"];
    object["automatch_lookback_days"] = current["automatch_lookback_days"];
    object["updated_at"] = current["updated_at"];
    write_stored(object);
  }
  // The cache is refreshed even without a write, because current was just built from storage.
  cache_ = current;
  return current;
}

bool AppSettingsService::is_index_on_upload() {
  return is_truthy(get_app_settings()["index_on_upload"]);
}

bool AppSettingsService::is_photographer_assignment_emails_enabled() {
  return is_truthy(get_app_settings()["photographer_assignment_emails_enabled"]);
}

long long AppSettingsService::get_automatch_lookback_days() {
  // The cached value is converted again, so callers always get 30 or a number in 1..365.
  return convert_lookback_days(get_app_settings()["automatch_lookback_days"]);
}

AppSettingsService& app_settings() {
  // The function-local static is built once, on first call, and safely across threads. The lambda
  // defers resolving the image store until an azure-mode read or write needs it.
  static AppSettingsService service(settings(), []() -> ImageStore& { return get_image_store(); });
  return service;
}

}  // namespace orlune
