/*
 * Decides whether a request comes from the admin. It accepts an X-Admin-Key header equal to the
 * configured API key, or a session cookie holding an HS256 JWT from create_admin_session_token.
 * Tokens are signed with the trimmed user session secret, or with the admin API key when that
 * secret is blank, so changing the signing secret invalidates issued sessions. require_admin
 * throws 401 when both checks fail, and the two cookie methods write or expire the session cookie.
 */
#include "auth/admin_auth.h"

#include <algorithm>

#include "http/http_error.h"
#include "util/crypto.h"
#include "util/jwt.h"
#include "util/text.h"
#include "util/time.h"

namespace orlune {

std::string AdminAuth::admin_session_cookie_name() const {
  const std::string name = trim(settings_.admin_session_cookie_name);
  return name.empty() ? "orlune_admin_session" : name;
}

std::string AdminAuth::session_secret() const {
  const std::string secret = trim(settings_.user_session_secret);
  return secret.empty() ? settings_.admin_api_key : secret;
}

bool AdminAuth::admin_credentials_configured() const {
  return !trim(settings_.admin_username).empty() && !settings_.admin_password.empty();
}

// Both sides are hashed first, so the constant-time comparison always sees equal-length input
// whatever key is sent. An empty configured key turns header authentication off.
bool AdminAuth::is_valid_admin_key(const std::optional<std::string>& key) const {
  if (!key || key->empty() || settings_.admin_api_key.empty()) return false;
  return constant_time_equals(sha256(*key), sha256(settings_.admin_api_key));
}

bool AdminAuth::verify_admin_credentials(const std::string& username,
                                         const std::string& password) const {
  if (!admin_credentials_configured()) return false;
  // Both comparisons always run, over fixed-length digests, so timing reveals neither.
  const bool user_ok =
      constant_time_equals(sha256(trim(username)), sha256(trim(settings_.admin_username)));
  const bool password_ok = constant_time_equals(sha256(password), sha256(settings_.admin_password));
  // Using & on the two bools combines results that were both already computed, with no
  // short-circuit branch.
  return user_ok & password_ok;
}

bool AdminAuth::is_valid_admin_session(const std::optional<std::string>& token) const {
  if (!token || token->empty()) return false;
  JwtRequirements requirements;
  requirements.issuer = SESSION_TOKEN_ISSUER;
  requirements.required_claims = {"sub", "typ", "iat", "exp"};
  requirements.now = unix_now();
  // A token that decode_jwt_hs256 rejects against these requirements yields no claims, and the
  // request is refused.
  const auto claims = decode_jwt_hs256(*token, session_secret(), requirements);
  if (!claims) return false;
  // A token signed with the same secret but for another subject or type is refused.
  return claims->value("sub", Json()) == ADMIN_JWT_SUB && claims->value("typ", Json()) == ADMIN_JWT_TYP;
}

bool AdminAuth::is_admin_request(const std::optional<std::string>& key,
                                 const std::optional<std::string>& session_token) const {
  return is_valid_admin_key(key) || is_valid_admin_session(session_token);
}

bool AdminAuth::is_admin_request(const http::Request& request) const {
  return is_admin_request(request.header("X-Admin-Key"),
                          request.cookie(admin_session_cookie_name()));
}

void AdminAuth::require_admin(const http::Request& request) const {
  if (!is_admin_request(request)) throw http::HttpError(401, "Admin authentication required");
}

std::string AdminAuth::create_admin_session_token() const {
  const long long now = unix_now();
  // The lifetime is at least one minute, so an expiry setting of 0 or a negative value gives
  // 60-second tokens.
  const long long minutes = std::max<long long>(1, settings_.admin_session_expiry_minutes);
  Json claims = {{"sub", ADMIN_JWT_SUB}, {"typ", ADMIN_JWT_TYP}, {"iat", now},
                 {"exp", now + minutes * 60}, {"iss", SESSION_TOKEN_ISSUER}};
  return encode_jwt_hs256(claims, session_secret());
}

void AdminAuth::set_admin_session_cookie(http::Response& response) const {
  http::CookieOptions options;
  // The cookie's max-age is expiry minutes × 60 with the same 60 s minimum as the token; for
  // example, 30 minutes gives 1800.
  options.max_age = std::max<long long>(60, settings_.admin_session_expiry_minutes * 60);
  options.secure = settings_.user_session_cookie_secure;
  response.set_cookie(admin_session_cookie_name(), create_admin_session_token(), options);
}

void AdminAuth::clear_admin_session_cookie(http::Response& response) const {
  http::CookieOptions options;
  // An empty value with max-age 0, under the same cookie name and secure flag, makes the browser
  // drop the stored session cookie.
  options.max_age = 0;
  options.secure = settings_.user_session_cookie_secure;
  response.set_cookie(admin_session_cookie_name(), "", options);
}

}  // namespace orlune
