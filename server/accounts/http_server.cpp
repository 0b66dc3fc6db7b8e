/*
 * Runs the accounts HTTP service from opening its database to shutting down. The constructor opens
 * and migrates the store, builds the objects the handlers use and registers the routes; bind()
 * must follow, and then run(), which blocks while the worker threads serve. An API request is
 * decoded, passed to the account service and returned as a Reply, which the shared wrapper writes,
 * counts and logs. The stopping_ flag links stop(), the maintenance thread and the readiness
 * answer.
 */
#include "http_server.h"

#include <httplib.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>

#include "log.h"
#include "metrics.h"
#include "outbox.h"
#include "passwords.h"
#include "reset_page.h"
#include "service.h"
#include "store.h"

namespace ringbound::accounts {
namespace {

using nlohmann::json;

// The library listens with a backlog of 5; a burst of players connecting at once
// (a match ending, a lobby filling) would overflow it and see resets. listen() on
// a listening socket only changes the backlog, so we widen it after the bind.
class WideServer : public httplib::Server {
 public:
  // Needs a socket that is already bound, so bind() calls it only after the port has been
  // obtained. The kernel may cap the value at its own limit.
  void widen_backlog(int backlog) { ::listen(svr_sock_, backlog); }
};

void write_reply(httplib::Response& res, const Reply& reply) {
  res.status = reply.status;
  // A null body sends no content. For a status of 400 or above, the error handler installed in
  // routes() then supplies a JSON body.
  if (!reply.body.is_null()) res.set_content(reply.body.dump(), "application/json");
  if (reply.retry_after > 0) res.set_header("Retry-After", std::to_string(reply.retry_after));
  if (reply.status == 401) res.set_header("WWW-Authenticate", "Bearer");
}

std::string default_spool(const std::string& db) {
  // A connection string can't serve as a folder name, so it gets a fixed one. A file path such as
  // accounts.db gives accounts.db.outbox, next to the database.
  if (db.rfind("postgres", 0) == 0) return "outbox";
  return db + ".outbox";
}

}  // namespace

AccountsServer::AccountsServer(ServerConfig config) : config_(std::move(config)) {
  log::Level level;
  // An unknown level name leaves the current log level unchanged.
  if (log::parse_level(config_.log_level, level)) log::set_level(level);
  if (config_.spool.empty()) config_.spool = default_spool(config_.db);
  store_ = open_store(config_.db, config_.store);
  // A database that starts beside us (a container, a service manager) may not
  // answer yet: retry for a while before giving up on the start.
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(config_.db_wait_seconds);
  // The deadline is tested only after a failure, so at least one attempt is made even with a wait
  // of 0. Only StoreUnavailable is retried; any other exception ends the start at once.
  for (;;) {
    try {
      store_->migrate();
      break;
    } catch (const StoreUnavailable& e) {
      if (std::chrono::steady_clock::now() >= give_up) throw;
      log::warn("store_waiting", {{"why", e.what()}});
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
  }
  hasher_ = std::make_unique<PasswordHasher>(config_.hash);
  metrics_ = std::make_unique<Metrics>();
  // The callback holds a raw pointer to the metrics, so they have to be created before the spool
  // and outlive its use of the callback.
  spool_ = std::make_unique<Spool>(config_.spool, [m = metrics_.get()](const std::string&) { m->spool_failures++; });
  // Built after the store, hasher, spool and metrics because its constructor is given all four.
  service_ = std::make_unique<AccountService>(config_, *store_, *hasher_, *spool_, *metrics_);
  http_ = std::make_unique<WideServer>();
  routes();
  log::info("store_open", {{"kind", store_->kind()}, {"schema_version", std::to_string(store_->schema_version())},
                           {"spool", config_.spool}});
}

AccountsServer::~AccountsServer() {
  // The maintenance loop ends only when stopping_ is set, so joining before stop() could wait
  // forever. If run() was never called there is no thread to join.
  stop();
  if (maintenance_.joinable()) maintenance_.join();
}

int AccountsServer::bind() {
  int port = config_.port;
  if (port == 0) port = http_->bind_to_any_port(config_.host);
  else if (!http_->bind_to_port(config_.host, port)) port = -1;
  // config_.port still holds the requested port here, so the error names what was asked for and
  // not -1.
  if (port < 0) throw std::runtime_error("cannot listen on " + config_.host + ":" + std::to_string(config_.port));
  // The cast holds because the constructor always creates a WideServer.
  static_cast<WideServer&>(*http_).widen_backlog(1024);
  // The real port is stored before the default URL is built, so a configured port of 0 never ends
  // up in a reset link.
  config_.port = port;
  if (config_.public_url.empty()) config_.public_url = "http://" + config_.host + ":" + std::to_string(port);
  return port;
}

void AccountsServer::run() {
  // The first purge runs at once, and each later one starts about ten minutes after the previous
  // one ended. The short sleep lets the thread notice stopping_ within about 100 ms when no purge
  // is running.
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
  http_->listen_after_bind();  // returns once stop() closed the socket and the workers finished
  // Covers a listener that returns without stop() having been called; otherwise the maintenance
  // thread would keep running.
  stopping_ = true;
}

void AccountsServer::stop() {
  // The flag is set before the listener closes, so a readiness check answered during shutdown
  // already reports unavailable. The destructor calls this again even after an explicit stop.
  stopping_ = true;
  if (http_) http_->stop();
}

void AccountsServer::routes() {
  auto& svr = *http_;
  // A pool with no threads would accept connections and never serve them, so 0 is raised to 1.
  unsigned threads = config_.http_threads == 0 ? 1 : config_.http_threads;
  // The library takes ownership of the returned pool and deletes it.
  svr.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  svr.set_payload_max_length(config_.input.max_body_bytes);
  svr.set_keep_alive_max_count(10000);
  // An idle kept-alive connection holds its thread until this passes, and a stop
  // waits for it: short, so SIGTERM finishes in seconds. Busy clients are unaffected.
  svr.set_keep_alive_timeout(2);
  svr.set_read_timeout(10);
  svr.set_write_timeout(10);
  svr.set_tcp_nodelay(true);

  // Every answer from 400 up carries a JSON body, including the library's own
  // (unknown path, body too large, unreadable request).
  svr.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
    // A body already written by a route is more specific, so it is left alone.
    if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    std::string code = res.status == 404   ? "not_found"
                       : res.status == 413 ? "body_too_large"
                       : res.status == 405 ? "method_not_allowed"
                       : res.status < 500  ? "bad_request"
                                           : "internal";
    std::string message = res.status == 404   ? "No such endpoint"
                          : res.status == 413 ? "The request body is too large"
                          : res.status < 500  ? "The request could not be read"
                                              : "Internal error";
    res.set_content(json{{"error", code}, {"message", message}}.dump(), "application/json");
    return httplib::Server::HandlerResponse::Handled;
  }));
  // The API wrapper catches only StoreUnavailable and HasherBusy, so any other exception from a
  // handler arrives here. Such a request never reaches the wrapper's own count, which is why it is
  // counted here as "unhandled". The reason goes to the log, and the client gets a fixed text.
  svr.set_exception_handler([m = metrics_.get()](const httplib::Request& req, httplib::Response& res,
                                                 std::exception_ptr ep) {
    std::string why = "unknown";
    try {
      // Rethrowing is the way to read the message out of an exception_ptr.
      if (ep) std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      why = e.what();
    } catch (...) {
    }
    log::error("unhandled_exception", {{"path", req.path}, {"why", why}});
    res.status = 500;
    res.set_content(json{{"error", "internal"}, {"message", "Internal error"}}.dump(), "application/json");
    m->request("unhandled", 500);
  });
  // Copied into the handlers by value. An empty origin turns the cross-origin headers off, while
  // no-store is still set on API answers.
  std::string origin = config_.allow_origin;
  svr.set_post_routing_handler([origin](const httplib::Request& req, httplib::Response& res) {
    if (!origin.empty() && req.path.rfind("/v1/", 0) == 0) {
      res.set_header("Access-Control-Allow-Origin", origin);
      // Browsers hide this header from cross-origin scripts unless it is exposed, and clients need
      // it to know when to retry.
      res.set_header("Access-Control-Expose-Headers", "Retry-After");
    }
    if (req.path.rfind("/v1/", 0) == 0) res.set_header("Cache-Control", "no-store");
  });
  // Answers the browser's preflight request. Allow-Origin isn't set here because the post-routing
  // handler adds it to every /v1/ path, this one included.
  svr.Options(R"(/v1/.*)", [origin](const httplib::Request&, httplib::Response& res) {
    res.status = 204;
    if (!origin.empty()) {
      res.set_header("Access-Control-Allow-Methods", "GET, POST, PATCH, DELETE, OPTIONS");
      res.set_header("Access-Control-Allow-Headers", "Authorization, Content-Type");
      res.set_header("Access-Control-Max-Age", "600");
    }
  });

  // One wrapper for every API route: the database or the hasher failing becomes a
  // 503 the client may retry, and each request leaves one log line and a count.
  auto serve = [this](const char* route, auto&& handler) {
    // The handler is copied into the returned function, but route stays a bare pointer, so it must
    // be a string literal or live as long as the server. Using it as the label, not the request
    // path, keeps the set of metric names fixed.
    return [this, route, handler](const httplib::Request& req, httplib::Response& res) {
      auto start = std::chrono::steady_clock::now();
      Reply reply;
      try {
        // The handler returns a Reply without touching res, so an exception part way through can't
        // leave a half-written response.
        reply = handler(req);
      } catch (const StoreUnavailable& e) {
        metrics_->store_unavailable++;
        log::error("store_unavailable", {{"route", route}, {"why", e.what()}});
        reply = error_reply({503, "unavailable", "The account service cannot reach its database; try again shortly", 2});
      } catch (const HasherBusy&) {
        metrics_->hasher_busy++;
        log::warn("hasher_busy", {{"route", route}});
        reply = error_reply({503, "busy", "The account service is busy; try again shortly", 1});
      }
      write_reply(res, reply);
      metrics_->request(route, reply.status);
      auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
      // Server errors are logged as warnings and the rest at debug, so at the default info level
      // ordinary requests are silent. The time is cut to a tenth of a millisecond: 12345 us gives
      // 12 and 345 / 100 = 3, logged as 12.3.
      log::event(reply.status >= 500 ? log::Level::warn : log::Level::debug, "request",
                 {{"method", req.method}, {"route", route}, {"status", std::to_string(reply.status)},
                  {"ms", std::to_string(us.count() / 1000) + "." + std::to_string(us.count() % 1000 / 100)}, {"address", req.remote_addr}});
    };
  };
  auto address_of = [this](const httplib::Request& req) {
    if (config_.trust_forwarded_for && req.has_header("X-Forwarded-For")) {
      // The last entry is the one our own proxy added; anything left of it came
      // from the client and may be forged to dodge the per-address limit.
      std::string xff = req.get_header_value("X-Forwarded-For");
      // For "a, b" this takes " b", and the trim below makes it "b". Without a comma the whole
      // value is used, and a blank last entry falls back to the socket's address.
      std::string last = xff.substr(xff.rfind(',') == std::string::npos ? 0 : xff.rfind(',') + 1);
      auto b = last.find_first_not_of(' '), e = last.find_last_not_of(' ');
      if (b != std::string::npos) return last.substr(b, e - b + 1);
    }
    return req.remote_addr;
  };
  auto token_of = [](const httplib::Request& req) { return bearer_token(req.get_header_value("Authorization")); };

  // The API routes that take a body share this shape: a decoding error becomes the reply directly,
  // and the service sees only decoded requests.
  svr.Post("/v1/users", serve("register", [this](const httplib::Request& req) {
             auto r = decode_register(req.body, config_.input);
             return r ? service_->register_user(r.value()) : error_reply(r.error());
           }));
  // The client address goes along because failed logins are limited per address as well as per
  // account.
  svr.Post("/v1/sessions", serve("login", [this, address_of](const httplib::Request& req) {
             auto r = decode_login(req.body, config_.input);
             return r ? service_->login(r.value(), address_of(req)) : error_reply(r.error());
           }));
  svr.Delete("/v1/sessions/current", serve("logout", [this, token_of](const httplib::Request& req) {
               return service_->logout(token_of(req));
             }));
  svr.Get("/v1/me", serve("me", [this, token_of](const httplib::Request& req) {
            return service_->me(token_of(req));
          }));
  svr.Patch("/v1/me/data", serve("update_data", [this, token_of](const httplib::Request& req) {
              // The session is checked first: a stranger learns nothing about our bounds.
              std::string token = token_of(req);
              // An empty token is passed to me(), so it gets the same answer as on /v1/me and the
              // body isn't decoded.
              if (token.empty()) return service_->me(token);
              auto r = decode_data_patch(req.body, config_.input, config_.data);
              return r ? service_->update_data(token, r.value()) : error_reply(r.error());
            }));
  svr.Post("/v1/password-resets", serve("reset_start", [this](const httplib::Request& req) {
             auto r = decode_reset_start(req.body, config_.input);
             return r ? service_->start_reset(r.value()) : error_reply(r.error());
           }));
  svr.Post("/v1/password-resets/confirm", serve("reset_confirm", [this](const httplib::Request& req) {
             auto r = decode_reset_confirm(req.body, config_.input);
             return r ? service_->confirm_reset(r.value()) : error_reply(r.error());
           }));

  // The policy allows scripts only from this origin and no inline ones, so the page's script needs
  // its own /reset.js route. no-store is set here because the post-routing handler covers only
  // /v1/ paths.
  auto page_headers = [](httplib::Response& res) {
    res.set_header("Content-Security-Policy",
                   "default-src 'none'; script-src 'self'; style-src 'unsafe-inline'; connect-src 'self'; "
                   "form-action 'none'; frame-ancestors 'none'; base-uri 'none'");
    res.set_header("Referrer-Policy", "no-referrer");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Cache-Control", "no-store");
  };
  svr.Get("/reset", [page_headers](const httplib::Request&, httplib::Response& res) {
    page_headers(res);
    res.set_content(reset_page_html, "text/html; charset=utf-8");
  });
  svr.Get("/reset.js", [page_headers](const httplib::Request&, httplib::Response& res) {
    page_headers(res);
    res.set_content(reset_page_js, "text/javascript; charset=utf-8");
  });

  // Doesn't touch the database, so an outage there doesn't make a running process look dead.
  svr.Get("/livez", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"status":"ok"})", "application/json");
  });
  svr.Get("/readyz", [this](const httplib::Request&, httplib::Response& res) {
    // While stopping, the ping is skipped and the answer is 503, so a load balancer can move
    // traffic away.
    bool ready = !stopping_ && store_->ping();
    res.status = ready ? 200 : 503;
    res.set_content(json{{"status", ready ? "ready" : "unavailable"}, {"store", store_->kind()}}.dump(),
                    "application/json");
  });
  svr.Get("/metrics", [this](const httplib::Request&, httplib::Response& res) {
    // One call supplies both counters, so commits and writes come from the same reading.
    auto stats = store_->stats();
    res.set_content(metrics_->render(hasher_->in_flight(), hasher_->capacity(), stats.commits, stats.writes,
                                     store_->ping()),
                    "text/plain; version=0.0.4");
  });
}

}  // namespace ringbound::accounts
