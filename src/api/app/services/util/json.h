#pragma once
// The JSON type used for records, responses and stored files. ordered_json keeps
// key order, which matters for the files we write.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace orlune {

using Json = nlohmann::ordered_json;

// Serialises a collection the way stored files are written: two-space indent,
// every non-ASCII character escaped.
std::string dump_stored_json(const Json& value);

// Defensive readers for record fields: absent or wrongly typed values give the fallback.
std::string json_string(const Json& object, const char* key, const std::string& fallback = "");
std::optional<std::string> json_optional_string(const Json& object, const char* key);
long long json_int(const Json& object, const char* key, long long fallback = 0);
bool json_truthy(const Json& object, const char* key, bool fallback = false);
// The string elements of an array field, in order; empty when absent or not an array.
std::vector<std::string> json_string_list(const Json& object, const char* key);

// A JSON value's truth in the loose sense records use (non-empty string, non-zero number, true).
bool is_truthy(const Json& value);

}  // namespace orlune
