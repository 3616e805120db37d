#pragma once
// E-mails to photographers newly assigned to an event.
#include <string>
#include <vector>

#include "settings.h"
#include "storage/data_store.h"
#include "util/json.h"

namespace orlune {

// Starts the notification of the photographers in `current` but not in `previous` on a
// background thread and returns at once; failures inside are logged and swallowed.
// Nothing is sent while e-mail is switched off or not configured, or while the
// administrators' assignment e-mail switch is off.
void schedule_photographer_assignment_emails(const Settings& settings, const Json& event,
                                             std::vector<std::string> previous_photographer_ids,
                                             std::vector<std::string> current_photographer_ids);

}  // namespace orlune
