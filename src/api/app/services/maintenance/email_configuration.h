#pragma once
#include "settings.h"

namespace orlune {

// Whether an e-mail provider is usable with these settings.
bool email_is_configured(const Settings& settings);

}  // namespace orlune
