#include "metrics.h"

namespace ringbound::accounts {

void Metrics::request(const std::string& route, int status, std::chrono::nanoseconds took) {
  std::lock_guard lock(mutex_);
  ++requests_[{route, status}];
  auto& h = latency_[route];
  if (!h) h = std::make_unique<metrics::Histogram>();
  h->observe(took);
}

std::string Metrics::render(int hashes_in_flight, unsigned hash_capacity, std::uint64_t commits,
                            std::uint64_t writes, bool ready, std::int64_t outbox_waiting,
                            std::uint64_t open_connections) const {
  std::string out;
  auto counter = [&](const char* name, const char* help, std::uint64_t v) {
    out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " counter\n" + name + " " +
           std::to_string(v) + "\n";
  };
  auto gauge = [&](const char* name, const char* help, std::int64_t v) {
    out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " gauge\n" + name + " " +
           std::to_string(v) + "\n";
  };
  out += "# HELP ringbound_accounts_http_requests_total Requests answered, by route and status.\n";
  out += "# TYPE ringbound_accounts_http_requests_total counter\n";
  {
    std::lock_guard lock(mutex_);
    for (const auto& [key, n] : requests_)
      out += "ringbound_accounts_http_requests_total{route=\"" + key.first + "\",status=\"" + std::to_string(key.second) +
             "\"} " + std::to_string(n) + "\n";
  }
  counter("ringbound_accounts_registrations_total", "Accounts created.", registrations);
  counter("ringbound_accounts_logins_total", "Successful logins.", logins_ok);
  counter("ringbound_accounts_login_failures_total", "Refused logins (wrong name or password).", logins_failed);
  counter("ringbound_accounts_rate_limited_total", "Logins refused by the failure limits.", rate_limited);
  counter("ringbound_accounts_logins_slowed_total", "Logins held back because their account is being guessed at.", logins_slowed);
  counter("ringbound_accounts_data_updates_total", "Custom data updates committed.", data_updates);
  counter("ringbound_accounts_resets_started_total", "Password resets requested (known and unknown names).", resets_started);
  counter("ringbound_accounts_resets_confirmed_total", "Password resets completed.", resets_confirmed);
  counter("ringbound_accounts_resets_dropped_total", "Reset requests dropped because too many were waiting.", resets_dropped);
  counter("ringbound_accounts_store_unavailable_total", "Requests answered 503 because the database failed.",
          store_unavailable);
  counter("ringbound_accounts_hasher_busy_total", "Requests answered 503 because every hash slot was taken.", hasher_busy);
  counter("ringbound_accounts_spool_failures_total", "Outbox messages that could not be written to the spool.",
          spool_failures);
  counter("ringbound_accounts_data_damaged_total", "Requests refused because the account's stored data did not read back.",
          data_damaged);
  counter("ringbound_accounts_deletions_total", "Accounts deleted (by their players or an operator).", deletions);
  counter("ringbound_accounts_bans_total", "Accounts banned by an operator.", bans);
  counter("ringbound_accounts_banned_logins_total", "Right passwords refused because the account is banned.", banned_refused);
  counter("ringbound_accounts_admin_refused_total", "Admin requests refused for a missing or wrong token.", admin_refused);
  counter("ringbound_accounts_mail_sent_total", "Outbox messages the SMTP relay accepted.", mail_sent);
  counter("ringbound_accounts_mail_failures_total", "SMTP deliveries that failed (each is retried).", mail_failures);
  counter("ringbound_accounts_db_commits_total", "Database transactions committed.", commits);
  counter("ringbound_accounts_db_writes_total", "Write operations acknowledged (several per commit under load).", writes);
  gauge("ringbound_accounts_password_hashes_in_flight", "argon2id hashes running now.", hashes_in_flight);
  gauge("ringbound_accounts_password_hash_slots", "The cap on argon2id hashes in flight.", hash_capacity);
  gauge("ringbound_accounts_ready", "1 when the database answers.", ready ? 1 : 0);
  gauge("ringbound_accounts_open_connections", "Connections open now.", static_cast<std::int64_t>(open_connections));
  if (outbox_waiting >= 0)  // unknown while the database does not answer
    gauge("ringbound_accounts_outbox_waiting", "Outbox messages not yet handed on (spool file or relay).",
          outbox_waiting);
  metrics::family(out, "ringbound_accounts_http_request_duration_seconds", "histogram",
                  "Time from a request's arrival to its answer, by route.");
  {
    std::lock_guard lock(mutex_);
    for (const auto& [route, h] : latency_) h->render(out, "ringbound_accounts_http_request_duration_seconds", "route=\"" + route + "\"");
  }
  metrics::render_process(out, "ringbound_accounts");
  return out;
}

}  // namespace ringbound::accounts
