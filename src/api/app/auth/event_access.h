#pragma once
// Private events: access keys, unlock tokens and the access rule of event routes.
#include <optional>
#include <string>
#include <utility>

#include "auth/admin_auth.h"
#include "http/request.h"
#include "util/json.h"

namespace orlune {

inline constexpr const char* PRIVATE_KEY_ALPHABET = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
inline constexpr long long UNLOCK_TOKEN_TTL_SECONDS = 86400;

std::string generate_private_access_key(int length = 8);
std::string normalize_access_key(const std::optional<std::string>& text);
bool verify_private_access_key(const Json& event, const std::optional<std::string>& provided);
// (token, expires_at). The secret must not be empty.
std::pair<std::string, long long> create_unlock_token(const std::string& event_id,
                                                      const std::string& secret);
bool verify_unlock_token(const std::string& event_id, const std::optional<std::string>& token,
                         const std::string& secret);
bool event_requires_unlock(const std::optional<Json>& event);
bool is_event_active(const std::optional<Json>& event);

// Returns when the caller may see the event; else throws HttpError 403.
void ensure_event_access(const Json& event, const std::optional<std::string>& unlock_token,
                         const std::optional<std::string>& admin_key,
                         const std::optional<std::string>& admin_session_token,
                         const AdminAuth& auth, const Settings& settings);
// The same, reading the three values from the request's headers and cookie.
void ensure_event_access(const Json& event, const http::Request& request, const AdminAuth& auth,
                         const Settings& settings);

}  // namespace orlune
