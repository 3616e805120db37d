#pragma once
// Small cryptographic helpers over OpenSSL.
#include <string>
#include <string_view>

namespace orlune {

// Raw 32-byte HMAC-SHA-256 of `data` under `key`.
std::string hmac_sha256(std::string_view key, std::string_view data);
std::string sha256(std::string_view data);
std::string to_hex(std::string_view bytes);  // lower case
std::string base64url_encode(std::string_view bytes);  // no padding
// Accepts unpadded base64url; std::string() with ok=false on bad input.
std::string base64url_decode(std::string_view text, bool& ok);

// Compares two byte strings in time that depends only on their lengths.
bool constant_time_equals(std::string_view a, std::string_view b);

}  // namespace orlune
