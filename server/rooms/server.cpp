#include "server.h"

#include "admin.h"

#include "log.h"
#include "session.h"
#include "ticket.h"
#include "tls.h"

#include <boost/asio/post.hpp>

#include <dirent.h>
#include <sys/resource.h>

#include <algorithm>
#include <sstream>
#include <thread>

namespace ringbound::rooms {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

int loop_count(const ServerConfig& cfg) {
  return cfg.threads > 0 ? cfg.threads : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// Descriptors kept back from connections: the probes' own (Session allows 16 at a time) and
// a margin for what the process opens itself (Redis reconnects, the TLS files, a log rotation).
constexpr int kProbeReserve = 16;
constexpr int kSpareDescriptors = 16;

int open_descriptors() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
    ::closedir(d);
  }
  return n;
}

// Time-outs are checked by each loop's sweep, often enough to keep them within a quarter.
double sweep_seconds(const ServerConfig& cfg) {
  return std::clamp(std::min(cfg.handshake_timeout, cfg.idle_timeout) / 4, 0.05, 1.0);
}

}  // namespace

Server::Server(ServerConfig cfg) : cfg_(std::move(cfg)), rooms_(loops_, metrics_) {
  for (int i = 0; i < loop_count(cfg_); ++i) {
    loops_.push_back(std::make_unique<Loop>(i, cfg_.tick_ms, sweep_seconds(cfg_)));
    loops_.back()->tick_seconds = &metrics_.tick_seconds;
  }
  auto& io = loops_.front()->io();
  acceptor_.emplace(io);
  accept_pause_.emplace(io);
  signals_.emplace(io, SIGTERM, SIGINT);
  tick_.emplace(io);
  secret_ = cfg_.ticket_secret;
  if (secret_.empty()) secret_ = random_hex(32);  // one process signs and checks: any secret will do
}

// Whatever is still queued on the loops (connections, their rooms) goes before the rest.
Server::~Server() {
  acceptor_.reset();
  accept_pause_.reset();
  signals_.reset();
  tick_.reset();
  directory_.reset();
  rooms_.clear();
  loops_.clear();
}

std::string Server::game_url() const { return cfg_.effective_public_url() + "/game"; }
std::string Server::master_url() const { return cfg_.effective_public_url() + "/master"; }

std::string Server::render_metrics() const {
  std::ostringstream o;
  o << metrics_.render();
  o << "# HELP ringbound_rooms_loop_rooms Rooms pinned to each event loop.\n# TYPE ringbound_rooms_loop_rooms gauge\n";
  for (const auto& l : loops_) o << "ringbound_rooms_loop_rooms{loop=\"" << l->index() << "\"} " << l->rooms.load() << '\n';
  return o.str();
}

std::string Server::listen() {
  if (!cfg_.admin_token_file.empty()) {
    if (auto err = read_admin_token(cfg_.admin_token_file, admin_token_); !err.empty()) return err;
  }
  if (!cfg_.tls_cert.empty()) {
    std::string err;
    tls_ = make_tls_context(cfg_.tls_cert, cfg_.tls_key, err);
    if (!tls_) return err;
  }
  boost::system::error_code ec;
  auto addr = asio::ip::make_address(cfg_.bind, ec);
  if (ec) return "bad bind address \"" + cfg_.bind + "\": " + ec.message();
  tcp::endpoint ep(addr, cfg_.port);
  acceptor_->open(ep.protocol(), ec);
  if (!ec) acceptor_->set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor_->bind(ep, ec);
  if (!ec) acceptor_->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return "cannot listen on " + cfg_.bind + ":" + std::to_string(cfg_.port) + ": " + ec.message();
  port_ = acceptor_->local_endpoint().port();
  if (cfg_.port == 0) cfg_.port = port_;
  rlimit nofile{};
  if (::getrlimit(RLIMIT_NOFILE, &nofile) == 0 && nofile.rlim_cur != RLIM_INFINITY && nofile.rlim_cur < (1u << 30)) {
    int limit = static_cast<int>(nofile.rlim_cur);
    socket_budget_ = std::max(1, limit - open_descriptors() - kProbeReserve - kSpareDescriptors);
    spdlog::info("event=socket_budget nofile={} sockets={}", limit, socket_budget_);
  }

  if (cfg_.redis.empty() || cfg_.role == Role::Name) {
    directory_ = make_local_directory(rooms_, game_url());
  } else {
    std::string err;
    directory_ = make_redis_directory(cfg_, err);
    if (!directory_) return err;
  }
  rooms_.hooks.players_changed = [this](const RoomInfo& info, int players) {
    directory_->players_changed(info, players);
  };
  rooms_.hooks.rules = cfg_.rules;
  rooms_.hooks.seat_taken = [this](const RoomInfo& info, const std::string& ticket) {
    promises_.forget(ticket, true);
    directory_->seat_taken(info, ticket);
  };
  rooms_.hooks.closed = [this](const std::string& name) {
    rooms_.remove(name);
    directory_->room_closed(name);
  };
  return {};
}

// Connections are dealt to the loops in turn; each moves at most once, to its room's loop.
void Server::accept() {
  Loop& target = *loops_[next_loop_++ % loops_.size()];
  acceptor_->async_accept(target.io(), [this, &target](boost::system::error_code ec, tcp::socket socket) {
    if (ec) {
      if (!acceptor_->is_open()) return;
      // Out of descriptors (or memory) the next accept fails at once too: pause instead of
      // spinning, and say so once a second at most.
      log_limited("accept_failed", "error=\"" + ec.message() + "\" action=pause");
      if (!draining_) accept_later();
      return;
    } else {
      socket.set_option(tcp::no_delay(true), ec);
      asio::post(target.io(), [this, &target, s = std::move(socket)]() mutable {
        std::make_shared<Session>(*this, target, std::move(s), tls_.get())->start();
      });
    }
    if (!draining_) accept();
  });
}

void Server::accept_later() {
  accept_pause_->expires_after(std::chrono::milliseconds(50));
  accept_pause_->async_wait([this](boost::system::error_code ec) {
    if (!ec && !draining_ && acceptor_->is_open()) accept();
  });
}

void Server::log_limited(const char* event, const std::string& detail) {
  auto now = std::chrono::steady_clock::now();
  std::uint64_t repeats;
  {
    std::lock_guard lock(log_mu_);
    Limited& l = limited_logs_[event];
    if (l.last.time_since_epoch().count() != 0 && now - l.last < std::chrono::seconds(1)) {
      ++l.since_last;
      return;
    }
    repeats = l.since_last;
    l.last = now;
    l.since_last = 0;
  }
  spdlog::warn("event={} {} repeats={}", event, detail, repeats);
}

void Server::keep_for_probe(const std::shared_ptr<Session>& s) {
  std::shared_ptr<Session> shed;
  {
    std::lock_guard lock(probes_mu_);
    std::erase_if(fd_probes_, [](const std::weak_ptr<Session>& w) { return w.expired(); });
    if (static_cast<int>(fd_probes_.size()) >= kProbeReserve) {
      shed = fd_probes_.front().lock();
      fd_probes_.pop_front();
    }
    fd_probes_.push_back(s);
  }
  if (shed) shed->shed();
}

bool Server::hold_unfinished(std::int64_t delta) {
  if (delta <= 0) {
    unfinished_ += delta;
    return true;
  }
  if (unfinished_.fetch_add(delta) + delta > static_cast<std::int64_t>(cfg_.max_unfinished_bytes)) {
    unfinished_ -= delta;
    return false;
  }
  return true;
}

void Server::housekeeping() {
  tick_->expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(std::min(1.0, cfg_.heartbeat_period))));
  tick_->async_wait([this](boost::system::error_code ec) {
    if (ec) return;
    if (draining_) {
      if (metrics_.connections.load() <= 0 ||
          std::chrono::steady_clock::now().time_since_epoch().count() > drain_deadline_.load()) {
        spdlog::info("event=stopped connections_left={}", metrics_.connections.load());
        for (auto& l : loops_) l->stop();
        return;
      }
    } else {
      // A room whose creator never arrived (ticket expired, nobody inside) is dropped.
      for (const auto& room : rooms_.all()) {
        room->seats().expire();
        if (room->seats().taken() == 0) room->post_close_if_unused();
      }
      directory_->heartbeat();
    }
    housekeeping();
  });
}

void Server::run() {
  signals_->async_wait([this](boost::system::error_code ec, int sig) {
    if (!ec) {
      spdlog::info("event=signal signal={} action=shutdown", sig);
      stop();
    }
  });
  accept();
  housekeeping();
  spdlog::info("event=listening bind={} port={} url={} threads={} tick_ms={} tls={} redis={}", cfg_.bind, port_,
               quoted(cfg_.effective_public_url()), loops_.size(), cfg_.tick_ms, tls_ ? "on" : "off", quoted(redis_for_log(cfg_.redis)));
  std::vector<std::thread> pool;
  for (std::size_t i = 1; i < loops_.size(); ++i) pool.emplace_back([l = loops_[i].get()] { l->run(); });
  loops_.front()->run();
  for (auto& t : pool) t.join();
}

void Server::stop() {
  asio::post(loops_.front()->io(), [this] {
    if (draining_.exchange(true)) return;
    drain_deadline_ = (std::chrono::steady_clock::now() + std::chrono::seconds(3)).time_since_epoch().count();
    boost::system::error_code ignored;
    acceptor_->close(ignored);
    accept_pause_->cancel();
    signals_->cancel(ignored);
    spdlog::info("event=draining rooms={} connections={}", rooms_.all().size(), metrics_.connections.load());
    // Every connection hears why before its socket closes, on its own loop.
    for (auto& l : loops_) {
      asio::post(l->io(), [l = l.get()] {
        std::vector<std::shared_ptr<Session>> live;
        l->each_session([&](Session* s) {
          if (auto p = s->weak_from_this().lock()) live.push_back(std::move(p));
        });
        for (auto& s : live) s->kick("ServerShutdown");
      });
    }
    for (const auto& room : rooms_.all()) room->seats().close();
    tick_->cancel();
    housekeeping();
  });
}

// Each true result takes one slot and must be matched by one `release_address`. With a limit of 2,
// the third connection is refused and the count stays at 2.
bool Server::admit_address(const std::string& address) {
  std::lock_guard lock(mu_);
  int& n = per_address_[address];
  if (n >= cfg_.max_connections_per_address) return false;
  ++n;
  return true;
}

void Server::release_address(const std::string& address) {
  std::lock_guard lock(mu_);
  auto it = per_address_.find(address);
  if (it == per_address_.end()) return;
  // The entry goes when its count reaches zero, so the map does not grow with every address ever
  // seen.
  if (--it->second <= 0) per_address_.erase(it);
}

}  // namespace ringbound::rooms
