/*
 * Loads an event and applies the visitor checks in order: existence (404), then
 * ensure_event_active, then the private-event access rule, and finally moves the record out of the
 * optional.
 */
#include "event_gate.h"

#include "auth/event_access.h"
#include "http/http_error.h"
#include "responses.h"

namespace orlune {

Json open_event_for_visitor(DataStore& store, const std::string& event_id,
                            const http::Request& request, const AdminAuth& auth,
                            const Settings& settings) {
  std::optional<Json> event = store.get_event(event_id);
  if (!event) throw http::HttpError(404, "Event not found");
  ensure_event_active(*event);
  ensure_event_access(*event, request, auth, settings);
  return std::move(*event);
}

}  // namespace orlune
