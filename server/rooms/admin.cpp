#include "admin.h"

#include "log.h"
#include "server.h"
#include "session.h"

#include <boost/asio/post.hpp>
#include <nlohmann/json.hpp>
#include <openssl/crypto.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>

namespace ringbound::rooms {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using nlohmann::json;

std::string read_admin_token(const std::string& path, std::string& token) {
  std::ifstream in(path);
  if (!in) return "cannot read admin_token_file " + path;
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
  if (line.size() < 16) return "admin_token_file " + path + " must hold a token of at least 16 characters";
  token = line;
  return {};
}

bool admin_authorized(std::string_view authorization, const std::string& token) {
  constexpr std::string_view bearer = "Bearer ";
  if (token.empty() || !authorization.starts_with(bearer)) return false;
  std::string_view given = authorization.substr(bearer.size());
  return given.size() == token.size() && CRYPTO_memcmp(given.data(), token.data(), token.size()) == 0;
}

namespace {

json to_json(const RoomSnapshot& s) {
  json players = json::array();
  for (const auto& p : s.players) players.push_back({{"id", p.actor}, {"name", p.nick}, {"address", p.peer}});
  return {{"name", s.info.name},       {"version", s.info.version}, {"region", s.info.region},
          {"max_players", s.info.max_players}, {"visible", s.info.visible}, {"master", s.master},
          {"objects", s.objects},      {"players", players}};
}

}  // namespace

// The answer is made on the rooms' loops and written back on this connection's own.
void Session::admin_request(const http::request<http::string_body>& req, const std::string& path) {
  const std::string& token = server_.admin_token();
  if (token.empty()) return respond(http::status::not_found, "admin requests are off (no admin_token_file)\n");
  auto auth = req[http::field::authorization];
  if (!admin_authorized(std::string_view(auth.data(), auth.size()), token)) {
    spdlog::warn("event=admin_refused peer={} path={}", address_, rooms::quoted(path));
    return respond(http::status::unauthorized, "admin requests need Authorization: Bearer <token>\n");
  }
  auto self = shared_from_this();
  auto reply = [self](http::status status, json body) {
    asio::post(self->loop_->io(), [self, status, text = body.dump() + "\n"]() mutable {
      self->respond(status, std::move(text), "application/json");
    });
  };
  auto error = [&](http::status status, const std::string& what) { respond(status, json{{"error", what}}.dump() + "\n", "application/json"); };

  if (path == "/admin/rooms") {
    if (req.method() != http::verb::get) return error(http::status::method_not_allowed, "GET only");
    auto rooms = server_.rooms().all();
    if (rooms.empty()) return reply(http::status::ok, json{{"rooms", json::array()}});
    struct Gather {
      std::mutex mu;
      json rooms = json::array();
      std::atomic<std::size_t> left{0};
    };
    auto g = std::make_shared<Gather>();
    g->left = rooms.size();
    for (auto& r : rooms)
      r->post_snapshot([g, reply](RoomSnapshot s) {
        {
          std::lock_guard lock(g->mu);
          g->rooms.push_back(to_json(s));
        }
        if (--g->left > 0) return;
        std::sort(g->rooms.begin(), g->rooms.end(), [](const json& a, const json& b) { return a["name"] < b["name"]; });
        reply(http::status::ok, json{{"rooms", std::move(g->rooms)}});
      });
    return;
  }
  if (path == "/admin/drain") {
    if (req.method() != http::verb::post) return error(http::status::method_not_allowed, "POST only");
    spdlog::info("event=admin_request peer={} request=drain", address_);
    bool started = server_.drain("admin request");
    return reply(http::status::ok, json{{"draining", true}, {"already", !started},
                                        {"drain_seconds", server_.config().drain_seconds}});
  }
  if (path != "/admin/rooms/close" && path != "/admin/rooms/kick")
    return error(http::status::not_found, "no such admin request: GET /admin/rooms, POST /admin/rooms/close, "
                                          "POST /admin/rooms/kick, POST /admin/drain");
  if (req.method() != http::verb::post) return error(http::status::method_not_allowed, "POST only");
  json body = json::parse(req.body(), nullptr, false);
  if (!body.is_object() || !body.contains("room") || !body["room"].is_string())
    return error(http::status::bad_request, "the body must be a JSON object naming the \"room\"");
  const std::string name = body["room"];
  auto room = server_.rooms().find(name);
  if (!room) return error(http::status::not_found, "no room \"" + name + "\" on this server");
  if (path == "/admin/rooms/close") {
    spdlog::info("event=admin_request peer={} request=close room={}", address_, rooms::quoted(name));
    room->post_close("RoomClosed", [reply, name](int players) {
      reply(http::status::ok, json{{"closed", name}, {"players", players}});
    });
    return;
  }
  if (!body.contains("player") || !body["player"].is_number_integer())
    return error(http::status::bad_request, "a kick names the \"player\" by its id");
  const int actor = body["player"];
  spdlog::info("event=admin_request peer={} request=kick room={} actor={}", address_, rooms::quoted(name), actor);
  room->post_kick(actor, "KickedByServer", [reply, name, actor](bool found) {
    if (found) reply(http::status::ok, json{{"kicked", actor}, {"room", name}});
    else reply(http::status::not_found, json{{"error", "no player " + std::to_string(actor) + " in \"" + name + "\""}});
  });
}

}  // namespace ringbound::rooms
