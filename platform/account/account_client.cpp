// Native transport of the account client: cpp-httplib on one worker thread with a
// kept-alive connection. Requests leave in call order; answers are turned into
// main-thread completions and wait in a queue for poll().
#include "account_client.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <regex>
#include <thread>

namespace ringbound::account {
namespace {

using nlohmann::json;

struct Answer {
  int status = 0;  // 0: no answer
  json body;
  std::string error;  // the text a callback receives on failure
};

json to_json(const AccountData::Value& v) {
  return std::visit([](const auto& x) { return json(x); }, v);
}

std::optional<AccountData::Value> from_json(const json& j) {
  if (j.is_boolean()) return AccountData::Value{j.get<bool>()};
  if (j.is_number_integer()) return AccountData::Value{j.get<std::int64_t>()};
  if (j.is_string()) return AccountData::Value{j.get<std::string>()};
  return std::nullopt;
}

}  // namespace

std::string AccountData::text(const std::string& key) const {
  auto it = values_.find(key);
  if (it == values_.end()) return {};
  if (auto* i = std::get_if<std::int64_t>(&it->second)) return std::to_string(*i);
  if (auto* b = std::get_if<bool>(&it->second)) return *b ? "true" : "false";
  return std::get<std::string>(it->second);
}
const AccountData::Value* AccountData::find(const std::string& key) const {
  auto it = values_.find(key);
  return it == values_.end() ? nullptr : &it->second;
}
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
void AccountData::remove(const std::string& key) {
  values_.erase(key);
  changed_.insert(key);
}
std::vector<std::string> AccountData::keys() const {
  std::vector<std::string> out;
  for (const auto& [k, _] : values_) out.push_back(k);
  return out;
}

struct AccountClient::Impl {
  using Job = std::function<std::function<void()>(httplib::Client&)>;
  std::string address;
  std::string origin;  // scheme://host[:port]
  std::string prefix;  // path the API lives under, "" for the root
  bool initialised = false;
  std::chrono::seconds timeout{10};

  mutable std::mutex mutex;
  std::condition_variable cv;
  std::deque<Job> jobs;
  std::deque<std::function<void()>> done;
  std::size_t pending = 0;
  bool stopping = false;
  std::thread worker;

  void post(Job job) {
    {
      std::lock_guard lock(mutex);
      jobs.push_back(std::move(job));
      ++pending;
    }
    cv.notify_one();
  }
  void complete(std::function<void()> fn) {
    std::lock_guard lock(mutex);
    done.push_back(std::move(fn));
    ++pending;
  }

  void run() {
    httplib::Client client(origin);
    client.set_connection_timeout(timeout);
    client.set_read_timeout(timeout);
    client.set_write_timeout(timeout);
    client.set_keep_alive(true);
    client.set_tcp_nodelay(true);  // headers and body leave in two writes; no Nagle wait between them
    for (;;) {
      Job job;
      {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return stopping || !jobs.empty(); });
        if (stopping) return;
        job = std::move(jobs.front());
        jobs.pop_front();
      }
      auto completion = job(client);
      std::lock_guard lock(mutex);
      done.push_back(std::move(completion));  // pending stays counted until poll runs it
    }
  }

  Answer request(httplib::Client& c, const std::string& method, const std::string& path, const json& body,
                 const std::string& token) {
    httplib::Headers headers;
    if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
    std::string full = prefix + path;
    std::string payload = body.is_null() ? std::string() : body.dump();
    httplib::Result r = method == "GET"     ? c.Get(full.c_str(), headers)
                        : method == "PATCH" ? c.Patch(full.c_str(), headers, payload, "application/json")
                        : method == "DELETE" ? c.Delete(full.c_str(), headers)
                                             : c.Post(full.c_str(), headers, payload, "application/json");
    Answer a;
    if (!r) {
      a.error = "cannot reach the account server (" + httplib::to_string(r.error()) + ")";
      return a;
    }
    a.status = r->status;
    a.body = json::parse(r->body, nullptr, false);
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
  impl_->timeout = settings.timeout;
  static const std::regex url(R"(^(https?://[^/?#]+)(/[^?#]*)?$)");
  std::smatch m;
  if (!settings.address.empty() && std::regex_match(settings.address, m, url)) {
    impl_->origin = m[1];
    impl_->prefix = m[2];
    while (!impl_->prefix.empty() && impl_->prefix.back() == '/') impl_->prefix.pop_back();
    impl_->initialised = true;
    impl_->worker = std::thread([impl = impl_.get()] { impl->run(); });
  }
}

AccountClient::~AccountClient() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->cv.notify_all();
  if (impl_->worker.joinable()) impl_->worker.join();
}

bool AccountClient::is_initialised() const { return impl_->initialised; }
const std::string& AccountClient::address() const { return impl_->address; }
AccountUser& AccountClient::local_user() { return user_; }
const AccountUser& AccountClient::local_user() const { return user_; }

int AccountClient::poll() {
  int ran = 0;
  for (;;) {
    std::function<void()> fn;
    {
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
  if (!impl_->initialised) return impl_->complete([done] { if (done) done(false, not_initialised); });
  json body{{"user_name", account.user_name}, {"password", account.password}, {"email", account.email}};
  impl_->post([this, body, done](httplib::Client& c) -> std::function<void()> {
    Answer a = impl_->request(c, "POST", "/v1/users", body, "");
    return [a, done] {
      if (done) done(a.status == 201, a.error);
    };
  });
}

void AccountClient::authenticate(const std::string& user_name, const std::string& password, AccountCallback done) {
  if (!impl_->initialised) return impl_->complete([done] { if (done) done(false, not_initialised); });
  json body{{"user_name", user_name}, {"password", password}};
  impl_->post([this, body, done](httplib::Client& c) -> std::function<void()> {
    Answer a = impl_->request(c, "POST", "/v1/sessions", body, "");
    return [this, a, done] {
      bool ok = a.status == 201 && a.body.is_object() && a.body["token"].is_string() && a.body["user"].is_object();
      if (ok) {
        const json& u = a.body["user"];
        token_ = a.body["token"].get<std::string>();
        user_ = AccountUser{};
        user_.id = u.value("id", "");
        user_.user_name = u.value("user_name", "");
        user_.state = UserState::playing;
        if (u.contains("data") && u["data"].is_object())
          for (const auto& [k, v] : u["data"].items())
            if (auto value = from_json(v)) user_.data.values_[k] = *value;
      }
      if (done) done(ok, ok ? std::string() : (a.error.empty() ? "unexpected answer from the account server" : a.error));
    };
  });
}

void AccountClient::update_local_user(AccountCallback done) {
  if (!impl_->initialised) return impl_->complete([done] { if (done) done(false, not_initialised); });
  if (token_.empty() || user_.state != UserState::playing)
    return impl_->complete([done] { if (done) done(false, "not signed in"); });
  json changes = json::object();
  for (const auto& key : user_.data.changed_) {
    const auto* v = user_.data.find(key);
    changes[key] = v ? to_json(*v) : json(nullptr);
  }
  std::set<std::string> sent = std::move(user_.data.changed_);
  user_.data.changed_.clear();
  std::string token = token_;
  impl_->post([this, changes, sent, token, done](httplib::Client& c) -> std::function<void()> {
    Answer a = impl_->request(c, "PATCH", "/v1/me/data", json{{"data", changes}}, token);
    return [this, a, sent, token, done] {
      bool ok = a.status == 200 && a.body.is_object() && a.body["data"].is_object();
      if (token != token_) {  // signed out or in as someone else meanwhile: the answer is stale
        if (done) done(ok, a.error);
        return;
      }
      if (ok) {
        // The backend's copy wins for every key not written again since the send.
        auto& d = user_.data;
        for (auto it = d.values_.begin(); it != d.values_.end();) {
          if (!d.changed_.count(it->first) && !a.body["data"].contains(it->first)) it = d.values_.erase(it);
          else ++it;
        }
        for (const auto& [k, v] : a.body["data"].items())
          if (!d.changed_.count(k))
            if (auto value = from_json(v)) d.values_[k] = *value;
      } else {
        user_.data.changed_.insert(sent.begin(), sent.end());  // they go with the next update
        if (a.status == 401) {
          token_.clear();
          user_.state = UserState::signed_out;
        }
      }
      if (done) done(ok, ok ? std::string() : a.error);
    };
  });
}

void AccountClient::refresh_local_user(AccountCallback done) {
  if (!impl_->initialised) return impl_->complete([done] { if (done) done(false, not_initialised); });
  if (token_.empty()) return impl_->complete([done] { if (done) done(false, "not signed in"); });
  std::string token = token_;
  impl_->post([this, token, done](httplib::Client& c) -> std::function<void()> {
    Answer a = impl_->request(c, "GET", "/v1/me", nullptr, token);
    return [this, a, token, done] {
      bool ok = a.status == 200 && a.body.is_object() && a.body["user"].is_object();
      if (ok && token == token_) {
        auto& d = user_.data;
        const json& data = a.body["user"].value("data", json::object());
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
    };
  });
}

void AccountClient::reset_password(const std::string& user_name, AccountCallback done) {
  if (!impl_->initialised) return impl_->complete([done] { if (done) done(false, not_initialised); });
  json body{{"user_name", user_name}};
  impl_->post([this, body, done](httplib::Client& c) -> std::function<void()> {
    Answer a = impl_->request(c, "POST", "/v1/password-resets", body, "");
    return [a, done] {
      if (done) done(a.status == 202, a.error);
    };
  });
}

void AccountClient::sign_out(AccountCallback done) {
  if (!impl_->initialised) return impl_->complete([done] { if (done) done(false, not_initialised); });
  std::string token = std::move(token_);
  token_.clear();
  user_ = AccountUser{};
  if (token.empty()) return impl_->complete([done] { if (done) done(true, ""); });
  impl_->post([this, token, done](httplib::Client& c) -> std::function<void()> {
    Answer a = impl_->request(c, "DELETE", "/v1/sessions/current", nullptr, token);
    return [a, done] {
      if (done) done(a.status == 204, a.error);
    };
  });
}

}  // namespace ringbound::account
