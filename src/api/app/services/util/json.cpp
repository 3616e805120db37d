/*
 * Reads record fields leniently and writes stored collections in one fixed format. Each reader
 * returns its fallback instead of throwing when the value is not an object, the key is absent or
 * the type does not fit. json_int also coerces floats, booleans and fully numeric strings.
 */
#include "util/json.h"

namespace orlune {

std::string dump_stored_json(const Json& value) {
  // The replace handler swaps invalid UTF-8 for U+FFFD instead of throwing during the dump.
  return value.dump(2, ' ', /*ensure_ascii=*/true, nlohmann::detail::error_handler_t::replace);
}

std::string json_string(const Json& object, const char* key, const std::string& fallback) {
  if (!object.is_object()) return fallback;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return fallback;
  return it->get<std::string>();
}

std::optional<std::string> json_optional_string(const Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

long long json_int(const Json& object, const char* key, long long fallback) {
  if (!object.is_object()) return fallback;
  auto it = object.find(key);
  if (it == object.end()) return fallback;
  if (it->is_number_integer() || it->is_number_unsigned()) return it->get<long long>();
  // Floats are truncated toward zero: 3.9 gives 3 and -3.9 gives -3.
  if (it->is_number_float()) return static_cast<long long>(it->get<double>());
  if (it->is_boolean()) return it->get<bool>() ? 1 : 0;
  if (it->is_string()) {
    try {
      size_t used = 0;
      const std::string text = it->get<std::string>();
      // Text counts only when stoll consumes all of it: "42" gives 42, but "42px" falls back.
      // Leading whitespace is skipped, so " 42" gives 42. Non-numeric or out-of-range text throws
      // and falls back.
      long long v = std::stoll(text, &used);
      if (used == text.size()) return v;
    } catch (...) {
    }
  }
  return fallback;
}

std::vector<std::string> json_string_list(const Json& object, const char* key) {
  std::vector<std::string> values;
  if (!object.is_object()) return values;
  auto it = object.find(key);
  if (it == object.end() || !it->is_array()) return values;
  for (const Json& value : *it) {
    // Elements that are not strings are skipped, not converted.
    if (value.is_string()) values.push_back(value.get<std::string>());
  }
  return values;
}

bool is_truthy(const Json& value) {
  switch (value.type()) {
    case Json::value_t::boolean: return value.get<bool>();
    case Json::value_t::number_integer: return value.get<long long>() != 0;
    case Json::value_t::number_unsigned: return value.get<unsigned long long>() != 0;
    case Json::value_t::number_float: return value.get<double>() != 0.0;
    case Json::value_t::string: return !value.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    // Empty arrays and objects are false, and null or any other type falls through to false.
    case Json::value_t::object: return !value.empty();
    default: return false;
  }
}

bool json_truthy(const Json& object, const char* key, bool fallback) {
  if (!object.is_object()) return fallback;
  auto it = object.find(key);
  if (it == object.end()) return fallback;
  return is_truthy(*it);
}

}  // namespace orlune
