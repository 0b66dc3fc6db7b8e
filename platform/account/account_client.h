// The game's client of the account backend (ringbound-accounts).
//
// Every request runs on a worker thread; its callback is queued and runs inside
// poll(), which the game calls once per frame on the main thread, so game code
// never sees another thread. Callbacks run in the order the answers arrive, each
// exactly once. With no backend address the client is "not initialised": every
// operation then answers false / "not initialised" through its callback (at the
// next poll) and sends nothing, and the game's own economy carries on alone.
//
// This header stays free of the HTTP library; the engine and game include it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace ringbound::account {

// The account custom data: a dictionary of small values (whole numbers, texts,
// true/false) kept with the account. Writes are local until the next update of
// the local user sends them.
class AccountData {
 public:
  using Value = std::variant<std::int64_t, std::string, bool>;
  bool has(const std::string& key) const { return values_.count(key) != 0; }
  // The value's text: 1500 -> "1500", "Ace" -> "Ace", true -> "true"; "" when absent.
  std::string text(const std::string& key) const;
  const Value* find(const std::string& key) const;
  void set_int(const std::string& key, std::int64_t value);
  void set_text(const std::string& key, std::string value);
  void set_bool(const std::string& key, bool value);
  void remove(const std::string& key);
  std::vector<std::string> keys() const;
  std::size_t size() const { return values_.size(); }
  bool has_unsent_changes() const { return !changed_.empty(); }

 private:
  friend class AccountClient;
  std::map<std::string, Value> values_;
  std::set<std::string> changed_;  // written locally since the last update sent them
};

enum class UserState { signed_out, playing };

struct AccountUser {
  std::string id;
  std::string user_name;
  UserState state = UserState::signed_out;
  AccountData data;
  // "Playing" while signed in (the name the game tests for), "SignedOut" otherwise.
  std::string state_name() const { return state == UserState::playing ? "Playing" : "SignedOut"; }
};

// A user record not yet known to the backend.
struct NewAccount {
  std::string user_name;
  std::string password;
  std::string email;
};

using AccountCallback = std::function<void(bool success, const std::string& error)>;

struct AccountClientSettings {
  std::string address;                  // "http://host:port" or "https://host[/prefix]"; empty: not initialised
  std::chrono::seconds timeout{10};     // per request, connect and read each
};

class AccountClient {
 public:
  explicit AccountClient(AccountClientSettings settings);
  ~AccountClient();  // answers still queued are dropped; a request in flight is abandoned
  AccountClient(const AccountClient&) = delete;
  AccountClient& operator=(const AccountClient&) = delete;

  bool is_initialised() const;
  const std::string& address() const;
  AccountUser& local_user();
  const AccountUser& local_user() const;

  // Creates the account (it does not sign in).
  void create_user(const NewAccount& account, AccountCallback done);
  // Signs in; on success the local user is that account, with its stored custom data, "Playing".
  void authenticate(const std::string& user_name, const std::string& password, AccountCallback done);
  // Sends the local user's unsent custom data changes; fails without a request when signed out.
  void update_local_user(AccountCallback done);
  // Reads the signed-in user and its custom data again from the backend.
  void refresh_local_user(AccountCallback done);
  // Starts the backend's password reset for that user name (a mail with a link).
  void reset_password(const std::string& user_name, AccountCallback done);
  // Ends the session on the backend and locally.
  void sign_out(AccountCallback done);
  // Deletes the signed-in account for good (the backend asks for its password
  // again), with its custom data and every session; signed out locally on success.
  void delete_account(const std::string& password, AccountCallback done);

  // Runs the callbacks whose answers have arrived; returns how many ran. Main thread only.
  int poll();
  // Requests sent or answered but whose callbacks have not run yet.
  std::size_t pending() const;

  static constexpr const char* not_initialised = "not initialised";

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  AccountUser user_;
  std::string token_;
};

}  // namespace ringbound::account
