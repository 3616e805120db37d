/*
 * Decides whether the settings name a usable e-mail provider. "auto" or no provider needs an ACS
 * connection string or an SMTP host. An explicit provider also needs a sender address, and any
 * other name is unusable.
 */
#include "maintenance/email_configuration.h"

#include "util/text.h"

namespace orlune {

bool email_is_configured(const Settings& s) {
  if (!s.email_enabled) return false;
  const std::string provider = to_lower(trim(s.email_provider));
  const bool has_acs = !trim(s.acs_email_connection_string).empty();
  const bool has_smtp = !trim(s.smtp_host).empty();
  const bool has_from = !trim(s.email_from).empty();
  if (provider.empty() || provider == "auto") return has_acs || has_smtp;
  if (provider == "acs") return has_acs && has_from;
  if (provider == "smtp") return has_smtp && has_from;
  return false;
}

}  // namespace orlune
