/*
 * Fills a Settings object from the table in settings_keys.inc, which is expanded once per key: for
 * each key the process environment is searched first and the parsed `.env` text second, and a key
 * found in neither keeps its default. Names match in any letter case. Each raw string goes through
 * the convert overload chosen by the member's type, so a bad value throws SettingsError naming the
 * key.
 */
#include "settings.h"

#include <cctype>
#include <charconv>
#include <fstream>
#include <mutex>
#include <sstream>

#include "util/text.h"

extern char** environ;

namespace orlune {
namespace {

// The message shows the key and its upper-case spelling (the usual environment form), the raw
// value in quotes and the expected kind.
[[noreturn]] void fail(const std::string& key, const std::string& value, const char* expected) {
  throw SettingsError("Invalid value for setting " + key + " (" + to_upper(key) + "): '" + value +
                      "' is not " + expected);
}

// Text settings keep the raw value as it is, without trimming.
std::string convert(const std::string& key, const std::string& raw, std::string*) { (void)key; return raw; }

long long convert(const std::string& key, const std::string& raw, long long*) {
  const std::string text = trim(raw);
  long long value = 0;
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  // from_chars rejects a leading '+', so it is skipped here: " +42 " is trimmed to "+42" and read
  // as 42.
  if (!text.empty() && *begin == '+') ++begin;
  auto [ptr, ec] = std::from_chars(begin, end, value);
  // Empty text, out-of-range values and trailing characters all fail: "7x" stops at 'x', so ptr !=
  // end.
  if (text.empty() || ec != std::errc() || ptr != end) fail(key, raw, "an integer");
  return value;
}

double convert(const std::string& key, const std::string& raw, double*) {
  const std::string text = trim(raw);
  double value = 0;
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  if (!text.empty() && *begin == '+') ++begin;
  auto [ptr, ec] = std::from_chars(begin, end, value);
  if (text.empty() || ec != std::errc() || ptr != end) fail(key, raw, "a number");
  return value;
}

// The words are compared after trimming and lower-casing, so " Yes " is true and "OFF" is false.
bool convert(const std::string& key, const std::string& raw, bool*) {
  const std::string text = to_lower(trim(raw));
  if (text == "1" || text == "true" || text == "t" || text == "yes" || text == "y" || text == "on")
    return true;
  if (text == "0" || text == "false" || text == "f" || text == "no" || text == "n" || text == "off")
    return false;
  // fail never returns, so the function has no final return.
  fail(key, raw, "a boolean");
}

// Finds `key` among `values` whose names may be in any letter case. An exact-case
// upper-case name wins when several spellings exist.
const std::string* lookup(const std::map<std::string, std::string>& values, const std::string& key) {
  // std::map lookup finds only the exact upper-case spelling. Otherwise the first case-insensitive
  // match in the map's sorted order is used.
  if (auto it = values.find(to_upper(key)); it != values.end()) return &it->second;
  for (const auto& [name, value] : values) {
    if (iequals(name, key)) return &value;
  }
  return nullptr;
}

}  // namespace

// Later lines win for duplicate names. Blank lines, lines starting with '#' and lines without '='
// are skipped.
std::map<std::string, std::string> parse_dotenv(const std::string& text) {
  std::map<std::string, std::string> values;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::string stripped = trim(line);
    if (stripped.empty() || stripped[0] == '#') continue;
    // 7 is the length of "export ", so "export A=1" is read as "A=1".
    if (starts_with(stripped, "export ")) stripped = trim(stripped.substr(7));
    const auto eq = stripped.find('=');
    if (eq == std::string::npos) continue;
    std::string name = trim(stripped.substr(0, eq));
    std::string value = trim(stripped.substr(eq + 1));
    // Matching quotes are removed and everything inside them is kept: A="x #y" gives `x #y`. A
    // lone quote character or a quote without its closing pair stays in the value.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    } else if (auto hash = value.find(" #"); hash != std::string::npos) {
      value = trim(value.substr(0, hash));  // trailing comment on an unquoted value
    }
    if (!name.empty()) values[name] = value;
  }
  return values;
}

Settings Settings::from_sources(const std::map<std::string, std::string>& environment,
                                const std::optional<std::string>& dotenv_text) {
  const auto dotenv = dotenv_text ? parse_dotenv(*dotenv_text) : std::map<std::string, std::string>{};
  Settings s;
// #key turns the member name into the lookup name. The null pointer of the member's type selects
// the convert overload, so a long long member is parsed as an integer.
#define ORLUNE_SETTING(type, key, fallback)                                          \
  {                                                                                  \
    const std::string* raw = lookup(environment, #key);                              \
    if (!raw) raw = lookup(dotenv, #key);                                            \
    if (raw) s.key = convert(#key, *raw, static_cast<decltype(s.key)*>(nullptr));    \
  }
#include "settings_keys.inc"
#undef ORLUNE_SETTING
  return s;
}

Settings Settings::from_process() {
  std::map<std::string, std::string> environment;
  // environ ends with a null entry. Entries without '=' are skipped, and emplace keeps the first
  // of any duplicate names.
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string text(*entry);
    const auto eq = text.find('=');
    if (eq == std::string::npos) continue;
    environment.emplace(text.substr(0, eq), text.substr(eq + 1));
  }
  std::optional<std::string> dotenv;
  // The file is relative to the working directory. If it cannot be opened, the `.env` source is
  // absent and no error is raised.
  std::ifstream file(".env", std::ios::binary);
  if (file) {
    std::ostringstream content;
    content << file.rdbuf();
    dotenv = content.str();
  }
  return from_sources(environment, dotenv);
}

const std::vector<std::string>& Settings::key_names() {
  // Expands the same table to string literals, so the order matches the member order of Settings.
  static const std::vector<std::string> names = {
#define ORLUNE_SETTING(type, key, fallback) #key,
#include "settings_keys.inc"
#undef ORLUNE_SETTING
  };
  return names;
}

bool Settings::azure_data_mode() const { return to_lower(trim(data_mode)) == "azure"; }
bool Settings::serves_local_data() const { return to_lower(trim(data_mode)) == "local"; }
std::string Settings::face_mode_normalized() const { return to_lower(trim(face_mode)); }
std::string Settings::face_model_pack() const {
  const std::string pack = trim(face_model);
  return pack.empty() ? "buffalo_l" : pack;
}

// Splits on commas and drops blank pieces and "*": " a.com, *, ,b.com" gives ["a.com", "b.com"].
std::vector<std::string> Settings::cors_origins() const {
  std::vector<std::string> origins;
  for (const std::string& piece : split(cors_allowed_origins, ',')) {
    std::string origin = trim(piece);
    if (origin.empty() || origin == "*") continue;
    origins.push_back(origin);
  }
  return origins;
}

const Settings& settings() {
  // The static is built on the first call. If from_process throws, C++ retries the initialisation
  // on the next call.
  static const Settings instance = Settings::from_process();
  return instance;
}

}  // namespace orlune
