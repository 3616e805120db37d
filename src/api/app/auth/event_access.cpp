/*
 * Issues and checks the two secrets of a private event, and applies the access rule of event
 * routes. verify_private_access_key compares a visitor's typed access key with the one stored on
 * the event. create_unlock_token signs an event id together with an expiry time, and
 * verify_unlock_token checks such a token against the same secret. ensure_event_access lets public
 * events through, then administrators, then holders of a valid unlock token for that event, and
 * throws 403 for anyone else.
 */
#include "auth/event_access.h"

#include <charconv>
#include <chrono>
#include <cstring>

#include "http/http_error.h"
#include "responses.h"
#include "util/crypto.h"
#include "util/ids.h"
#include "util/text.h"

namespace orlune {

std::string generate_private_access_key(int length) {
  // Each random byte picks one symbol; for example, byte 200 gives 200 % 32 = 8, the ninth symbol.
  const std::size_t alphabet_size = std::strlen(PRIVATE_KEY_ALPHABET);  // 32: no modulo bias
  std::string key;
  const std::string random = secure_random_bytes(static_cast<std::size_t>(length));
  for (unsigned char byte : random) key.push_back(PRIVATE_KEY_ALPHABET[byte % alphabet_size]);
  return key;
}

// Absent text becomes an empty string, which verify_private_access_key treats as no key.
std::string normalize_access_key(const std::optional<std::string>& text) {
  return text ? to_upper(trim(*text)) : std::string();
}

bool verify_private_access_key(const Json& event, const std::optional<std::string>& provided) {
  const std::string stored = normalize_access_key(json_optional_string(event, "private_access_key"));
  const std::string given = normalize_access_key(provided);
  // An event with no stored key never matches, so such an event cannot be unlocked by key.
  if (stored.empty() || given.empty()) return false;
  // Both keys are hashed first, so the compared values always have the same fixed length, whatever
  // the key lengths are.
  return constant_time_equals(sha256(stored), sha256(given));
}

std::pair<std::string, long long> create_unlock_token(const std::string& event_id,
                                                      const std::string& secret) {
  using namespace std::chrono;
  const long long expires_at =
      duration_cast<seconds>(system_clock::now().time_since_epoch()).count() +
      UNLOCK_TOKEN_TTL_SECONDS;
  // The token is "<event_id>.<expires_at>.<hex HMAC of the first two>"; for example, event ev1
  // created at time 1000 gives the payload "ev1.87400".
  const std::string payload = event_id + "." + std::to_string(expires_at);
  return {payload + "." + to_hex(hmac_sha256(secret, payload)), expires_at};
}

bool verify_unlock_token(const std::string& event_id, const std::optional<std::string>& token,
                         const std::string& secret) {
  try {
    if (secret.empty() || !token || token->empty()) return false;
    const std::vector<std::string> parts = split(*token, '.');
    if (parts.size() != 3 || parts[0] != event_id) return false;
    const std::string& expiry_text = parts[1];
    long long expires_at = 0;
    const char* begin = expiry_text.data();
    const char* end = begin + expiry_text.size();
    // std::from_chars rejects a leading '+', so it is skipped here; the HMAC below still covers
    // the expiry text exactly as it was sent.
    if (begin != end && *begin == '+') ++begin;
    auto [ptr, ec] = std::from_chars(begin, end, expires_at);
    if (expiry_text.empty() || ec != std::errc() || ptr != end) return false;
    using namespace std::chrono;
    const double now =
        duration_cast<microseconds>(system_clock::now().time_since_epoch()).count() / 1e6;
    // The token is still valid at exactly expires_at; the fractional seconds make this comparison
    // precise to the microsecond.
    if (now > static_cast<double>(expires_at)) return false;
    // The signature is recomputed from the received id and expiry text, so changing either one
    // makes the comparison fail.
    const std::string expected = to_hex(hmac_sha256(secret, parts[0] + "." + parts[1]));
    return constant_time_equals(expected, parts[2]);
  } catch (...) {
    return false;
  }
}

bool event_requires_unlock(const std::optional<Json>& event) {
  return event && json_truthy(*event, "is_private");
}

bool is_event_active(const std::optional<Json>& event) {
  return event && is_event_record_active(*event);
}

void ensure_event_access(const Json& event, const std::optional<std::string>& unlock_token,
                         const std::optional<std::string>& admin_key,
                         const std::optional<std::string>& admin_session_token,
                         const AdminAuth& auth, const Settings& settings) {
  // Public events need no further check.
  if (!event_requires_unlock(event)) return;
  if (auth.is_admin_request(admin_key, admin_session_token)) return;
  // Unlock tokens are checked with admin_api_key as the secret; when that key is empty,
  // verify_unlock_token returns false and only administrators get through.
  if (verify_unlock_token(json_string(event, "id"), unlock_token, settings.admin_api_key)) return;
  throw http::HttpError(403, "Private event \u2014 enter the access key to continue");
}

void ensure_event_access(const Json& event, const http::Request& request, const AdminAuth& auth,
                         const Settings& settings) {
  ensure_event_access(event, request.header("X-Event-Unlock-Token"), request.header("X-Admin-Key"),
                      request.cookie(auth.admin_session_cookie_name()), auth, settings);
}

}  // namespace orlune
