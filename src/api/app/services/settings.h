#pragma once
// The one settings object of a process: every tunable value of the service library.
// Loaded once from the environment (any letter case), then `.env`, then the defaults;
// read-only afterwards.
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace orlune {

// A value that cannot be converted to its key's type; the message names key and value.
class SettingsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Settings {
#define ORLUNE_SETTING_TEXT std::string
#define ORLUNE_SETTING_INT long long
#define ORLUNE_SETTING_NUMBER double
#define ORLUNE_SETTING_BOOL bool
#define ORLUNE_SETTING(type, key, fallback) ORLUNE_SETTING_##type key = fallback;
#include "settings_keys.inc"
#undef ORLUNE_SETTING

  // Builds the settings from explicit sources: `environment` (names in any case) wins over
  // the `.env` text, which wins over the defaults. Throws SettingsError.
  static Settings from_sources(const std::map<std::string, std::string>& environment,
                               const std::optional<std::string>& dotenv_text);

  // Reads the process environment and `.env` in the working directory.
  static Settings from_process();

  // Names of all keys, in table order.
  static const std::vector<std::string>& key_names();

  // Derived readings that several layers share.
  bool azure_data_mode() const;        // data_mode trimmed, case-insensitive == "azure"
  bool serves_local_data() const;      // data_mode trimmed, lower-cased == "local"
  std::string face_mode_normalized() const;  // trimmed, lower-cased
  std::string face_model_pack() const;       // blank means "buffalo_l"
  std::vector<std::string> cors_origins() const;
};

// The process's settings, created on first use. Throws SettingsError on a bad value.
const Settings& settings();

// Parses `.env` text: NAME=value lines, "#" comments, optional quotes around the value.
std::map<std::string, std::string> parse_dotenv(const std::string& text);

}  // namespace orlune
