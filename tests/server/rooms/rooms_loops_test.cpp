// The room service's delivery machinery against a real ringbound-rooms: the tick a thread's
// rooms share (order per sender, one frame per recipient per tick, a remote call in the next
// frame, a full room's burst), rooms pinned to event loops and connections that join a room on
// another loop, and the same service over TLS (wss:// and https://).
#include "process.h"
#include "rooms_client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <regex>

namespace ringbound::test {
namespace {

using namespace wire;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

// Two players in one room; `b` sees `a`'s avatar as `view`.
struct Pair {
  std::unique_ptr<RoomsClient> a, b;
  int view = 0;
  bool make(RoomsServer& server, const std::string& version) {
    a = std::make_unique<RoomsClient>(version, 0, "a");
    b = std::make_unique<RoomsClient>(version, 0, "b");
    if (!a->enter_room(server.url("/")) || !b->enter_room(server.url("/"))) return false;
    auto p = a->fbb.CreateString("Player");
    a->send(CreateInstantiate(a->fbb, p, 0, 0, 0, 0, false, 1));
    const Envelope* made = b->wait(Body::Instantiated);
    if (!made) return false;
    view = made->body_as_Instantiated()->object()->view_id();
    a->drain(0.05);
    b->drain(0.05);
    return true;
  }
};

void send_state(RoomsClient& c, int view, float x) {
  Vec3 pos(x, 0, 0);
  c.send(CreateObjectState(c.fbb, view, &pos, 0, 0, 0));
}

TEST(RoomsTick, EachRecipientGetsOneFramePerTickWithEverySendersOrderKept) {
  RoomsServer server;
  ASSERT_TRUE(server.start(R"({"tick_ms": 100})"));
  Pair p;
  ASSERT_TRUE(p.make(server, "tick-order"));
  int frames_before = p.b->frames_received;
  for (int i = 0; i < 6; ++i) send_state(*p.a, p.view, static_cast<float>(i));  // six frames from the sender
  for (int i = 0; i < 6; ++i) {
    const Envelope* e = p.b->wait(Body::ObjectState);
    ASSERT_TRUE(e) << "state " << i;
    EXPECT_EQ(e->body_as_ObjectState()->position()->x(), static_cast<float>(i));
  }
  EXPECT_LE(p.b->frames_received - frames_before, 2);  // one tick, or two if the burst straddled one
}

TEST(RoomsTick, ARemoteCallGoesOutOnTheNextTick) {
  RoomsServer server;
  ASSERT_TRUE(server.start(R"({"tick_ms": 100})"));
  Pair p;
  ASSERT_TRUE(p.make(server, "tick-rpc"));
  int frames_before = p.b->frames_received;
  auto m = p.a->fbb.CreateString("AddScore");
  p.a->send(CreateRpc(p.a->fbb, p.view, m, RpcTarget::Others, 0, 0, 0));
  ASSERT_TRUE(p.b->wait(Body::Rpc));
  EXPECT_EQ(p.b->frames_received - frames_before, 1);  // the first frame after the call holds it
}

TEST(RoomsTick, AFullRoomsBurstArrivesWholeInOrderAndCoalesced) {
  RoomsServer server;
  ASSERT_TRUE(server.start(R"({"tick_ms": 50, "rate_burst": 1000, "max_connections_per_address": 64})"));
  constexpr int kPlayers = 8, kBurst = 25;
  std::vector<std::unique_ptr<RoomsClient>> players;
  std::vector<int> views, actors;
  for (int i = 0; i < kPlayers; ++i) {
    players.push_back(std::make_unique<RoomsClient>("tick-burst", 0, "p" + std::to_string(i)));
    auto seat = players.back()->enter_room(server.url("/"));
    ASSERT_TRUE(seat) << i;
    actors.push_back(seat->actor);
  }
  for (int i = 0; i < kPlayers; ++i) {
    auto& c = players[i];
    auto p = c->fbb.CreateString("Player");
    c->send(CreateInstantiate(c->fbb, p, 0, 0, 0, 0, false, 1));
    const Envelope* e = nullptr;
    while ((e = c->wait(Body::Instantiated)) && e->body_as_Instantiated()->object()->owner() != actors[i]) {
    }
    ASSERT_TRUE(e);
    views.push_back(e->body_as_Instantiated()->object()->view_id());
  }
  for (auto& c : players) c->drain(0.2);
  std::vector<int> frames_before;
  for (auto& c : players) frames_before.push_back(c->frames_received);
  for (int k = 0; k < kBurst; ++k)
    for (int i = 0; i < kPlayers; ++i) send_state(*players[i], views[i], static_cast<float>(k));
  for (int i = 0; i < kPlayers; ++i) {
    std::map<int, float> last;  // sender's view -> last x seen
    int got = 0;
    while (got < (kPlayers - 1) * kBurst) {
      const Envelope* e = players[i]->wait(Body::ObjectState);
      ASSERT_TRUE(e) << "player " << i << " got " << got;
      const auto* st = e->body_as_ObjectState();
      auto it = last.find(st->view_id());
      if (it != last.end()) {
        EXPECT_GT(st->position()->x(), it->second) << "order of view " << st->view_id();
      }
      last[st->view_id()] = st->position()->x();
      ++got;
    }
    EXPECT_EQ(last.size(), static_cast<std::size_t>(kPlayers - 1));
    EXPECT_EQ(players[i]->count_after(Body::ObjectState, 0.1), 0u);  // nothing twice
    // 175 messages in far fewer frames: what a tick gathers goes out together.
    EXPECT_LT(players[i]->frames_received - frames_before[i], got / 4) << "player " << i;
  }
}

// ---- event loops ----------------------------------------------------------------------------

double metric(int port, const std::string& name) {
  std::string body = http_get(port, "/metrics");
  auto at = body.find("\n" + name + " ");
  return at == std::string::npos ? -1 : std::atof(body.c_str() + at + name.size() + 2);
}

class RoomsLoops : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("RINGBOUND_ROOMS_TEST_THREADS", "4", 1);
    ASSERT_TRUE(server.start(R"({"max_connections_per_address": 64})"));
    ::unsetenv("RINGBOUND_ROOMS_TEST_THREADS");
  }
  RoomsServer server;
};

TEST_F(RoomsLoops, RoomsSpreadOverTheLoopsAndPlayersMeetAcrossThem) {
  // Four rooms (one version each) on four loops: one room per loop.
  std::vector<Pair> rooms(4);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(rooms[i].make(server, "loops-" + std::to_string(i))) << i;
  std::string body = http_get(server.port, "/metrics");
  for (int i = 0; i < 4; ++i)
    EXPECT_NE(body.find("ringbound_rooms_loop_rooms{loop=\"" + std::to_string(i) + "\"} 1\n"), std::string::npos)
        << body;
  // Connections are dealt to the loops in turn, so some joined a room on another loop and moved.
  EXPECT_GE(metric(server.port, "ringbound_rooms_moved_connections_total"), 1);
  // Every room works both ways after the moves.
  for (auto& r : rooms) {
    send_state(*r.a, r.view, 7);
    const Envelope* e = r.b->wait(Body::ObjectState);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->body_as_ObjectState()->position()->x(), 7);
    auto m = r.b->fbb.CreateString("AddScore");
    r.b->send(CreateRpc(r.b->fbb, r.view, m, RpcTarget::Others, 0, 0, 0));
    EXPECT_TRUE(r.a->wait(Body::Rpc));
  }
}

TEST_F(RoomsLoops, WhatFollowsAJoinInTheSameFrameIsHandledAfterTheMove) {
  // The second player joins and creates its avatar in one frame: the creation must not be lost
  // or come before the join, wherever the room lives.
  for (int i = 0; i < 4; ++i) {  // four tries cover every loop the join may land on
    std::string v = "pipelined-" + std::to_string(i);
    RoomsClient a(v, 0, "a");
    ASSERT_TRUE(a.enter_room(server.url("/")));
    RoomsClient master(v, 0, "b");
    ASSERT_TRUE(master.open(server.url("/master")));
    master.send(CreateJoinRandom(master.fbb));
    const Envelope* e = master.wait(Body::RoomAssigned);
    ASSERT_TRUE(e);
    std::string room = e->body_as_RoomAssigned()->room()->str();
    std::string ticket = e->body_as_RoomAssigned()->ticket()->str();
    RoomsClient b(v, 0, "b");
    ASSERT_TRUE(b.open(server.url("/game")));
    auto rn = b.fbb.CreateString(room);
    auto tk = b.fbb.CreateString(ticket);
    Buffer join = seal(b.fbb, CreateJoinRoom(b.fbb, rn, tk, 0));
    auto p = b.fbb.CreateString("Player");
    Buffer make = seal(b.fbb, CreateInstantiate(b.fbb, p, 0, 0, 0, 0, false, 5));
    b.send_frame({join, make});
    ASSERT_TRUE(b.wait(Body::Joined)) << i;
    const Envelope* made = a.wait(Body::Instantiated);
    ASSERT_TRUE(made) << i;
    EXPECT_EQ(made->body_as_Instantiated()->object()->owner(), 2);
  }
}

// ---- TLS --------------------------------------------------------------------------------------

// A self-signed certificate for 127.0.0.1, made for the test.
bool make_certificate(const std::string& cert, const std::string& key) {
  std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
                    "-addext subjectAltName=IP:127.0.0.1 -keyout " + key + " -out " + cert + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

class RoomsTls : public ::testing::Test {
 protected:
  void SetUp() override {
    cert = temp_path("tls-cert.pem");
    key = temp_path("tls-key.pem");
    ASSERT_TRUE(make_certificate(cert, key)) << "openssl could not make a certificate";
    ASSERT_TRUE(server.start(R"({"tls_cert": ")" + cert + R"(", "tls_key": ")" + key + R"("})"));
    ctx.load_verify_file(cert);  // the test's certificate is its own authority
    ctx.set_verify_mode(ssl::verify_peer);
  }
  void TearDown() override {
    std::remove(cert.c_str());
    std::remove(key.c_str());
  }
  std::string cert, key;
  RoomsServer server;
  ssl::context ctx{ssl::context::tls_client};
};

TEST_F(RoomsTls, AClientSpeaksToTheServiceOverWss) {
  asio::io_context io;
  beast::websocket::stream<ssl::stream<tcp::socket>> ws(io, ctx);
  beast::get_lowest_layer(ws).connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(server.port)});
  ws.next_layer().set_verify_callback(ssl::host_name_verification("127.0.0.1"));
  ws.next_layer().handshake(ssl::stream_base::client);
  ws.handshake("127.0.0.1", "/");
  ws.binary(true);
  flatbuffers::FlatBufferBuilder fbb;
  auto v = fbb.CreateString("tls");
  ws.write(asio::buffer(*seal(fbb, CreateHello(fbb, v, 0, 0))));
  ws.write(asio::buffer(*seal(fbb, CreateGetRegions(fbb))));
  std::vector<Body> seen;
  std::string master_url;
  beast::flat_buffer buf;
  while (seen.size() < 2) {
    ws.read(buf);
    auto d = buf.cdata();
    decode_frame({static_cast<const std::uint8_t*>(d.data()), d.size()}, 1 << 16,
                 [&](const Envelope& e, std::span<const std::uint8_t>) {
                   seen.push_back(e.body_type());
                   if (e.body_type() == Body::Regions) master_url = e.body_as_Regions()->regions()->Get(0)->master_url()->str();
                 });
    buf.consume(buf.size());
  }
  EXPECT_EQ(seen[0], Body::Welcome);
  EXPECT_EQ(seen[1], Body::Regions);
  EXPECT_EQ(master_url.rfind("wss://", 0), 0u) << master_url;  // clients are sent on over TLS too
  ws.close(beast::websocket::close_code::normal);
}

TEST_F(RoomsTls, OperationsEndpointsAnswerOverHttpsAndPlainTextIsTurnedAway) {
  // A client that does not speak TLS gets nothing and costs nothing.
  {
    asio::io_context io;
    tcp::socket plain(io);
    plain.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(server.port)});
    std::string req = "GET /livez HTTP/1.1\r\nHost: x\r\n\r\n";
    asio::write(plain, asio::buffer(req));
    char c;
    beast::error_code ec;
    plain.read_some(asio::buffer(&c, 1), ec);
    EXPECT_TRUE(ec) << "a plain request on the TLS port got an answer";
  }
  asio::io_context io;
  beast::ssl_stream<tcp::socket> s(io, ctx);
  s.next_layer().connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(server.port)});
  s.handshake(ssl::stream_base::client);
  beast::http::request<beast::http::empty_body> req(beast::http::verb::get, "/livez", 11);
  req.set(beast::http::field::host, "127.0.0.1");
  beast::http::write(s, req);
  beast::flat_buffer buf;
  beast::http::response<beast::http::string_body> res;
  beast::error_code ec;
  beast::http::read(s, buf, res, ec);
  EXPECT_EQ(res.result_int(), 200) << ec.message();
  EXPECT_EQ(res.body(), "ok\n");
}

}  // namespace
}  // namespace ringbound::test
