// Delivery of outbox messages to a mail relay over SMTP (libcurl), for
// deployments that name one; without a relay the spool folder is the outbox's
// end (see outbox.h). One message per connection: resets are rare, and a relay
// that answers each message on its own keeps the bookkeeping simple.
#pragma once

#include <string>

namespace ringbound::accounts {

struct SmtpSettings {
  std::string host;                   // empty: no relay, spool files instead
  int port = 0;                       // 0: 587 for starttls, 465 for tls, 25 for none
  std::string security = "starttls";  // starttls (required, never skipped), tls (implicit), none (plain: loopback only)
  std::string login_file;             // two lines: user name, password; empty: no login
  std::string from;                   // the sender address, e.g. no-reply@example.com
  std::string ca_file;                // PEM of the relay's CA, when not the system's
  int retry_max_seconds = 300;        // retries wait 1 s, then twice as long each time, at most this
};

class SmtpSender {
 public:
  // Reads the login file; throws std::runtime_error with the reason when it cannot.
  explicit SmtpSender(SmtpSettings settings);
  // Hands one message to the relay: "" once the relay accepted it, else why not.
  std::string send(const std::string& id, const std::string& recipient, const std::string& message) const;
  const SmtpSettings& settings() const { return settings_; }

 private:
  SmtpSettings settings_;
  std::string user_, password_;
};

}  // namespace ringbound::accounts
