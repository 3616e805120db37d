// Administrator sign-in and the administrator settings.
#include "http/http_error.h"
#include "http/response.h"
#include "maintenance/app_settings.h"
#include "maintenance/email_configuration.h"
#include "routes/routes.h"
#include "routes/validation.h"
#include "util/text.h"

namespace orlune::routes {
namespace {

// Builds the settings payload from the stored effective values plus process configuration; every
// field is always written, and updated_at is null unless the stored value is a string.
Json app_settings_response(const Json& effective, const Settings& settings) {
  std::string site = settings.public_site_url;
  while (!site.empty() && site.back() == '/') site.pop_back();
  if (site.empty()) site = Settings{}.public_site_url;
  Json out = Json::object();
  out["photographer_assignment_emails_enabled"] =
      is_truthy(effective["photographer_assignment_emails_enabled"]);
  out["index_on_upload"] = is_truthy(effective["index_on_upload"]);
  // The stored lookback value goes through the settings service's converter instead of being
  // copied as is.
  out["automatch_lookback_days"] =
      AppSettingsService::convert_lookback_days(effective["automatch_lookback_days"]);
  out["email_configured"] = email_is_configured(settings);
  out["public_site_url"] = site;
  out["download_prefer_sas"] = settings.download_prefer_sas;
  out["updated_at"] = effective["updated_at"].is_string() ? effective["updated_at"] : Json();
  return out;
}

}  // namespace

// The handlers capture `settings` by reference, so that Settings object must outlive the router;
// `auth` is captured by copy.
void add_admin_routes(http::Router& router, const Settings& settings, const AdminAuth& auth) {
  // Checks run in order: body fields first, then login configuration (503), then session secret
  // (503), then credentials (401), so a malformed body is rejected before any configuration error.
  router.post("/api/admin/login", [&settings, auth](http::Request& request) {
    const Json body = request.json();
    BodyChecker check(body);
    const std::string username = check.required_string("username", 1, 254);
    const std::string password = check.required_string("password", 1, 1024);
    check.finish();
    if (!auth.admin_credentials_configured()) {
      throw http::HttpError(503, "Admin login is not configured. Set ADMIN_USERNAME and ADMIN_PASSWORD.");
    }
    if (auth.session_secret().empty()) {
      throw http::HttpError(
          503, "Admin sessions are not configured. Set USER_SESSION_SECRET or ADMIN_API_KEY.");
    }
    if (!auth.verify_admin_credentials(username, password)) {
      throw http::HttpError(401, "Invalid admin username or password");
    }
    // The returned username is the configured one, trimmed, not the submitted value.
    http::Response response = http::Response::json({{"username", trim(settings.admin_username)}});
    auth.set_admin_session_cookie(response);
    return response;
  });

  // Logout requires no session; it always answers an empty 204 and clears the cookie.
  router.post("/api/admin/logout", [auth](http::Request&) {
    http::Response response = http::Response::text("", "text/plain", 204);
    auth.clear_admin_session_cookie(response);
    return response;
  });

  router.get("/api/admin/me", [&settings, auth](http::Request& request) {
    auth.require_admin(request);
    std::string username = trim(settings.admin_username);
    // Falls back to "admin" when the configured username is blank.
    if (username.empty()) username = "admin";
    return http::Response::json({{"authenticated", true}, {"username", username}});
  });

  // One handler serves GET and POST; require_admin throws when not authorised, so a response
  // always reports valid true.
  auto verify = [auth](http::Request& request) {
    auth.require_admin(request);
    return http::Response::json({{"valid", true}});
  };
  router.get("/api/admin/verify", verify);
  router.post("/api/admin/verify", verify);

  router.get("/api/admin/settings", [&settings, auth](http::Request& request) {
    auth.require_admin(request);
    // force_reload asks the service for fresh values rather than a cached copy.
    return http::Response::json(
        app_settings_response(app_settings().get_app_settings(/*force_reload=*/true), settings));
  });

  router.put("/api/admin/settings", [&settings, auth](http::Request& request) {
    auth.require_admin(request);
    const Json body = request.json();
    BodyChecker check(body);
    AppSettingsUpdate update;
    update.photographer_assignment_emails_enabled =
        check.optional_bool("photographer_assignment_emails_enabled");
    update.index_on_upload = check.optional_bool("index_on_upload");
    // Each of the three fields is optional; the lookback, when given, must be an integer from 1 to
    // 365.
    update.automatch_lookback_days = check.optional_int("automatch_lookback_days", 1, 365);
    check.finish();
    return http::Response::json(
        app_settings_response(app_settings().update_app_settings(update), settings));
  });
}

}  // namespace orlune::routes
