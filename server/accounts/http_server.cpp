#include "http_server.h"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>

#include <sodium.h>

#include <fstream>

#include "log.h"
#include "mail.h"
#include "metrics.h"
#include "outbox.h"
#include "passwords.h"
#include "reset_page.h"
#include "service.h"
#include "store.h"
#include "tokens.h"

namespace ringbound::accounts {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
using tcp = net::ip::tcp;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

std::string default_spool(const std::string& db) {
  // A connection string can't serve as a folder name, so it gets a fixed one. A file path such as
  // accounts.db gives accounts.db.outbox, next to the database.
  if (db.rfind("postgres", 0) == 0) return "outbox";
  return db + ".outbox";
}

// What a route sees of a request, and what it answers.
struct Incoming {
  std::string method;
  std::string path;
  std::string body;
  std::string authorization;
  std::string forwarded_for;
  std::string peer;  // the socket's remote address
};

struct Outgoing {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds hold{0};  // answer only after this long (a slowed login)
};

// The operators' token: from a file only (never a flag, never built in), so it
// stays out of process listings and shell histories. Empty: no admin routes.
std::string read_admin_token(const std::string& path) {
  if (path.empty()) return {};
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read the admin token file " + path);
  std::string token;
  std::getline(in, token);
  while (!token.empty() && (token.back() == '\r' || token.back() == ' ')) token.pop_back();
  if (token.size() < 32)
    throw std::runtime_error("the admin token in " + path + " is shorter than 32 characters; make a long random one");
  return token;
}

bool same_digest(const std::string& a, const std::string& b) {
  return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

// A database that starts beside us (a container, a service manager) may not
// answer yet: retry for a while before giving up on the start. A database that
// answers but cannot be used (a newer schema) stops the start at once.
void migrate_waiting(Store& store, int wait_seconds) {
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(wait_seconds);
  for (;;) {
    try {
      store.migrate();
      return;
    } catch (const StoreUnavailable& e) {
      if (std::chrono::steady_clock::now() >= give_up) throw;
      log::warn("store_waiting", {{"why", e.what()}});
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
  }
}

// The certificate chain and key, both PEM; throws with the files named when they do not load.
std::shared_ptr<ssl::context> server_tls_context(const std::string& cert, const std::string& key) {
  auto ctx = std::make_shared<ssl::context>(ssl::context::tls_server);
  ctx->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                   ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 | ssl::context::single_dh_use);
  try {
    ctx->use_certificate_chain_file(cert);
    ctx->use_private_key_file(key, ssl::context::pem);
    if (SSL_CTX_check_private_key(ctx->native_handle()) != 1) throw std::runtime_error("the key does not belong to the certificate");
  } catch (const std::exception& e) {
    throw std::runtime_error("cannot load the TLS certificate or key (" + cert + ", " + key + "): " + e.what());
  }
  return ctx;
}

Outgoing json_error(int status, const std::string& code, const std::string& message) {
  return Outgoing{status, json{{"error", code}, {"message", message}}.dump(), "application/json", {}, {}};
}

// Blocking work runs here, never on the network threads.
class TaskPool {
 public:
  explicit TaskPool(unsigned threads) {
    for (unsigned i = 0; i < std::max(1u, threads); ++i) threads_.emplace_back([this] { work(); });
  }
  ~TaskPool() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
  }
  void post(std::function<void()> task) {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    cv_.notify_one();
  }

 private:
  void work() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
        if (tasks_.empty()) return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      try {
        task();
      } catch (const std::exception& e) {
        log::error("unhandled_exception", {{"where", "request_thread"}, {"why", e.what()}});
      }
    }
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// Open connections, in all and per client address.
class ConnectionTable {
 public:
  ConnectionTable(std::size_t max_total, std::size_t max_per_address)
      : max_total_(max_total), max_per_address_(max_per_address) {}
  bool admit(const std::string& address) {
    std::lock_guard lock(mutex_);
    if (total_ >= max_total_) return false;
    auto& n = per_address_[address];
    if (n >= max_per_address_) {
      if (n == 0) per_address_.erase(address);
      return false;
    }
    ++n;
    ++total_;
    return true;
  }
  void release(const std::string& address) {
    std::lock_guard lock(mutex_);
    auto it = per_address_.find(address);
    if (it == per_address_.end()) return;
    --total_;
    if (--it->second == 0) per_address_.erase(it);
  }
  std::size_t total() {
    std::lock_guard lock(mutex_);
    return total_;
  }

 private:
  std::mutex mutex_;
  std::size_t max_total_, max_per_address_;
  std::size_t total_ = 0;
  std::unordered_map<std::string, std::size_t> per_address_;
};

// Hands the connection a function that makes its answer; it runs on the
// connection's network thread, so whoever calls respond does no more than queue it.
using Respond = std::function<void(std::function<Outgoing()>)>;

struct Route {
  std::string name;
  bool blocking = true;  // runs on the request threads (a start: else on the network thread)
  std::function<Outgoing(const Incoming&)> handler;
  // Set instead of handler: starts on a request thread, answers through respond
  // from wherever its work finishes (a commit, on the store's thread).
  std::function<void(const Incoming&, Respond)> start;
};

class SessionBase {
 public:
  virtual ~SessionBase() = default;
  virtual void close_if_idle() = 0;
  // The TLS settings this connection started with, kept while it lives (a reload may replace
  // the server's); destroyed after the derived class's stream.
  std::shared_ptr<ssl::context> tls_context;
};

}  // namespace

struct AccountsServer::Net {
  AccountsServer& owner;
  const ServerConfig& config;
  // One io_context per network thread, each run by that thread alone: a connection
  // lives on one of them from its accept to its close, so its handlers never race
  // and need no strand, and the threads share no scheduler lock. The listener
  // lives on the first; accepted connections are dealt out in turn.
  struct Shard {
    net::io_context ioc{1};
    // Keeps run() going while the shard has no connection yet; dropped at stop.
    net::executor_work_guard<net::io_context::executor_type> idle{ioc.get_executor()};
  };
  std::vector<std::unique_ptr<Shard>> shards;
  std::size_t next_shard = 0;  // only the listener's thread deals
  net::io_context& ioc;        // the listener's
  std::shared_ptr<ssl::context> tls;  // under tls_mutex: SIGHUP replaces it
  std::mutex tls_mutex;
  std::shared_ptr<ssl::context> current_tls() {
    std::lock_guard lock(tls_mutex);
    return tls;
  }
  tcp::acceptor acceptor{ioc};
  net::steady_timer accept_retry{ioc};
  TaskPool pool;
  ConnectionTable connections;
  std::map<std::string, std::map<std::string, Route>> routes;  // path -> method -> route
  std::set<std::string> origins;
  bool any_origin = false;
  std::atomic<bool> stopping{false};
  std::mutex sessions_mutex;
  std::set<std::weak_ptr<SessionBase>, std::owner_less<std::weak_ptr<SessionBase>>> sessions;

  Net(AccountsServer& o, const ServerConfig& c)
      : owner(o),
        config(c),
        shards(make_shards(io_threads())),
        ioc(shards.front()->ioc),
        pool(c.http_threads),
        connections(c.max_connections, c.connections_per_address) {
    for (const auto& origin : c.allow_origins) {
      if (origin == "*") any_origin = true;
      else if (!origin.empty()) origins.insert(origin);
    }
  }

  static std::vector<std::unique_ptr<Shard>> make_shards(unsigned n) {
    std::vector<std::unique_ptr<Shard>> out;
    for (unsigned i = 0; i < n; ++i) out.push_back(std::make_unique<Shard>());
    return out;
  }

  unsigned io_threads() const {
    if (config.io_threads > 0) return config.io_threads;
    return std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
  }

  // CORS for the page origins we were told of; any other origin gets no grant.
  void cors(const std::string& origin, Outgoing& out) const {
    if (origin.empty() || !(any_origin || origins.count(origin))) return;
    out.headers.emplace_back("Access-Control-Allow-Origin", any_origin ? "*" : origin);
    out.headers.emplace_back("Access-Control-Expose-Headers", "Retry-After");
  }

  void accept();
  void on_accept(beast::error_code ec, tcp::socket socket);

  // The routes (below the constructor): a table of what each path does.
  using Handler = std::function<Reply(Net&, const Incoming&)>;
  void add_routes(std::string admin_token);
  Route api(const char* route, Handler handler);
  void start_update(const Incoming& in, Respond respond);
  std::string address_of(const Incoming& in) const;
  Outgoing readyz();
  Outgoing metrics_text();
  void track(const std::shared_ptr<SessionBase>& s) {
    std::lock_guard lock(sessions_mutex);
    sessions.insert(s);
  }
  void untrack(const std::shared_ptr<SessionBase>& s) {
    std::lock_guard lock(sessions_mutex);
    sessions.erase(std::weak_ptr<SessionBase>(s));
  }
};

namespace {

template <class Stream>
class Session : public SessionBase, public std::enable_shared_from_this<Session<Stream>> {
 public:
  static constexpr bool tls = !std::is_same_v<Stream, beast::tcp_stream>;

  template <class... Args>
  Session(AccountsServer::Net& net, std::string address, Args&&... args)
      : net_(net), address_(std::move(address)), stream_(std::forward<Args>(args)...), hold_(stream_.get_executor()) {}
  ~Session() override { net_.connections.release(address_); }

  void start() {
    net_.track(this->shared_from_this());
    net::dispatch(stream_.get_executor(), [self = this->shared_from_this()] { self->begin(); });
  }

  void close_if_idle() override {
    net::post(stream_.get_executor(), [self = this->shared_from_this()] {
      if (!self->busy_) self->lowest().socket().close();
    });
  }

 private:
  beast::tcp_stream& lowest() { return beast::get_lowest_layer(stream_); }

  void begin() {
    if constexpr (tls) {
      busy_ = false;
      lowest().expires_after(std::chrono::seconds(net_.config.request_timeout_seconds));
      stream_.async_handshake(ssl::stream_base::server, [self = this->shared_from_this()](beast::error_code ec) {
        if (ec) return self->finish();
        self->read();
      });
    } else {
      read();
    }
  }

  void read() {
    if (net_.stopping) return finish();
    busy_ = false;
    parser_.emplace();
    parser_->body_limit(net_.config.input.max_body_bytes);
    parser_->header_limit(8 * 1024);
    // One deadline for the whole request, headers and body together: a client
    // that trickles bytes cannot stretch it by sending one now and then.
    lowest().expires_after(std::chrono::seconds(net_.config.request_timeout_seconds));
    http::async_read_header(stream_, buffer_, *parser_, [self = this->shared_from_this()](beast::error_code ec,
                                                                                         std::size_t) {
      if (ec) return self->on_read(ec);
      auto& header = self->parser_->get();
      // A client that waits to be asked for its body (curl does, for larger ones).
      if (beast::iequals(header[http::field::expect], "100-continue") && !self->parser_->is_done()) {
        auto go_on = std::make_shared<http::response<http::empty_body>>(http::status::continue_, header.version());
        http::async_write(self->stream_, *go_on, [self, go_on](beast::error_code ec, std::size_t) {
          if (ec) return self->on_read(ec);
          self->read_body();
        });
        return;
      }
      self->read_body();
    });
  }

  void read_body() {
    http::async_read(stream_, buffer_, *parser_,
                     [self = this->shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
  }

  void on_read(beast::error_code ec) {
    busy_ = true;
    if (ec) {
      if (ec == http::error::body_limit)
        return answer(json_error(413, "body_too_large", "The request body is too large"), false);
      if (ec == http::error::header_limit)
        return answer(json_error(431, "headers_too_large", "The request headers are too large"), false);
      if (ec.category() == http::make_error_code(http::error::bad_method).category() && ec != http::error::end_of_stream &&
          ec != http::error::partial_message)
        return answer(json_error(400, "bad_request", "The request could not be read"), false);
      return finish();  // closed, timed out, reset: nobody to answer
    }
    auto& req = parser_->get();
    Incoming in;
    in.method = std::string(req.method_string());
    std::string target(req.target());
    in.path = target.substr(0, target.find('?'));
    in.authorization = std::string(req[http::field::authorization]);
    in.forwarded_for = std::string(req["X-Forwarded-For"]);
    in.peer = address_;
    std::string origin(req[http::field::origin]);
    keep_alive_ = req.keep_alive();
    version_ = req.version();
    in.body = std::move(req.body());

    auto path = net_.routes.find(in.path);
    bool api = in.path.rfind("/v1/", 0) == 0;
    if (in.method == "OPTIONS" && api) return answer(preflight(origin, req), keep_alive_);
    Outgoing out;
    if (path == net_.routes.end()) {
      out = json_error(404, "not_found", "No such endpoint");
    } else if (auto route = path->second.find(in.method); route == path->second.end()) {
      out = json_error(405, "method_not_allowed", "This endpoint does not take " + in.method);
      std::string allow;
      for (const auto& [m, _] : path->second) allow += (allow.empty() ? "" : ", ") + m;
      out.headers.emplace_back("Allow", allow);
    } else if (route->second.start) {
      auto guard = net::make_work_guard(stream_.get_executor());
      auto run = [self = this->shared_from_this(), start = &route->second.start, in = std::move(in), origin, api,
                  guard = std::move(guard)]() mutable {
        auto respond = [self, origin, api, guard = std::move(guard)](std::function<Outgoing()> make) mutable {
          net::post(self->stream_.get_executor(), [self, make = std::move(make), origin, api]() mutable {
            Outgoing result = make();
            self->decorate(result, origin, api);
            self->answer(std::move(result), self->keep_alive_);
          });
        };
        (*start)(in, std::move(respond));
      };
      if (route->second.blocking) return net_.pool.post(std::move(run));
      // A start that only queues (a save into the store's group commit) runs right here:
      // one hand-off to the store's writer and one back, no request thread between.
      try {
        run();
      } catch (const std::exception& e) {
        log::error("unhandled_exception", {{"where", "network_thread"}, {"why", e.what()}});
      }
      return;
    } else if (route->second.blocking) {
      // The guard keeps this connection's network thread running until the answer is back.
      auto guard = net::make_work_guard(stream_.get_executor());
      net_.pool.post([self = this->shared_from_this(), handler = &route->second.handler, in = std::move(in), origin,
                      api, guard = std::move(guard)]() mutable {
        Outgoing result = (*handler)(in);
        net::post(self->stream_.get_executor(), [self, result = std::move(result), origin, api]() mutable {
          self->decorate(result, origin, api);
          self->answer(std::move(result), self->keep_alive_);
        });
      });
      return;
    } else {
      out = route->second.handler(in);
    }
    decorate(out, origin, api);
    answer(std::move(out), keep_alive_);
  }

  void decorate(Outgoing& out, const std::string& origin, bool api) {
    if (!api) return;
    net_.cors(origin, out);
    out.headers.emplace_back("Cache-Control", "no-store");
  }

  Outgoing preflight(const std::string& origin, const http::request<http::string_body>&) {
    Outgoing out;
    if (origin.empty() || !(net_.any_origin || net_.origins.count(origin))) {
      out = json_error(403, "origin_not_allowed", "This page's origin may not call the account service");
      return out;
    }
    out.status = 204;
    out.content_type.clear();
    net_.cors(origin, out);
    out.headers.emplace_back("Access-Control-Allow-Methods", "GET, POST, PATCH, DELETE, OPTIONS");
    out.headers.emplace_back("Access-Control-Allow-Headers", "Authorization, Content-Type");
    out.headers.emplace_back("Access-Control-Max-Age", "600");
    out.headers.emplace_back("Vary", "Origin");
    return out;
  }

  void answer(Outgoing out, bool keep_alive) {
    res_ = {};
    res_.version(version_ ? version_ : 11);
    res_.result(static_cast<unsigned>(out.status));
    res_.set(http::field::server, "ringbound-accounts");
    if (!out.body.empty() && !out.content_type.empty()) res_.set(http::field::content_type, out.content_type);
    for (auto& [name, value] : out.headers) res_.insert(name, value);
    if (net_.any_origin || !net_.origins.empty()) {
      if (res_.find(http::field::vary) == res_.end()) res_.set(http::field::vary, "Origin");
    }
    res_.body() = std::move(out.body);
    res_.keep_alive(keep_alive && !net_.stopping);
    res_.prepare_payload();
    if (out.hold.count() > 0) {
      hold_.expires_after(out.hold);
      hold_.async_wait([self = this->shared_from_this()](beast::error_code) { self->write(); });
    } else {
      write();
    }
  }

  void write() {
    lowest().expires_after(std::chrono::seconds(net_.config.request_timeout_seconds));
    http::async_write(stream_, res_, [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec || !self->res_.keep_alive()) return self->finish();
      self->read();
    });
  }

  void finish() {
    if (done_) return;
    done_ = true;
    busy_ = true;
    net_.untrack(this->shared_from_this());
    if constexpr (tls) {
      lowest().expires_after(std::chrono::seconds(2));
      stream_.async_shutdown([self = this->shared_from_this()](beast::error_code) {
        beast::error_code ignored;
        self->lowest().socket().shutdown(tcp::socket::shutdown_both, ignored);
        self->lowest().close();
      });
    } else {
      beast::error_code ignored;
      lowest().socket().shutdown(tcp::socket::shutdown_send, ignored);
      lowest().close();
    }
  }

  AccountsServer::Net& net_;
  std::string address_;
  Stream stream_;
  net::steady_timer hold_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  http::response<http::string_body> res_;
  bool keep_alive_ = false;
  unsigned version_ = 11;
  bool busy_ = true;
  bool done_ = false;
};

}  // namespace

void AccountsServer::Net::accept() {
  net::io_context& home = shards[next_shard++ % shards.size()]->ioc;
  acceptor.async_accept(home, [this](beast::error_code ec, tcp::socket socket) {
    on_accept(ec, std::move(socket));
  });
}

void AccountsServer::Net::on_accept(beast::error_code ec, tcp::socket socket) {
  if (stopping || !acceptor.is_open()) return;
  if (ec) {
    // Out of descriptors and the like: wait a moment instead of spinning.
    log::warn("accept_failed", {{"why", ec.message()}});
    accept_retry.expires_after(std::chrono::milliseconds(100));
    accept_retry.async_wait([this](beast::error_code) {
      if (!stopping) accept();
    });
    return;
  }
  beast::error_code peer_ec;
  auto peer = socket.remote_endpoint(peer_ec);
  std::string address = peer_ec ? std::string("unknown") : peer.address().to_string();
  if (!connections.admit(address)) {
    socket.close(peer_ec);
  } else {
    socket.set_option(tcp::no_delay(true), peer_ec);
    if (auto ctx = current_tls()) {
      auto session = std::make_shared<Session<beast::ssl_stream<beast::tcp_stream>>>(*this, address, std::move(socket), *ctx);
      session->tls_context = std::move(ctx);
      session->start();
    } else std::make_shared<Session<beast::tcp_stream>>(*this, address, std::move(socket))->start();
  }
  accept();
}

AccountsServer::AccountsServer(ServerConfig config) : config_(std::move(config)) {
  log::Level level;
  if (log::parse_level(config_.log_level, level)) log::set_level(level);
  if (config_.spool.empty()) config_.spool = default_spool(config_.db);
  if (config_.tls_cert.empty() != config_.tls_key.empty())
    throw std::runtime_error("--tls-cert and --tls-key go together");
  std::string admin_token = read_admin_token(config_.admin_token_file);
  std::unique_ptr<SmtpSender> relay;
  if (!config_.smtp.host.empty()) relay = std::make_unique<SmtpSender>(config_.smtp);
  store_ = open_store(config_.db, config_.store);
  migrate_waiting(*store_, config_.db_wait_seconds);
  hasher_ = std::make_unique<PasswordHasher>(config_.hash);
  metrics_ = std::make_unique<Metrics>();
  spool_ = std::make_unique<Spool>(
      config_.spool, *store_, [m = metrics_.get()](const std::string&) { m->spool_failures++; }, std::move(relay),
      [m = metrics_.get()](bool accepted) { (accepted ? m->mail_sent : m->mail_failures)++; });
  service_ = std::make_unique<AccountService>(config_, *store_, *hasher_, *spool_, *metrics_);
  service_->rekey_legacy_names();
  net_ = std::make_unique<Net>(*this, config_);
  if (tls()) net_->tls = server_tls_context(config_.tls_cert, config_.tls_key);
  net_->add_routes(std::move(admin_token));
  log::info("store_open", {{"kind", store_->kind()}, {"schema_version", std::to_string(store_->schema_version())},
                           {"spool", config_.smtp.host.empty() ? config_.spool : "none"},
                           {"smtp", config_.smtp.host.empty() ? "none" : config_.smtp.host}});
}

// ---- routes ----

namespace {

// How a reply leaves: its status, headers, a count and a log line.
Outgoing outgoing(Metrics& metrics, const char* route, const Incoming& in, const Reply& reply, Clock::time_point start) {
  Outgoing out;
  out.status = reply.status;
  if (!reply.body.is_null()) out.body = reply.body.dump();
  if (reply.retry_after > 0) out.headers.emplace_back("Retry-After", std::to_string(reply.retry_after));
  if (reply.status == 401) out.headers.emplace_back("WWW-Authenticate", "Bearer");
  out.hold = std::chrono::milliseconds(reply.hold_ms);
  metrics.request(route, reply.status, Clock::now() - start);
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
  log::event(reply.status >= 500 ? log::Level::warn : log::Level::debug, "request",
             {{"method", in.method}, {"route", route}, {"status", std::to_string(reply.status)},
              {"ms", std::to_string(us.count() / 1000) + "." + std::to_string(us.count() % 1000 / 100)},
              {"address", in.peer}});
  return out;
}

const ApiError unavailable_error{503, "unavailable", "The account service cannot reach its database; try again shortly",
                                 2};

Outgoing page_route(const char* text, const char* type) {
  Outgoing out{200, text, type, {}, {}};
  out.headers = {{"Content-Security-Policy",
                  "default-src 'none'; script-src 'self'; style-src 'unsafe-inline'; connect-src "
                  "'self'; form-action 'none'; frame-ancestors 'none'; base-uri 'none'"},
                 {"Referrer-Policy", "no-referrer"},
                 {"X-Content-Type-Options", "nosniff"},
                 {"Cache-Control", "no-store"}};
  return out;
}

}  // namespace

// The client's address for the per-address limits.
std::string AccountsServer::Net::address_of(const Incoming& in) const {
  if (config.trust_forwarded_for && !in.forwarded_for.empty()) {
    // The last entry is the one our own proxy added; anything left of it came
    // from the client and may be forged to dodge the per-address limit.
    const std::string& xff = in.forwarded_for;
    std::string last = xff.substr(xff.rfind(',') == std::string::npos ? 0 : xff.rfind(',') + 1);
    auto b = last.find_first_not_of(' '), e = last.find_last_not_of(' ');
    if (b != std::string::npos) return last.substr(b, e - b + 1);
  }
  return in.peer;
}

// One wrapper for every API route: the database or the hasher failing becomes a
// 503 the client may retry, and each request leaves one log line and a count.
Route AccountsServer::Net::api(const char* route, Handler handler) {
  return Route{route, true, [this, route, handler](const Incoming& in) {
                 auto start = Clock::now();
                 Reply reply;
                 try {
                   reply = handler(*this, in);
                 } catch (const StoreUnavailable& e) {
                   owner.metrics_->store_unavailable++;
                   log::error("store_unavailable", {{"route", route}, {"why", e.what()}});
                   reply = error_reply(unavailable_error);
                 } catch (const HasherBusy&) {
                   owner.metrics_->hasher_busy++;
                   log::warn("hasher_busy", {{"route", route}});
                   reply = error_reply({503, "busy", "The account service is busy; try again shortly", 1});
                 } catch (const std::exception& e) {
                   log::error("unhandled_exception", {{"path", in.path}, {"why", e.what()}});
                   reply = error_reply({500, "internal", "Internal error"});
                 }
                 return outgoing(*owner.metrics_, route, in, reply, start);
               }};
}

// The game's saves: the session check and the write are queued together (on the
// network thread when the store reads the session inside its write, else on a request
// thread), the answer leaves from the commit; no thread waits on the disk meanwhile.
void AccountsServer::Net::start_update(const Incoming& in, Respond respond) {
  auto start = Clock::now();
  Metrics& metrics = *owner.metrics_;
  AccountService& service = *owner.service_;
  Incoming meta{in.method, in.path, {}, {}, {}, in.peer};  // what the log line needs, without the body
  auto now = [&](Reply reply) {
    respond([&metrics, meta, start, reply = std::move(reply)] {
      return outgoing(metrics, "update_data", meta, reply, start);
    });
  };
  try {
    // The session is checked first: a stranger learns nothing about our bounds.
    std::string token = bearer_token(in.authorization);
    if (token.empty()) return now(service.me(token));
    auto r = decode_data_patch(in.body, config.input, config.data);
    if (!r) return now(error_reply(r.error()));
    auto refused = service.update_data_async(
        token, std::move(r.value()),
        [&metrics, &service, meta, start, respond](Result<json> result, std::exception_ptr failure) mutable {
          // On the store's writer thread: hand over, and let the network thread do the rest.
          respond([&metrics, &service, meta, start, result = std::move(result), failure]() mutable {
            return outgoing(metrics, "update_data", meta, service.update_reply(std::move(result), failure), start);
          });
        });
    if (refused) now(std::move(*refused));
  } catch (const StoreUnavailable& e) {
    metrics.store_unavailable++;
    log::error("store_unavailable", {{"route", "update_data"}, {"why", e.what()}});
    now(error_reply(unavailable_error));
  }
}

Outgoing AccountsServer::Net::readyz() {
  // Ready means able to take the game's saves: the database answers and has
  // room to write (a full disk answers reads but refuses every save).
  std::string trouble = owner.stopping_ ? "stopping" : !owner.store_->ping() ? "unavailable" : owner.store_->write_trouble();
  bool ready = trouble.empty();
  json body{{"status", ready ? "ready" : "unavailable"}, {"store", owner.store_->kind()}};
  if (!ready) body["reason"] = trouble;
  return Outgoing{ready ? 200 : 503, body.dump(), "application/json", {}, {}};
}

Outgoing AccountsServer::Net::metrics_text() {
  auto& o = owner;
  auto stats = o.store_->stats();
  bool ready = o.store_->ping();
  std::int64_t waiting = -1;
  try {
    if (ready) waiting = o.store_->outbox_waiting();
  } catch (const StoreUnavailable&) {
  }
  std::string text = o.metrics_->render(o.hasher_->in_flight(), o.hasher_->capacity(), stats.commits, stats.writes,
                                        ready, waiting, connections.total());
  return Outgoing{200, std::move(text), "text/plain; version=0.0.4", {}, {}};
}

void AccountsServer::Net::add_routes(std::string admin_token) {
  // The API: method, path, the route's name in logs and metrics, and what it does.
  struct Entry {
    const char* method;
    const char* path;
    const char* name;
    Handler handle;
  };
  static const Entry api_routes[] = {
      {"POST", "/v1/users", "register",
       [](Net& n, const Incoming& in) {
         auto r = decode_register(in.body, n.config.input);
         return r ? n.owner.service_->register_user(r.value()) : error_reply(r.error());
       }},
      {"POST", "/v1/sessions", "login",
       [](Net& n, const Incoming& in) {
         auto r = decode_login(in.body, n.config.input);
         return r ? n.owner.service_->login(r.value(), n.address_of(in)) : error_reply(r.error());
       }},
      {"DELETE", "/v1/sessions/current", "logout",
       [](Net& n, const Incoming& in) { return n.owner.service_->logout(bearer_token(in.authorization)); }},
      {"GET", "/v1/me", "me",
       [](Net& n, const Incoming& in) { return n.owner.service_->me(bearer_token(in.authorization)); }},
      {"DELETE", "/v1/me", "delete_account",
       [](Net& n, const Incoming& in) {
         // The session first: a stranger learns nothing from the body's checks.
         std::string token = bearer_token(in.authorization);
         if (token.empty()) return n.owner.service_->me(token);
         auto r = decode_delete_account(in.body, n.config.input);
         return r ? n.owner.service_->delete_me(token, r.value(), n.address_of(in)) : error_reply(r.error());
       }},
      {"POST", "/v1/password-resets", "reset_start",
       [](Net& n, const Incoming& in) {
         auto r = decode_reset_start(in.body, n.config.input);
         return r ? n.owner.service_->start_reset(r.value()) : error_reply(r.error());
       }},
      {"POST", "/v1/password-resets/confirm", "reset_confirm",
       [](Net& n, const Incoming& in) {
         auto r = decode_reset_confirm(in.body, n.config.input);
         return r ? n.owner.service_->confirm_reset(r.value()) : error_reply(r.error());
       }},
  };
  for (const auto& e : api_routes) routes[e.path][e.method] = api(e.name, e.handle);
  // A store that reads the session inside its queued write lets the save start on the
  // network thread; any other keeps it on a request thread.
  routes["/v1/me/data"]["PATCH"] = Route{"update_data", !owner.store_->queues_session_writes(), {},
                                         [this](const Incoming& in, Respond respond) {
                                           start_update(in, std::move(respond));
                                         }};

  // Operators: only when a token file was given, and only with that token.
  static const Entry admin_routes[] = {
      {"POST", "/admin/v1/users/lookup", "admin_lookup",
       [](Net& n, const Incoming& in) {
         auto r = decode_admin_user(in.body, n.config.input);
         return r ? n.owner.service_->admin_lookup(r->user_name) : error_reply(r.error());
       }},
      {"POST", "/admin/v1/users/ban", "admin_ban",
       [](Net& n, const Incoming& in) {
         auto r = decode_admin_user(in.body, n.config.input);
         return r ? n.owner.service_->admin_ban(r->user_name, true) : error_reply(r.error());
       }},
      {"POST", "/admin/v1/users/unban", "admin_unban",
       [](Net& n, const Incoming& in) {
         auto r = decode_admin_user(in.body, n.config.input);
         return r ? n.owner.service_->admin_ban(r->user_name, false) : error_reply(r.error());
       }},
      {"POST", "/admin/v1/users/delete", "admin_delete",
       [](Net& n, const Incoming& in) {
         auto r = decode_admin_user(in.body, n.config.input);
         return r ? n.owner.service_->admin_delete(r->user_name) : error_reply(r.error());
       }},
  };
  if (!admin_token.empty()) {
    auto expected = std::make_shared<const std::string>(token_digest(admin_token));
    for (const auto& e : admin_routes) {
      Handler handle = e.handle;
      routes[e.path][e.method] = api(e.name, [expected, handle](Net& n, const Incoming& in) {
        // Digests of the same length, compared in constant time.
        std::string given = bearer_token(in.authorization);
        if (given.empty() || !same_digest(token_digest(given), *expected)) {
          n.owner.metrics_->admin_refused++;
          log::warn("admin_refused", {{"path", in.path}, {"address", in.peer}});
          return error_reply({401, "unauthorized", "This request needs the admin token"});
        }
        return handle(n, in);
      });
    }
  }

  routes["/reset"]["GET"] = Route{"page", false, [](const Incoming&) {
                                    return page_route(reset_page_html, "text/html; charset=utf-8");
                                  }};
  routes["/reset.js"]["GET"] = Route{"page", false, [](const Incoming&) {
                                       return page_route(reset_page_js, "text/javascript; charset=utf-8");
                                     }};
  // Liveness is answered on the network thread itself: it stays quick even when
  // every request thread waits on the database.
  routes["/livez"]["GET"] = Route{"livez", false, [](const Incoming&) {
                                    return Outgoing{200, R"({"status":"ok"})", "application/json", {}, {}};
                                  }};
  routes["/readyz"]["GET"] = Route{"readyz", true, [this](const Incoming&) { return readyz(); }};
  routes["/metrics"]["GET"] = Route{"metrics", true, [this](const Incoming&) { return metrics_text(); }};
}

std::string AccountsServer::reload_tls() {
  if (!tls()) {
    log::info("tls_reload_skipped", {{"why", "no --tls-cert"}});
    return {};
  }
  try {
    auto fresh = server_tls_context(config_.tls_cert, config_.tls_key);
    std::lock_guard lock(net_->tls_mutex);
    net_->tls = std::move(fresh);
  } catch (const std::exception& e) {
    log::error("tls_reload_failed", {{"why", e.what()}, {"action", "keep_old"}});
    return e.what();
  }
  log::info("tls_reloaded", {{"cert", config_.tls_cert}});
  return {};
}

AccountsServer::~AccountsServer() {
  stop();
  if (maintenance_.joinable()) maintenance_.join();
  net_.reset();  // the request threads finish before the service they call goes
  if (spool_) spool_->stop();  // its queued work calls the service too
}

int AccountsServer::bind() {
  beast::error_code ec;
  auto address = net::ip::make_address(config_.host, ec);
  if (ec) {
    // A host name: take its first address.
    tcp::resolver resolver(net_->ioc);
    auto results = resolver.resolve(config_.host, std::to_string(config_.port), ec);
    if (ec || results.empty()) throw std::runtime_error("cannot resolve " + config_.host);
    address = results.begin()->endpoint().address();
  }
  tcp::endpoint endpoint(address, static_cast<unsigned short>(config_.port));
  auto& acceptor = net_->acceptor;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  // A burst of players connecting at once (a match ending, a lobby filling) needs
  // a long accept queue.
  if (!ec) acceptor.listen(1024, ec);
  if (ec) throw std::runtime_error("cannot listen on " + config_.host + ":" + std::to_string(config_.port) + ": " +
                                   ec.message());
  int port = acceptor.local_endpoint().port();
  config_.port = port;
  if (config_.public_url.empty())
    config_.public_url = std::string(tls() ? "https://" : "http://") + config_.host + ":" + std::to_string(port);
  return port;
}

void AccountsServer::run() {
  maintenance_ = std::thread([this] {
    auto next = std::chrono::steady_clock::now();
    while (!stopping_) {
      if (std::chrono::steady_clock::now() >= next) {
        try {
          service_->purge();
        } catch (const std::exception& e) {
          log::warn("purge_failed", {{"why", e.what()}});
        }
        next = std::chrono::steady_clock::now() + std::chrono::minutes(10);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  net_->accept();
  std::vector<std::thread> threads;
  for (std::size_t i = 1; i < net_->shards.size(); ++i)
    threads.emplace_back([this, i] { net_->shards[i]->ioc.run(); });
  net_->ioc.run();  // each returns once stop() closed the listener and its connections are done
  for (auto& t : threads) t.join();
  stopping_ = true;
}

void AccountsServer::stop() {
  stopping_ = true;
  if (!net_ || net_->stopping.exchange(true)) return;
  net::post(net_->ioc, [n = net_.get()] {
    beast::error_code ec;
    n->acceptor.close(ec);
    n->accept_retry.cancel();
    for (auto& shard : n->shards) net::post(shard->ioc, [shard = shard.get()] { shard->idle.reset(); });
  });
  std::vector<std::shared_ptr<SessionBase>> open;
  {
    std::lock_guard lock(net_->sessions_mutex);
    for (auto& w : net_->sessions)
      if (auto s = w.lock()) open.push_back(std::move(s));
  }
  // Connections waiting for a request close now; those with one in hand answer it first.
  for (auto& s : open) s->close_if_idle();
}

}  // namespace ringbound::accounts
