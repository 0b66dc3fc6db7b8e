#include "service.h"

#include <chrono>

#include "log.h"
#include "tokens.h"

namespace ringbound::accounts {
namespace {

using nlohmann::json;

// Wall-clock time, because these values are stored and must still mean the same after a restart;
// the limiters use the steady clock instead.
std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Nothing when the stored data does not read back: the caller refuses, never
// answers with an empty dictionary the game would then save over the real one.
std::optional<json> user_json(const UserRow& u) {
  auto data = parse_stored(u.data);
  if (!data) return std::nullopt;
  return json{{"id", u.id}, {"user_name", u.user_name}, {"data", std::move(*data)}};
}

const ApiError unauthorized{401, "unauthorized", "Sign in first: the session is missing or has expired"};
const ApiError wrong_credentials{401, "invalid_credentials", "Wrong user name or password"};
const ApiError account_banned{403, "account_banned", "This account is banned"};
const ApiError store_unavailable{503, "unavailable", "The account service cannot reach its database; try again shortly",
                                 2};

// The slowed logins of an account under guessing: 250 ms, doubling, at most 8 s,
// which stays inside the game client's 10 s request timeout.
constexpr std::size_t kSlowdownSteps = 6;
constexpr int kSlowdownFirstMs = 250;
constexpr int kSlowdownMaxMs = 8000;

}  // namespace

Reply error_reply(const ApiError& e) {
  return Reply{e.status, json{{"error", e.code}, {"message", e.message}}, e.retry_after};
}

Reply AccountService::damaged(const UserRow& user, const char* route) {
  metrics_.data_damaged++;
  log::error("data_damaged", {{"user_id", user.id}, {"route", route}, {"bytes", std::to_string(user.data.size())}});
  return error_reply(data_damaged_error());
}

AccountService::AccountService(const ServerConfig& config, Store& store, PasswordHasher& hasher, Spool& spool,
                               Metrics& metrics)
    : config_(config),
      store_(store),
      hasher_(hasher),
      spool_(spool),
      metrics_(metrics),
      pair_failures_(static_cast<std::size_t>(config.account_failures),
                     std::chrono::seconds(config.failure_window_seconds)),
      address_failures_(static_cast<std::size_t>(config.address_failures),
                        std::chrono::seconds(config.failure_window_seconds)),
      account_failures_(static_cast<std::size_t>(config.account_slowdown) + kSlowdownSteps,
                        std::chrono::seconds(config.failure_window_seconds)),
      known_addresses_(1, std::chrono::seconds(config.session_seconds)),
      reset_requests_(static_cast<std::size_t>(config.resets_per_hour), std::chrono::seconds(3600)) {}

Reply AccountService::register_user(const RegisterRequest& r) {
  // Hash first: a taken name then costs the same time as a free one.
  std::string hash = hasher_.hash(r.password);
  // Keeps the name as typed for display and its folded key for lookup.
  NewUserRow row{new_user_id(), r.user_name, name_key(r.user_name), r.email, std::move(hash), unix_now()};
  // The outcome of the insert says whether the name is taken. Looking first would leave a gap in
  // which two requests could both find it free.
  if (store_.create_user(row) == CreateOutcome::name_taken) {
    log::info("register_refused", {{"user_name", r.user_name}, {"reason", "name_taken"}});
    return error_reply({409, "user_name_taken", "That user name is already taken"});
  }
  metrics_.registrations++;
  log::info("registered", {{"user_id", row.id}, {"user_name", r.user_name}});
  // No session is opened here; the player still has to log in.
  return Reply{201, json{{"user", {{"id", row.id}, {"user_name", row.user_name}, {"data", json::object()}}}}};
}

Reply AccountService::login(const LoginRequest& r, const std::string& address) {
  std::string key = name_key(r.user_name);
  std::string pair_key = key + "\n" + address;
  std::string account_key = key;
  std::string address_key = address;
  // Refusals count what this address did: a stranger's failures lock out the
  // stranger, never the owner signing in from their own address. The counts go by
  // name, known or not, so they reveal nothing either.
  int wait = std::max(pair_failures_.retry_after(pair_key), address_failures_.retry_after(address_key));
  if (wait > 0) {
    metrics_.rate_limited++;
    log::warn("login_rate_limited", {{"user_name", r.user_name}, {"address", address}, {"retry_after", std::to_string(wait)}});
    return error_reply({429, "too_many_attempts",
                        "Too many failed logins; try again in " + std::to_string(wait) + " seconds", wait});
  }
  auto user = find_user(r.user_name);
  bool ok = false;
  if (user) ok = hasher_.verify(user->password_hash, r.password);
  else hasher_.verify_dummy(r.password);
  if (!ok) {
    // Guesses at one account from many addresses: past the threshold every wrong
    // answer for it waits, longer with each failure, except at addresses that
    // signed in to it lately. The password is checked first (one hash, the same
    // for every answer), so the owner's right one is never held back: slower
    // guessing, and the owner is neither turned away nor slowed.
    int hold_ms = 0;
    std::size_t failures = account_failures_.count(account_key);
    auto threshold = static_cast<std::size_t>(config_.account_slowdown);
    if (failures >= threshold && known_addresses_.count(pair_key) == 0) {
      std::size_t step = std::min<std::size_t>(failures - threshold, kSlowdownSteps - 1);
      hold_ms = std::min(kSlowdownMaxMs, kSlowdownFirstMs << step);
      metrics_.logins_slowed++;
    }
    pair_failures_.record_failure(pair_key);
    address_failures_.record_failure(address_key);
    account_failures_.record_failure(account_key);
    metrics_.logins_failed++;
    log::info("login_failed", {{"user_name", r.user_name}, {"address", address}, {"held_ms", std::to_string(hold_ms)}});
    Reply refused = error_reply(wrong_credentials);
    refused.hold_ms = hold_ms;
    return refused;
  }
  // Only the right password learns of a ban: to anyone else a banned name
  // answers as every other.
  if (user->banned) {
    metrics_.banned_refused++;
    log::info("login_refused", {{"user_id", user->id}, {"address", address}, {"reason", "banned"}});
    return error_reply(account_banned);
  }
  auto body = user_json(*user);
  if (!body) return damaged(*user, "login");
  pair_failures_.clear(pair_key);
  known_addresses_.record_failure(pair_key);  // remembered as one of the owner's addresses
  // Raised hashing settings take effect as players sign in.
  if (hasher_.needs_rehash(user->password_hash)) store_.set_password_hash(user->id, hasher_.hash(r.password));
  std::string token = new_token();
  std::int64_t now = unix_now();
  std::int64_t expires = now + std::int64_t{config_.session_seconds};
  store_.create_session(token_digest(token), user->id, now, expires);
  metrics_.logins_ok++;
  log::info("login", {{"user_id", user->id}, {"address", address}});
  return Reply{201, json{{"token", token}, {"expires_at", expires}, {"user", std::move(*body)}}};
}

std::optional<UserRow> AccountService::find_user(const std::string& user_name) {
  // An account older than the current rule whose new key was taken keeps its old
  // one, and its exact name finds it first. An old key that differs from the new
  // one is never a key under the new rule, so this finds no one else.
  //
  // Three rules have keyed names: ASCII case alone, then Unicode case and width,
  // now look-alike letters as well. An account keeps an older key where an older
  // account took its newer one; the most exact rule is asked first, and a row is
  // taken only if its own stored name gives the key asked for under that rule, so
  // an older key never finds an account it did not come from.
  using Rule = std::string (*)(std::string_view);
  std::string current = name_key(user_name);
  for (Rule rule : {&legacy_name_key, &folded_name_key}) {
    std::string key = rule(user_name);
    if (key == current) continue;
    auto user = store_.user_by_name_key(key);
    if (user && rule(user->user_name) == key) return user;
  }
  return store_.user_by_name_key(current);
}

void AccountService::rekey_legacy_names() {
  for (;;) {
    auto names = store_.legacy_names(500);
    if (names.empty()) return;
    for (const auto& [id, user_name] : names) {
      if (!store_.rekey(id, name_key(user_name)))
        log::warn("name_key_kept", {{"user_id", id}, {"user_name", user_name}, {"reason", "taken_by_older_account"}});
    }
  }
}

// Empty when there is no token, no live session, or no user behind the session; callers treat all
// three as not signed in.
std::optional<UserRow> AccountService::session_owner(const std::string& token) {
  if (token.empty()) return std::nullopt;
  auto user_id = store_.session_user(token_digest(token), unix_now());
  if (!user_id) return std::nullopt;
  return store_.user_by_id(*user_id);
}

Reply AccountService::me(const std::string& token) {
  auto user = session_owner(token);
  if (!user) return error_reply(unauthorized);
  auto body = user_json(*user);
  if (!body) return damaged(*user, "me");
  return Reply{200, json{{"user", std::move(*body)}}};
}

Reply AccountService::delete_me(const std::string& token, const DeleteAccountRequest& r, const std::string& address) {
  auto user = session_owner(token);
  if (!user) return error_reply(unauthorized);
  // The password again: a session left open on a shared device must not be
  // enough to delete someone's account. Wrong guesses count as failed logins.
  std::string pair_key = name_key(user->user_name) + "\n" + address;
  int wait = std::max(pair_failures_.retry_after(pair_key), address_failures_.retry_after(address));
  if (wait > 0) {
    metrics_.rate_limited++;
    return error_reply({429, "too_many_attempts",
                        "Too many failed attempts; try again in " + std::to_string(wait) + " seconds", wait});
  }
  if (!hasher_.verify(user->password_hash, r.password)) {
    pair_failures_.record_failure(pair_key);
    address_failures_.record_failure(address);
    log::info("delete_refused", {{"user_id", user->id}, {"address", address}, {"reason", "wrong_password"}});
    return error_reply({401, "invalid_credentials", "Wrong password"});
  }
  store_.delete_user(user->id);
  metrics_.deletions++;
  log::info("account_deleted", {{"user_id", user->id}, {"by", "player"}, {"address", address}});
  return Reply{204, nullptr};
}

Reply AccountService::admin_lookup(const std::string& user_name) {
  auto user = find_user(user_name);
  if (!user) return error_reply({404, "no_such_user", "No account has that name"});
  return Reply{200, json{{"user",
                          {{"id", user->id},
                           {"user_name", user->user_name},
                           {"email", user->email},
                           {"banned", user->banned},
                           {"data_damaged", !parse_stored(user->data).has_value()}}}}};
}

Reply AccountService::admin_ban(const std::string& user_name, bool banned) {
  auto user = find_user(user_name);
  if (!user || !store_.set_banned(user->id, banned, unix_now()))
    return error_reply({404, "no_such_user", "No account has that name"});
  if (banned) metrics_.bans++;
  log::warn(banned ? "account_banned" : "account_unbanned", {{"user_id", user->id}, {"user_name", user->user_name}});
  return Reply{200, json{{"user", {{"id", user->id}, {"user_name", user->user_name}, {"banned", banned}}}}};
}

Reply AccountService::admin_delete(const std::string& user_name) {
  auto user = find_user(user_name);
  if (!user || !store_.delete_user(user->id)) return error_reply({404, "no_such_user", "No account has that name"});
  metrics_.deletions++;
  log::warn("account_deleted", {{"user_id", user->id}, {"user_name", user->user_name}, {"by", "admin"}});
  return Reply{204, nullptr};
}

Reply AccountService::update_data(const std::string& token, const DataPatch& patch) {
  // The hot path of the game's saves: one read for the session, one write; the
  // user row itself is read inside the write.
  if (token.empty()) return error_reply(unauthorized);
  auto user_id = store_.session_user(token_digest(token), unix_now());
  if (!user_id) return error_reply(unauthorized);
  auto result = store_.update_data(*user_id, patch, config_.data, unix_now());
  if (!result) {
    if (result.error().code == "data_damaged") {
      metrics_.data_damaged++;
      log::error("data_damaged", {{"user_id", *user_id}, {"route", "update_data"}});
    }
    return error_reply(result.error());
  }
  metrics_.data_updates++;
  return Reply{200, json{{"data", std::move(result.value())}}};
}

std::optional<Reply> AccountService::update_data_async(const std::string& token, DataPatch patch,
                                                      Store::DataDone done) {
  if (token.empty()) return error_reply(unauthorized);
  store_.update_session_data_async(token_digest(token), unix_now(), std::move(patch), config_.data,
                                   [done = std::move(done)](std::optional<Result<json>> r, std::exception_ptr failure) {
                                     done(r ? std::move(*r) : Result<json>(unauthorized), failure);
                                   });
  return std::nullopt;
}

Reply AccountService::update_reply(Result<json> result, std::exception_ptr failure) {
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const StoreUnavailable& e) {
      metrics_.store_unavailable++;
      log::error("store_unavailable", {{"route", "update_data"}, {"why", e.what()}});
      return error_reply(store_unavailable);
    } catch (const std::exception& e) {
      log::error("unhandled_exception", {{"route", "update_data"}, {"why", e.what()}});
      return error_reply({500, "internal", "Internal error"});
    }
  }
  if (!result) {
    // Which account is not known here; the refusal carries no more than the
    // store's answer, and the log line says a save met damaged data.
    if (result.error().code == "data_damaged") {
      metrics_.data_damaged++;
      log::error("data_damaged", {{"route", "update_data"}});
    }
    return error_reply(result.error());
  }
  metrics_.data_updates++;
  return Reply{200, json{{"data", std::move(result.value())}}};
}

Reply AccountService::logout(const std::string& token) {
  if (token.empty()) return error_reply(unauthorized);
  // No result is examined, so logging out with a token that has no session also gets 204.
  store_.delete_session(token_digest(token));
  return Reply{204, nullptr};
}

Reply AccountService::start_reset(const ResetStartRequest& r) {
  // Nothing about the name is looked at before the answer: the lookup, the token
  // and the outbox row happen on the spool thread afterwards, so a known name and
  // an unknown one answer in the same time with the same words. Only whether the
  // database answers at all decides, the same for every name: a player is not told
  // a mail is coming while none can be.
  if (!store_.ping()) throw StoreUnavailable("the database does not answer");
  metrics_.resets_started++;
  if (!spool_.post([this, name = r.user_name] { deliver_reset(name); })) {
    metrics_.resets_dropped++;
    log::warn("reset_dropped", {{"user_name", r.user_name}, {"reason", "queue_full"}});
  }
  return Reply{202, json{{"status", "accepted"},
                         {"message", "If that account exists, a message with a reset link is on its way"}}};
}

void AccountService::deliver_reset(const std::string& user_name) {
  std::string key = name_key(user_name);
  auto user = find_user(user_name);
  if (!user || user->banned || reset_requests_.retry_after(key) > 0) {
    log::info("reset_not_sent", {{"user_name", user_name},
                                 {"reason", !user ? "unknown_name" : user->banned ? "banned" : "too_many_requests"}});
    return;
  }
  reset_requests_.record_failure(key);
  std::string token = new_token();
  std::int64_t now = unix_now();
  std::string id = new_user_id();
  // Named by the time to the microsecond, so the relay can send in order.
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                std::chrono::system_clock::now().time_since_epoch()).count();
  std::string stamp = std::to_string(us);
  std::string file = std::string(20 - std::min<std::size_t>(20, stamp.size()), '0') + stamp + "-" + id + ".eml";
  // The token rides in the fragment: browsers never send it to any server, so it
  // stays out of access logs and Referer headers.
  std::string link = config_.public_url + "/reset#token=" + token;
  std::string subject = "Reset your Ringbound password";
  std::string message = "To: " + user->email + "\r\nSubject: " + subject +
                        "\r\nContent-Type: text/plain; charset=utf-8\r\nX-Ringbound-Outbox-Id: " + id +
                        "\r\n\r\nHello " + user->user_name +
                        ",\r\n\r\nSomeone asked to reset the password of your Ringbound account.\r\n"
                        "Choose a new one here (the link works once, for " +
                        std::to_string((config_.reset_seconds + 59) / 60) + " minutes):\r\n\r\n" + link +
                        "\r\n\r\nIf it was not you, ignore this message; your password stays as it is.\r\n";
  OutboxRow row{id, user->email, subject, "password_reset", file, std::move(message)};
  store_.create_reset(token_digest(token), user->id, now, now + std::int64_t{config_.reset_seconds}, row);
  spool_.wake();
  log::info("reset_started", {{"user_id", user->id}, {"outbox_id", id}});
}

Reply AccountService::confirm_reset(const ResetConfirmRequest& r) {
  std::string hash = hasher_.hash(r.password);  // before the lookup: a bad token costs as much as a good one
  auto user_id = store_.confirm_reset(token_digest(r.token), hash, unix_now());
  if (!user_id) return error_reply({400, "invalid_token", "This reset link is invalid, used or expired"});
  if (auto user = store_.user_by_id(*user_id)) account_failures_.clear(name_key(user->user_name));
  metrics_.resets_confirmed++;
  log::info("reset_confirmed", {{"user_id", *user_id}});
  return Reply{200, json{{"status", "password_changed"},
                         {"message", "Your password has been changed; sign in with the new one"}}};
}

// Nothing in this class schedules it; the caller decides when expired rows go.
void AccountService::purge() { store_.purge_expired(unix_now()); }

}  // namespace ringbound::accounts
