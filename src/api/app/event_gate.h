#pragma once
// The gate of every visitor route of an event: it exists, it is active, and the caller may
// see it (private events need an unlock token or an administrator).
#include <string>

#include "auth/admin_auth.h"
#include "http/request.h"
#include "settings.h"
#include "storage/data_store.h"
#include "util/json.h"

namespace orlune {

// The event record, or HttpError 404 "Event not found" / 403 for a locked private event.
Json open_event_for_visitor(DataStore& store, const std::string& event_id,
                            const http::Request& request, const AdminAuth& auth,
                            const Settings& settings);

}  // namespace orlune
