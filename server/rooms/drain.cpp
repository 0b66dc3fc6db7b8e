// Taking a server out of service without ending its matches.
//
// The first SIGTERM (or the admin request "drain") starts a drain: from that moment the server
// takes no newcomers (its master and the directory no longer hand out its address, its rooms
// leave the free lists, a JoinRoom is refused), /readyz answers 503 so the balancer sends new
// players elsewhere, but the port stays open (/livez 200) and every running room plays on. Once
// no room holds a player, or drain_seconds have passed, the last players hear "ServerShutdown"
// and the process exits. A second SIGTERM is the operator saying "now": the shutdown starts at
// once.
#include "server.h"

#include "log.h"
#include "session.h"
#include "tls.h"

#include <boost/asio/post.hpp>

namespace ringbound::rooms {

namespace asio = boost::asio;

namespace {

std::chrono::steady_clock::rep ticks_from_now(double seconds) {
  auto d = std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
  return (std::chrono::steady_clock::now() + d).time_since_epoch().count();
}

}  // namespace

bool Server::drain(const std::string& why) {
  if (draining_.exchange(true)) return false;
  drain_deadline_ = ticks_from_now(cfg_.drain_seconds);
  asio::post(loops_.front()->io(), [this, why] {
    int players = 0;
    auto rooms = rooms_.all();
    for (const auto& room : rooms) {
      players += room->seats().players();
      room->seats().close();  // the players inside stay; nobody new sits down
    }
    directory_->drain();
    spdlog::info("event=draining reason={} rooms={} players={} connections={} drain_seconds={}", quoted(why),
                 rooms.size(), players, metrics_.connections.load(), cfg_.drain_seconds);
  });
  return true;
}

bool Server::drain_done() {
  int players = 0;
  for (const auto& room : rooms_.all()) players += room->seats().players();
  if (players == 0) {
    spdlog::info("event=drained reason=rooms_empty");
    return true;
  }
  if (std::chrono::steady_clock::now().time_since_epoch().count() > drain_deadline_.load()) {
    spdlog::info("event=drained reason=drain_seconds players={}", players);
    return true;
  }
  return false;
}

void Server::stop() {
  asio::post(loops_.front()->io(), [this] {
    if (stopping_.exchange(true)) return;
    if (!draining_.exchange(true)) {
      for (const auto& room : rooms_.all()) room->seats().close();
      directory_->drain();
      spdlog::info("event=draining reason=\"stop\" rooms={} connections={}", rooms_.all().size(),
                   metrics_.connections.load());
    }
    stop_deadline_ = ticks_from_now(3);
    boost::system::error_code ignored;
    acceptor_->close(ignored);
    accept_pause_->cancel();
    signals_->cancel(ignored);
    hangup_->cancel(ignored);
    spdlog::info("event=stopping rooms={} connections={}", rooms_.all().size(), metrics_.connections.load());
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
    tick_->cancel();
    housekeeping();
  });
}

// On loop 0, where the acceptor reads tls_.
std::string Server::reload_tls() {
  if (cfg_.tls_cert.empty()) {
    spdlog::info("event=tls_reload_skipped reason=\"no tls_cert in the settings\"");
    return {};
  }
  std::string err;
  auto fresh = make_tls_context(cfg_.tls_cert, cfg_.tls_key, err);
  if (!fresh) {
    spdlog::error("event=tls_reload_failed cert={} error={} action=keep_old", quoted(cfg_.tls_cert), quoted(err));
    return err;
  }
  tls_ = std::move(fresh);
  spdlog::info("event=tls_reloaded cert={}", quoted(cfg_.tls_cert));
  return {};
}

}  // namespace ringbound::rooms
