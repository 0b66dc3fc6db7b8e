// The account client: the operations, the local user and its custom data, and the
// queue of answers that poll() runs on the game's thread. The bytes travel through
// a platform transport (transport.h).
#include "account_client.h"

#include <nlohmann/json.hpp>

#include <deque>
#include <mutex>
#include <regex>

#include "platform/account/transport.h"

namespace ringbound::account {
namespace {

using nlohmann::json;

// The decoded outcome of one request. `error` is filled for status 0 and for 400 and above; with
// other codes it stays empty, even if the caller expected a different one.
struct Answer {
  int status = 0;  // 0: no answer
  json body;
  std::string error;  // the text a callback receives on failure
};

json to_json(const AccountData::Value& v) {
  return std::visit([](const auto& x) { return json(x); }, v);
}

// A text field of an answer, "" when missing or not a text: a broken answer must
// not throw through the game's frame.
std::string text_of(const json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Fractions, nulls, arrays and objects give nullopt. Callers skip such a value, so a 3.5 from the
// server is not stored and does not replace the value already held under that key.
std::optional<AccountData::Value> from_json(const json& j) {
  if (j.is_boolean()) return AccountData::Value{j.get<bool>()};
  if (j.is_number_integer()) return AccountData::Value{j.get<std::int64_t>()};
  if (j.is_string()) return AccountData::Value{j.get<std::string>()};
  return std::nullopt;
}

}  // namespace

// Integers and booleans are turned into text, so 12 gives "12". A missing key and a stored empty
// text look alike here; find tells them apart.
std::string AccountData::text(const std::string& key) const {
  auto it = values_.find(key);
  if (it == values_.end()) return {};
  if (auto* i = std::get_if<std::int64_t>(&it->second)) return std::to_string(*i);
  if (auto* b = std::get_if<bool>(&it->second)) return *b ? "true" : "false";
  return std::get<std::string>(it->second);
}
// The pointer refers to the stored value itself, so do not keep it past remove or past a poll()
// that may erase keys or replace the user.
const AccountData::Value* AccountData::find(const std::string& key) const {
  auto it = values_.find(key);
  return it == values_.end() ? nullptr : &it->second;
}
// The key is marked even if the value is the same as before. The mark queues it for the next
// update and also shields it from being overwritten by server answers.
void AccountData::set_int(const std::string& key, std::int64_t value) {
  values_[key] = value;
  changed_.insert(key);
}
void AccountData::set_text(const std::string& key, std::string value) {
  values_[key] = std::move(value);
  changed_.insert(key);
}
void AccountData::set_bool(const std::string& key, bool value) {
  values_[key] = value;
  changed_.insert(key);
}
// The mark outlives the value: a marked key with no value is how update_local_user knows to send a
// null.
void AccountData::remove(const std::string& key) {
  values_.erase(key);
  changed_.insert(key);
}
std::vector<std::string> AccountData::keys() const {
  std::vector<std::string> out;
  for (const auto& [k, _] : values_) out.push_back(k);
  return out;
}

// The client's side of the transport: answers become main-thread completions that
// wait in a queue for poll(). The queue outlives the transport (declared first,
// destroyed last), so a transport stopping mid-answer has somewhere to put it.
struct AccountClient::Impl {
  std::string address;
  bool initialised = false;

  // Guards `done` and `pending`, which both the transport's callback and poll() change.
  mutable std::mutex mutex;
  std::deque<std::function<void()>> done;
  // Requests in flight plus completions still queued. A request counts once from call() until
  // poll() takes its completion.
  std::size_t pending = 0;
  std::unique_ptr<detail::Transport> transport;

  // For outcomes known without a request. Queueing them keeps the callback from running inside the
  // method that was just called; it comes from poll() like any other.
  void complete(std::function<void()> fn) {
    std::lock_guard lock(mutex);
    done.push_back(std::move(fn));
    ++pending;
  }

  // Sends one request; `on_answer` runs in poll() with the decoded answer.
  void call(std::string method, std::string path, const json& body, std::string token,
            std::function<void(const Answer&)> on_answer) {
    {
      // Counted before the send, so an answer arriving at once cannot let poll() lower the
      // unsigned count below zero. The lock ends before send because the callback takes the same
      // mutex.
      std::lock_guard lock(mutex);
      ++pending;
    }
    detail::HttpRequest r{std::move(method), std::move(path), body.is_null() ? std::string() : body.dump(),
                          std::move(token)};
    transport->send(std::move(r), [this, on_answer = std::move(on_answer)](detail::HttpAnswer raw) {
      // Decoded before the lock is taken, so parsing a long body does not hold up poll().
      Answer a = decode(raw);
      std::lock_guard lock(mutex);
      done.push_back([a = std::move(a), on_answer] { on_answer(a); });  // already counted in pending
    });
  }

  static Answer decode(const detail::HttpAnswer& raw) {
    Answer a;
    if (raw.status == 0) {
      a.error = "cannot reach the account server (" + raw.transport_error + ")";
      return a;
    }
    a.status = raw.status;
    // With exceptions off, malformed text gives a discarded value. Its is_object() is false, so
    // the callers' shape checks fail instead of throwing.
    a.body = json::parse(raw.body, nullptr, false);
    // The server's own message is preferred; without one, a 503 reads "the account server answered
    // HTTP 503".
    if (a.status >= 400) {
      if (a.body.is_object() && a.body.contains("message") && a.body["message"].is_string())
        a.error = a.body["message"].get<std::string>();
      else a.error = "the account server answered HTTP " + std::to_string(a.status);
    }
    return a;
  }
};

AccountClient::AccountClient(AccountClientSettings settings) : impl_(std::make_unique<Impl>()) {
  impl_->address = settings.address;
  // Group 1 is the scheme and host, group 2 an optional path. An address with a query or fragment
  // does not match, and the client then stays uninitialised with no transport.
  static const std::regex url(R"(^(https?://[^/?#]+)(/[^?#]*)?$)");
  std::smatch m;
  if (!settings.address.empty() && std::regex_match(settings.address, m, url)) {
    // Trailing slashes go because request paths begin with one: "/api/" becomes "/api", and "/"
    // becomes empty.
    std::string prefix = m[2];
    while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
    impl_->transport = detail::make_transport(m[1], prefix, settings.timeout);
    impl_->initialised = true;
  }
}

// The transport goes first, while the mutex and queue its callbacks use still exist. Completions
// left in the queue are dropped without running.
AccountClient::~AccountClient() { impl_->transport.reset(); }

bool AccountClient::is_initialised() const { return impl_->initialised; }
const std::string& AccountClient::address() const { return impl_->address; }
AccountUser& AccountClient::local_user() { return user_; }
const AccountUser& AccountClient::local_user() const { return user_; }

// Runs until the queue is empty, including completions that callbacks add meanwhile, and returns
// how many ran. A callback that keeps queueing immediate completions keeps this loop going.
int AccountClient::poll() {
  int ran = 0;
  for (;;) {
    std::function<void()> fn;
    {
      // The lock covers only taking one completion. It runs unlocked, because a callback may start
      // another request and that locks the same mutex.
      std::lock_guard lock(impl_->mutex);
      if (impl_->done.empty()) break;
      fn = std::move(impl_->done.front());
      impl_->done.pop_front();
      --impl_->pending;
    }
    fn();
    ++ran;
  }
  return ran;
}

std::size_t AccountClient::pending() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->pending;
}

void AccountClient::create_user(const NewAccount& account, AccountCallback done) {
  // Without initialisation there is no transport to send through, so each operation fails here,
  // through the queue.
  if (!impl_->initialised) return impl_->complete([done] { if (done) done(false, not_initialised); });
  json body{{"user_name", account.user_name}, {"password", account.password}, {"email", account.email}};
  // Only 201 counts as success. The new account is not signed in: the token and local user stay as
  // they were.
  impl_->call("POST", "/v1/users", body, "", [done](const Answer& a) {
    if (done) done(a.status == 201, a.error);
  });
}

void AccountClient::authenticate(const std::string& user_name, const std::string& password, AccountCallback done) {
  if (!impl_->initialised) return impl_->complete([done] { if (done) done(false, not_initialised); });
  json body{{"user_name", user_name}, {"password", password}};
  impl_->call("POST", "/v1/sessions", body, "", [this, done](const Answer& a) {
    // The status, a text token and a user object are all required; if one is missing, the current
    // token and user are left alone.
    bool ok = a.status == 201 && a.body.is_object() && a.body.contains("token") && a.body["token"].is_string() &&
              a.body.contains("user") && a.body["user"].is_object();
    if (ok) {
      const json& u = a.body["user"];
      token_ = a.body["token"].get<std::string>();
      // Starts from an empty user, so the previous one's data and unsent changes do not carry
      // over.
      user_ = AccountUser{};
      user_.id = text_of(u, "id");
      user_.user_name = text_of(u, "user_name");
      user_.state = UserState::playing;
      // Values are written directly, not through the setters, so loaded data is not marked as
      // changed and sent back.
      if (u.contains("data") && u["data"].is_object())
        for (const auto& [k, v] : u["data"].items())
          if (auto value = from_json(v)) user_.data.values_[k] = *value;
    }
    // A 201 with a malformed body carries no error text of its own, so a fixed one is given.
    if (done) done(ok, ok ? std::string() : (a.error.empty() ? "unexpected answer from the account server" : a.error));
  });
}

void AccountClient::update_local_user(AccountCallback done) {
  if (!impl_->initialised) return impl_->complete([done] { if (done) done(false, not_initialised); });
  if (token_.empty() || user_.state != UserState::playing)
    return impl_->complete([done] { if (done) done(false, "not signed in"); });
  json changes = json::object();
  // Sends only the marked keys: setting coins to 5 and removing hat gives {"coins": 5, "hat":
  // null}. With no marks the request still goes out with an empty object.
  for (const auto& key : user_.data.changed_) {
    const auto* v = user_.data.find(key);
    changes[key] = v ? to_json(*v) : json(nullptr);
  }
  // Marks are cleared at the send, so a key marked when the answer comes was written during the
  // flight. The explicit clear is needed because a moved-from set has no specified content.
  std::set<std::string> sent = std::move(user_.data.changed_);
  user_.data.changed_.clear();
  std::string token = token_;
  impl_->call("PATCH", "/v1/me/data", json{{"data", changes}}, token, [this, sent, token, done](const Answer& a) {
    bool ok = a.status == 200 && a.body.is_object() && a.body.contains("data") && a.body["data"].is_object();
    if (token != token_) {  // signed out or in as someone else meanwhile: the answer is stale
      if (done) done(ok, a.error);
      return;
    }
    if (ok) {
      // The backend's copy wins for every key not written again since the send.
      auto& d = user_.data;
      // If coins went out as 5 and was set to 7 before the answer, its new mark keeps the 7 for
      // the next update. An unmarked key absent from the answer is erased.
      for (auto it = d.values_.begin(); it != d.values_.end();) {
        if (!d.changed_.count(it->first) && !a.body["data"].contains(it->first)) it = d.values_.erase(it);
        else ++it;
      }
      for (const auto& [k, v] : a.body["data"].items())
        if (!d.changed_.count(k))
          if (auto value = from_json(v)) d.values_[k] = *value;
    } else {
      // Only key names are put back, so the next update sends the values they have by then, not
      // those of the failed request.
      user_.data.changed_.insert(sent.begin(), sent.end());  // they go with the next update
      // The session is no longer accepted. Only the token and state change; the data and its marks
      // stay until the next sign-in or sign_out replaces the user.
      if (a.status == 401) {
        token_.clear();
        user_.state = UserState::signed_out;
      }
    }
    if (done) done(ok, ok ? std::string() : a.error);
  });
}

void AccountClient::refresh_local_user(AccountCallback done) {
  if (!impl_->initialised) return impl_->complete([done] { if (done) done(false, not_initialised); });
  if (token_.empty()) return impl_->complete([done] { if (done) done(false, "not signed in"); });
  std::string token = token_;
  impl_->call("GET", "/v1/me", nullptr, token, [this, token, done](const Answer& a) {
    bool ok = a.status == 200 && a.body.is_object() && a.body.contains("user") && a.body["user"].is_object();
    // An answer for an earlier token leaves the current user untouched, though `done` still hears
    // how the request went.
    if (ok && token == token_) {
      auto& d = user_.data;
      const json& user = a.body["user"];
      // Missing or malformed data counts as an empty object, so the merge then erases every key
      // without an unsent change.
      const json data = user.contains("data") && user["data"].is_object() ? user["data"] : json::object();
      for (auto it = d.values_.begin(); it != d.values_.end();) {
        if (!d.changed_.count(it->first) && !data.contains(it->first)) it = d.values_.erase(it);
        else ++it;
      }
      for (const auto& [k, v] : data.items())
        if (!d.changed_.count(k))
          if (auto value = from_json(v)) d.values_[k] = *value;
    } else if (a.status == 401 && token == token_) {
      token_.clear();
      user_.state = UserState::signed_out;
    }
    if (done) done(ok, ok ? std::string() : a.error);
  });
}

void AccountClient::reset_password(const std::string& user_name, AccountCallback done) {
  if (!impl_->initialised) return impl_->complete([done] { if (done) done(false, not_initialised); });
  json body{{"user_name", user_name}};
  impl_->call("POST", "/v1/password-resets", body, "", [done](const Answer& a) {
    // 202 means the request was accepted, not that the password has changed. No token is sent, so
    // this works while signed out.
    if (done) done(a.status == 202, a.error);
  });
}

void AccountClient::sign_out(AccountCallback done) {
  if (!impl_->initialised) return impl_->complete([done] { if (done) done(false, not_initialised); });
  // The local sign-out happens at once, before the server is told, and a failed request does not
  // undo it. Emptying the token also makes updates and refreshes still in flight stale.
  std::string token = std::move(token_);
  token_.clear();
  user_ = AccountUser{};
  // Without a session there is nothing to end on the server, so this succeeds without a request.
  if (token.empty()) return impl_->complete([done] { if (done) done(true, ""); });
  impl_->call("DELETE", "/v1/sessions/current", nullptr, token, [done](const Answer& a) {
    if (done) done(a.status == 204, a.error);
  });
}

void AccountClient::delete_account(const std::string& password, AccountCallback done) {
  if (!impl_->initialised) return impl_->complete([done] { if (done) done(false, not_initialised); });
  if (token_.empty() || user_.state != UserState::playing)
    return impl_->complete([done] { if (done) done(false, "not signed in"); });
  std::string token = token_;
  impl_->call("DELETE", "/v1/me", json{{"password", password}}, token, [this, token, done](const Answer& a) {
    bool ok = a.status == 204;
    // Gone (or its session already dead): this device is signed out either way.
    // A wrong password (401 too, but invalid_credentials) leaves the session be.
    bool session_dead = a.status == 401 && a.body.is_object() && a.body.value("error", "") == "unauthorized";
    if ((ok || session_dead) && token == token_) {
      token_.clear();
      user_ = AccountUser{};
    }
    if (done) done(ok, ok ? std::string() : a.error);
  });
}

}  // namespace ringbound::account
