#pragma once
// Route groups of the web service. Each adds its routes to the router.
#include <filesystem>

#include "auth/admin_auth.h"
#include "http/router.h"
#include "settings.h"

namespace orlune::routes {

// /api/health, /api/events, /api/photographers
void add_public_routes(http::Router& router, const Settings& settings);
// Pages, /assets and the installer downloads, served from the web directory.
void add_page_routes(http::Router& router, const std::filesystem::path& web_dir);
// /local-data/... from the local data directory (local data mode only).
void add_local_data_routes(http::Router& router, const Settings& settings);
// Administrator sign-in (/api/admin/login, logout, me, verify) and /api/admin/settings.
void add_admin_routes(http::Router& router, const Settings& settings, const AdminAuth& auth);
// /api/events/{event_id}/unlock and /regenerate-private-key.
void add_event_access_routes(http::Router& router, const Settings& settings,
                             const AdminAuth& auth);
// Photographer and event administration, /api/events/validate-code.
void add_management_routes(http::Router& router, const Settings& settings, const AdminAuth& auth);
// Administrator and photographer photo uploads.
void add_ingest_routes(http::Router& router, const Settings& settings, const AdminAuth& auth);
// Readiness, gallery, downloads, face and bib search of an event.
void add_visitor_routes(http::Router& router, const Settings& settings, const AdminAuth& auth);
// /openapi.json, describing every route registered before it.
void add_openapi_route(http::Router& router);

}  // namespace orlune::routes
