// Operators' admin requests on the room service's port: the token from a file, the room list
// with its players, closing a room and kicking a player, and every refusal.
#include "process.h"
#include "rooms_client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <thread>

namespace ringbound::test {
namespace {

using namespace wire;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using nlohmann::json;

constexpr const char* kToken = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";

struct Answer {
  int status = 0;
  json body;
  std::string text;
};

Answer admin(int port, http::verb method, const std::string& path, const std::string& body = {},
             const std::string& token = kToken) {
  asio::io_context io;
  asio::ip::tcp::socket s(io);
  asio::ip::tcp::resolver r(io);
  asio::connect(s, r.resolve("127.0.0.1", std::to_string(port)));
  http::request<http::string_body> req(method, path, 11);
  req.set(http::field::host, "127.0.0.1");
  if (!token.empty()) req.set(http::field::authorization, "Bearer " + token);
  if (!body.empty()) {
    req.set(http::field::content_type, "application/json");
    req.body() = body;
  }
  req.prepare_payload();
  http::write(s, req);
  beast::flat_buffer buf;
  http::response<http::string_body> res;
  beast::error_code ec;
  http::read(s, buf, res, ec);
  Answer a{static_cast<int>(res.result_int()), json::parse(res.body(), nullptr, false), res.body()};
  return a;
}

std::string token_file(const std::string& text) {
  std::string path = temp_path("admin-token");
  std::ofstream(path) << text;
  return path;
}

class RoomsAdmin : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = token_file(std::string(kToken) + "\n");
    ASSERT_TRUE(server.start(json{{"admin_token_file", file_}}.dump()));
  }
  void TearDown() override { std::remove(file_.c_str()); }
  // Two players in one room; returns its name.
  std::string room_of_two(RoomsClient& a, RoomsClient& b) {
    auto sa = a.enter_room(server.url("/"));
    auto sb = b.enter_room(server.url("/"));
    EXPECT_TRUE(sa && sb);
    if (!sa || !sb) return {};
    EXPECT_EQ(sa->room, sb->room);
    return sa->room;
  }
  // The room list, until `done` holds of it (a kicked player's leave arrives a moment later).
  json rooms_until(const std::function<bool(const json&)>& done) {
    json rooms;
    for (int i = 0; i < 200; ++i) {
      rooms = admin(server.port, http::verb::get, "/admin/rooms").body["rooms"];
      if (done(rooms)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return rooms;
  }
  std::string file_;
  RoomsServer server;
};

TEST_F(RoomsAdmin, ListsTheRoomsWithTheirPlayers) {
  RoomsClient a("1.0", 0, "ana"), b("1.0", 0, "bo");
  std::string room = room_of_two(a, b);
  Answer list = admin(server.port, http::verb::get, "/admin/rooms");
  ASSERT_EQ(list.status, 200) << list.text;
  ASSERT_EQ(list.body["rooms"].size(), 1u) << list.text;
  const json& r = list.body["rooms"][0];
  EXPECT_EQ(r["name"], room);
  EXPECT_EQ(r["version"], "1.0");
  ASSERT_EQ(r["players"].size(), 2u);
  EXPECT_EQ(r["players"][0]["name"], "ana");
  EXPECT_EQ(r["players"][1]["name"], "bo");
  EXPECT_EQ(r["master"], r["players"][0]["id"]);
}

TEST_F(RoomsAdmin, KickDisconnectsOnePlayerAndTheRoomGoesOn) {
  RoomsClient a("1.0", 0, "ana"), b("1.0", 0, "bo");
  std::string room = room_of_two(a, b);
  int bo = admin(server.port, http::verb::get, "/admin/rooms").body["rooms"][0]["players"][1]["id"];
  Answer k = admin(server.port, http::verb::post, "/admin/rooms/kick", json{{"room", room}, {"player", bo}}.dump());
  ASSERT_EQ(k.status, 200) << k.text;
  const Envelope* d = b.wait(Body::Disconnected);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->body_as_Disconnected()->reason()->str(), "KickedByServer");
  const Envelope* left = a.wait(Body::PlayerLeft);
  ASSERT_TRUE(left) << "the one who stays sees the kicked player leave";
  EXPECT_EQ(left->body_as_PlayerLeft()->actor(), bo);
  json rooms = rooms_until([](const json& rs) { return rs.size() == 1 && rs[0]["players"].size() == 1; });
  ASSERT_EQ(rooms.size(), 1u);
  EXPECT_EQ(rooms[0]["players"][0]["name"], "ana");
  // A player who is not there, a room that is not there.
  EXPECT_EQ(admin(server.port, http::verb::post, "/admin/rooms/kick", json{{"room", room}, {"player", bo}}.dump()).status, 404);
  EXPECT_EQ(admin(server.port, http::verb::post, "/admin/rooms/kick", json{{"room", "nowhere"}, {"player", 1}}.dump()).status,
            404);
}

TEST_F(RoomsAdmin, CloseDisconnectsEveryoneAndTheRoomEnds) {
  RoomsClient a("1.0", 0, "ana"), b("1.0", 0, "bo");
  std::string room = room_of_two(a, b);
  Answer c = admin(server.port, http::verb::post, "/admin/rooms/close", json{{"room", room}}.dump());
  ASSERT_EQ(c.status, 200) << c.text;
  EXPECT_EQ(c.body["players"], 2);
  for (RoomsClient* p : {&a, &b}) {
    const Envelope* d = p->wait(Body::Disconnected);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->body_as_Disconnected()->reason()->str(), "RoomClosed");
  }
  EXPECT_TRUE(rooms_until([](const json& rs) { return rs.empty(); }).empty());
  // A new player makes a new room; the closed one is not joined again.
  RoomsClient n("1.0", 0, "cy");
  auto seat = n.enter_room(server.url("/"));
  ASSERT_TRUE(seat);
  EXPECT_TRUE(seat->created);
}

TEST_F(RoomsAdmin, RequestsWithoutTheRightTokenAreRefused) {
  RoomsClient a("1.0", 0, "ana"), b("1.0", 0, "bo");
  std::string room = room_of_two(a, b);
  struct Case {
    http::verb method;
    std::string path, body, token;
  };
  for (const Case& c : {Case{http::verb::get, "/admin/rooms", "", ""},
                        Case{http::verb::get, "/admin/rooms", "", "0f1e2d3c4b5a69788796a5b4c3d2e1f1"},
                        Case{http::verb::get, "/admin/rooms", "", std::string(kToken) + "0"},
                        Case{http::verb::post, "/admin/rooms/close", json{{"room", room}}.dump(), "short"},
                        Case{http::verb::post, "/admin/rooms/kick", json{{"room", room}, {"player", 1}}.dump(), ""}}) {
    Answer r = admin(server.port, c.method, c.path, c.body, c.token);
    EXPECT_EQ(r.status, 401) << c.path << " with \"" << c.token << "\"";
  }
  // Nobody was disconnected, the room still lists both.
  EXPECT_EQ(a.count_after(Body::Disconnected, 0.1), 0u);
  EXPECT_EQ(admin(server.port, http::verb::get, "/admin/rooms").body["rooms"][0]["players"].size(), 2u);
  EXPECT_NE(read_file(server.log).find("event=admin_refused"), std::string::npos);
  // Bad requests with the right token: a clear answer, nothing done.
  EXPECT_EQ(admin(server.port, http::verb::post, "/admin/rooms/close", "not json").status, 400);
  EXPECT_EQ(admin(server.port, http::verb::post, "/admin/rooms/kick", json{{"room", room}}.dump()).status, 400);
  EXPECT_EQ(admin(server.port, http::verb::post, "/admin/rooms").status, 405);
  EXPECT_EQ(admin(server.port, http::verb::get, "/admin/rooms/close").status, 405);
  EXPECT_EQ(admin(server.port, http::verb::get, "/admin/nothing").status, 404);
  EXPECT_EQ(admin(server.port, http::verb::get, "/admin/drain").status, 405);
}

TEST(RoomsAdminOff, WithoutATokenFileTheRequestsAreOff) {
  RoomsServer server;
  ASSERT_TRUE(server.start("{}"));
  EXPECT_EQ(admin(server.port, http::verb::get, "/admin/rooms").status, 404);
  EXPECT_EQ(admin(server.port, http::verb::get, "/admin/rooms", "", "").status, 404);
}

TEST(RoomsAdminOff, AMissingOrShortTokenFileStopsTheStart) {
  std::string short_file = token_file("abc\n");
  for (const std::string& path : {temp_path("no-such-token"), short_file}) {
    std::string cfg = temp_path("admin-config.json"), log = temp_path("admin-config.log");
    std::ofstream(cfg) << json{{"admin_token_file", path}}.dump();
    Process p;
    ASSERT_TRUE(p.start({RINGBOUND_ROOMS_BIN, "--port", "0", "--config", cfg}, log));
    EXPECT_EQ(p.wait(5), 1) << path;
    EXPECT_NE(read_file(log).find("admin_token_file " + path), std::string::npos) << read_file(log);
    std::remove(cfg.c_str());
    std::remove(log.c_str());
  }
  std::remove(short_file.c_str());
}

}  // namespace
}  // namespace ringbound::test
