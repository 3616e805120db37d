/*
 * Counts the photographers newly assigned to an event. When e-mail is configured and the
 * administrators' switch is on, it logs a warning with that count and the event id; nothing is
 * sent.
 */
#include "maintenance/assignment_emails.h"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "maintenance/app_settings.h"
#include "maintenance/email_configuration.h"

namespace orlune {

void schedule_photographer_assignment_emails(const Settings& settings, const Json& event,
                                             std::vector<std::string> previous_photographer_ids,
                                             std::vector<std::string> current_photographer_ids) {
  if (!email_is_configured(settings)) return;
  // A failure to read the settings counts as the switch being off.
  try {
    if (!app_settings().is_photographer_assignment_emails_enabled()) return;
  } catch (...) {
    return;
  }
  std::size_t newly_assigned = 0;
  // Each id in current that is absent from previous counts, so a repeated new id counts twice.
  for (const std::string& id : current_photographer_ids) {
    if (std::find(previous_photographer_ids.begin(), previous_photographer_ids.end(), id) ==
        previous_photographer_ids.end()) {
      ++newly_assigned;
    }
  }
  if (newly_assigned == 0) return;
  // Sending through ACS or SMTP is not part of this build yet: say so instead of failing
  // silently.
  spdlog::warn("E-mail is configured, but sending is not available in this build: {} assignment "
               "e-mail(s) for event {} were not sent",
               newly_assigned, json_string(event, "id"));
}

}  // namespace orlune
