#pragma once
// The one administrator identity: the shared key (X-Admin-Key) or a signed session cookie.
#include <optional>
#include <string>

#include "http/request.h"
#include "http/response.h"
#include "settings.h"

namespace orlune {

inline constexpr const char* ADMIN_JWT_SUB = "admin";
inline constexpr const char* ADMIN_JWT_TYP = "admin";
inline constexpr const char* SESSION_TOKEN_ISSUER = "orlune-events";

class AdminAuth {
 public:
  explicit AdminAuth(const Settings& settings) : settings_(settings) {}

  std::string admin_session_cookie_name() const;
  // user_session_secret trimmed, else admin_api_key; empty means sessions are unavailable.
  std::string session_secret() const;
  bool admin_credentials_configured() const;
  bool is_valid_admin_key(const std::optional<std::string>& key) const;
  bool verify_admin_credentials(const std::string& username, const std::string& password) const;
  bool is_valid_admin_session(const std::optional<std::string>& token) const;
  bool is_admin_request(const std::optional<std::string>& key,
                        const std::optional<std::string>& session_token) const;
  bool is_admin_request(const http::Request& request) const;
  // Throws HttpError 401 "Admin authentication required" unless the request is an admin's.
  void require_admin(const http::Request& request) const;

  std::string create_admin_session_token() const;
  void set_admin_session_cookie(http::Response& response) const;
  void clear_admin_session_cookie(http::Response& response) const;

 private:
  const Settings& settings_;
};

}  // namespace orlune
