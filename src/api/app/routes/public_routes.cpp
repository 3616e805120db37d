/*
 * Registers the public read-only API: a health report of the running configuration, the active
 * events and the photographers. Handlers fetch the data store through get_data_store() on every
 * request. The health handler keeps a reference to the settings, which must therefore outlive the
 * router.
 */
#include <algorithm>

#include "http/response.h"
#include "maintenance/app_settings.h"
#include "responses.h"
#include "routes/routes.h"
#include "storage/store_selection.h"

namespace orlune::routes {

void add_public_routes(http::Router& router, const Settings& settings) {
  router.get("/api/health", [&settings](http::Request&) {
    Json body = Json::object();
    body["status"] = "ok";
    body["face_mode"] = settings.face_mode;
    body["data_mode"] = settings.data_mode;
    // The face model is reported only when the normalized face mode is local.
    if (settings.face_mode_normalized() == "local") body["face_model"] = settings.face_model;
    body["bib_ocr_engine"] = settings.bib_ocr_engine;
    // Read from the application settings on each request, so changes made at runtime show up here.
    body["index_on_upload"] = app_settings().is_index_on_upload();
    body["index_use_stored_derivative"] = settings.index_use_stored_derivative;
    return http::Response::json(body);
  });

  router.get("/api/events", [](http::Request&) {
    DataStore& store = get_data_store();
    std::vector<Json> events;
    // Records that is_event_record_active rejects are left out of the listing.
    for (Json& event : store.list_events()) {
      if (is_event_record_active(event)) events.push_back(std::move(event));
    }
    // Sorted newest first by event_sort_key; stable_sort keeps store order among events with equal
    // keys.
    std::stable_sort(events.begin(), events.end(), [](const Json& a, const Json& b) {
      return event_sort_key(a) > event_sort_key(b);
    });
    Json body = Json::array();
    for (const Json& event : events) body.push_back(to_event_response(event, store));
    return http::Response::json(body);
  });

  router.get("/api/photographers", [](http::Request&) {
    Json body = Json::array();
    for (const Json& record : get_data_store().list_photographers()) {
      body.push_back(to_photographer_response(record));
    }
    return http::Response::json(body);
  });
}

}  // namespace orlune::routes
