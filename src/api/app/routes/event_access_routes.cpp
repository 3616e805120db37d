// Unlocking private events and renewing their access keys.
#include "auth/event_access.h"
#include "http/http_error.h"
#include "http/response.h"
#include "responses.h"
#include "routes/routes.h"
#include "routes/validation.h"
#include "storage/store_selection.h"

namespace orlune::routes {

void add_event_access_routes(http::Router& router, const Settings& settings,
                             const AdminAuth& auth) {
  // Public route; the order of checks fixes the status: missing or inactive event 404, not private
  // 400, no server key 503, wrong key 403.
  router.post("/api/events/{event_id}/unlock", [&settings](http::Request& request) {
    const std::string access_key = required_form_value(request, "access_key");
    const std::string event_id = request.param("event_id");
    const std::optional<Json> event = get_data_store().get_event(event_id);
    if (!is_event_active(event)) throw http::HttpError(404, "Event not found");
    if (!event_requires_unlock(event)) throw http::HttpError(400, "This event is not private");
    // The unlock token is built from admin_api_key, so no token can be issued without it.
    if (settings.admin_api_key.empty()) {
      throw http::HttpError(503, "Private events cannot be unlocked: ADMIN_API_KEY is not set.");
    }
    if (!verify_private_access_key(*event, access_key)) {
      throw http::HttpError(403, "Invalid private access key");
    }
    const auto [token, expires_at] = create_unlock_token(event_id, settings.admin_api_key);
    return http::Response::json(
        {{"event_id", event_id}, {"unlocked", true}, {"token", token}, {"expires_at", expires_at}});
  });

  // Admin only, and unlike unlock it does not check `active`, so inactive private events can still
  // get a new key.
  router.post("/api/events/{event_id}/regenerate-private-key", [auth](http::Request& request) {
    auth.require_admin(request);
    DataStore& store = get_data_store();
    const std::string event_id = request.param("event_id");
    const std::optional<Json> event = store.get_event(event_id);
    if (!event) throw http::HttpError(404, "Event not found");
    if (!json_truthy(*event, "is_private")) throw http::HttpError(400, "Event is not private");
    // Name, description and photographer ids are copied from the current record into the update
    // along with is_private and a freshly generated key on every call.
    EventUpdate update;
    update.name = json_string(*event, "name");
    update.description = json_string(*event, "description");
    update.photographer_ids = json_string_list(*event, "photographer_ids");
    update.is_private = true;
    update.private_access_key = generate_private_access_key();
    const Json updated = store.update_event(event_id, update);
    // Answers with the admin form of the event rather than the public one.
    return http::Response::json(to_event_admin_response(updated, store));
  });
}

}  // namespace orlune::routes
