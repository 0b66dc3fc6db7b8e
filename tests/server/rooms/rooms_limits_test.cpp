// The server's bounds and its operations side, against a real ringbound-rooms: bad, big or
// too many messages cost the sender its connection and nobody else anything; slow readers and
// silent sockets are cut; /livez, /readyz, /metrics; SIGTERM closes every connection cleanly.
#include "process.h"
#include "rooms_client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include <signal.h>

#include <map>
#include <thread>

namespace ringbound::test {
namespace {

using namespace wire;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

// Limits small enough to reach within a test. The tests depend on these numbers: a 1500-byte
// string is over max_message but under max_frame, 4096 bytes are over max_frame, 15 pings fit the
// burst of 20 while 40 do not, and the sleeps are set against the one-second idle time-out. Change
// them together.
constexpr const char* kTight = R"({
  "max_message": 1024, "max_frame": 2048, "rate_per_second": 20, "rate_burst": 20,
  "rate_drops_before_close": 10, "max_connections_per_address": 64,
  "handshake_timeout": 0.5, "idle_timeout": 1.0, "max_send_queue": 65536
})";

// A blocking WebSocket that reads only when told: what a frozen or hostile client looks like.
struct RawSocket {
  asio::io_context io;
  websocket::stream<asio::ip::tcp::socket> ws{io};
  std::string last_error;
  bool open(int port, const std::string& path, int rcvbuf = 0, const std::string& forwarded_for = {}) {
    beast::error_code ec;
    if (!forwarded_for.empty())
      ws.set_option(websocket::stream_base::decorator(
          [forwarded_for](websocket::request_type& r) { r.set("X-Forwarded-For", forwarded_for); }));
    asio::ip::tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port));
    auto& s = beast::get_lowest_layer(ws);
    s.open(ep.protocol(), ec);
    if (rcvbuf) s.set_option(asio::socket_base::receive_buffer_size(rcvbuf), ec);
    s.connect(ep, ec);
    if (ec) return false;
    ws.handshake("127.0.0.1", path, ec);
    ws.binary(true);
    return !ec;
  }
  void send(const Buffer& b) {
    beast::error_code ec;
    ws.write(asio::buffer(*b), ec);
  }
  // Reads until the server closes; true when it did.
  bool read_until_closed() {
    beast::flat_buffer buf;
    beast::error_code ec;
    for (int i = 0; i < 100000 && !ec; ++i) {
      ws.read(buf, ec);
      buf.consume(buf.size());
    }
    last_error = ec.message();
    return ec == websocket::error::closed || ec == asio::error::eof ||
           ec == asio::error::connection_reset || ec == asio::error::broken_pipe ||
           ec == asio::error::not_connected;  // our teardown after the close frames crossed
  }
};

// One server with the tight limits serves the whole suite. All clients use the game version
// "limits", so players who are connected at the same time can share a room.
class RoomsLimits : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new RoomsServer;
    ASSERT_TRUE(server_->start(kTight));
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  // Fails the test with EXPECT but returns the client in any case, as a function with a result
  // cannot use ASSERT.
  static std::unique_ptr<RoomsClient> in_room(const std::string& nick) {
    auto c = std::make_unique<RoomsClient>("limits", 0, nick);
    EXPECT_TRUE(c->enter_room(server_->url("/")));
    return c;
  }
  static RoomsServer* server_;
};
RoomsServer* RoomsLimits::server_ = nullptr;

// Each row: what a misbehaving player sends inside a room, and the close code it earns.
TEST_F(RoomsLimits, BadInputCostsTheSenderOnly) {
  auto ping = [](RoomsClient& c) {
    return seal(c.fbb, CreatePing(c.fbb, 1));
  };
  struct Row {
    const char* what;
    std::function<void(RoomsClient&)> send;
    int close_code;
  };
  // Content that cannot be accepted as a message earns 1007, a frame that is too large 1009, and
  // too many messages 1008.
  std::vector<Row> rows = {
      {"garbage bytes", [](RoomsClient& c) { c.send_bytes({1, 2, 3, 4, 5, 6, 7, 8, 9}); }, 1007},
      {"length prefix past the frame", [](RoomsClient& c) { c.send_bytes({200, 0, 0, 0, 1, 2}); }, 1007},
      {"message over the size limit",
       [](RoomsClient& c) {
         // Over the 1024 bytes of max_message but under the 2048 of max_frame, so it is the
         // message limit that acts and the code is 1007, not 1009.
         std::string big(1500, 'x');
         auto s = c.fbb.CreateString(big);
         c.send(CreateSetScene(c.fbb, s));
       },
       1007},
      {"frame over the frame limit", [](RoomsClient& c) { c.send_bytes(std::vector<std::uint8_t>(4096, 0)); }, 1009},
      {"valid table of the wrong root",
       [](RoomsClient& c) {
         // Built by hand to get an intact, size-prefixed Envelope with no body: the bytes decode,
         // but there is no message in them.
         flatbuffers::FlatBufferBuilder fbb;
         fbb.FinishSizePrefixed(CreateEnvelope(fbb, Body::NONE, 0));
         c.send_bytes({fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize()});
       },
       1007},
      {"messages past the rate",
       [&](RoomsClient& c) {
         std::vector<Buffer> many;
         // The bucket holds 20, so about 20 of the 40 are dropped, well past the 10 drops that
         // close the connection. They travel in one frame, which leaves the bucket hardly any time
         // to refill.
         for (int i = 0; i < 40; ++i) many.push_back(ping(c));
         c.send_frame(many);
       },
       1008},
  };
  // Stays in the room through all the rows, so harm done by one row would show in it or in the
  // rows after.
  auto bystander = in_room("bystander");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Each row costs the player its connection, so every row needs a new one.
    auto bad = in_room("mallory");
    bystander->drain(0.05);
    row.send(*bad);
    ASSERT_TRUE(bad->wait_closed()) << row.what;
    // A frame cut off unread leaves bytes in the server's socket, so its close may come as a
    // reset that overtakes the close frame (code 0 here): either way the sender is out.
    if (row.close_code == 1009) {
      EXPECT_TRUE(bad->close_code == 1009 || bad->close_code == 0) << bad->close_code;
    } else {
      EXPECT_EQ(bad->close_code, row.close_code);
    }
    // The room carries on for everyone else.
    ASSERT_TRUE(bystander->wait(Body::PlayerLeft));
    // An answered ping shows that the bystander is still served, not merely still connected.
    bystander->send(CreatePing(bystander->fbb, 9));
    EXPECT_TRUE(bystander->wait(Body::Pong));
    EXPECT_FALSE(bystander->closed);
  }
  std::string log = read_file(server_->log);
  EXPECT_NE(log.find("event=malformed"), std::string::npos);
  EXPECT_NE(log.find("event=oversized_frame"), std::string::npos);
  EXPECT_NE(log.find("event=rate_limited"), std::string::npos);
}

TEST_F(RoomsLimits, AShortBurstWithinTheBucketIsServed) {
  auto c = std::make_unique<RoomsClient>("limits", 0, "p");
  ASSERT_TRUE(c->open(server_->url("/master")));
  std::vector<Buffer> some;
  // 15 messages are within the burst of 20, so every one must get its Pong even though they arrive
  // in a single frame.
  for (int i = 0; i < 15; ++i) some.push_back(seal(c->fbb, CreatePing(c->fbb, static_cast<std::uint64_t>(i))));
  c->send_frame(some);
  EXPECT_EQ(c->count_after(Body::Pong, 0.3), 15u);
  EXPECT_FALSE(c->closed);
}

TEST_F(RoomsLimits, HelloMustComeFirstAndInTime) {
  RoomsClient silent("limits", 0, "s");
  RawSocket raw;
  // Nothing is sent after the WebSocket handshake, so the half-second handshake_timeout runs out.
  ASSERT_TRUE(raw.open(server_->port, "/master"));
  EXPECT_TRUE(raw.read_until_closed()) << raw.last_error;  // no Hello within the handshake time-out
  EXPECT_EQ(raw.ws.reason().code, 1008);

  RawSocket rude;
  ASSERT_TRUE(rude.open(server_->port, "/master"));
  flatbuffers::FlatBufferBuilder fbb;
  // A lobby request is valid in itself, but not before a Hello.
  rude.send(seal(fbb, CreateJoinLobby(fbb)));
  EXPECT_TRUE(rude.read_until_closed()) << rude.last_error;
  EXPECT_EQ(rude.ws.reason().code, 1008);
}

TEST_F(RoomsLimits, SilentSocketIsCutAfterTheIdleTimeout) {
  RawSocket raw;
  ASSERT_TRUE(raw.open(server_->port, "/master"));
  flatbuffers::FlatBufferBuilder fbb;
  auto v = fbb.CreateString("limits");
  // With the Hello sent, the handshake time-out no longer applies, and only the idle time-out can
  // end this connection.
  raw.send(seal(fbb, CreateHello(fbb, v, 0, 0)));
  // Reading answers the server's pings, so stop reading: sleep past the idle time-out.
  std::this_thread::sleep_for(std::chrono::milliseconds(1600));
  EXPECT_TRUE(raw.read_until_closed());
}

TEST_F(RoomsLimits, ABackgroundedAppIsKeptForTheTimeItAsked) {
  RawSocket raw;
  ASSERT_TRUE(raw.open(server_->port, "/master"));
  flatbuffers::FlatBufferBuilder fbb;
  auto v = fbb.CreateString("limits");
  raw.send(seal(fbb, CreateHello(fbb, v, 0, 0)));
  // Asks for 4 seconds of patience. The 1.8 seconds of silence below lie between the usual 1.0 and
  // these 4.0, so the connection survives only if the request is honoured.
  raw.send(seal(fbb, CreateBackground(fbb, 4.0f)));
  // Silent (not even answering pings) past the usual one-second idle time-out.
  std::this_thread::sleep_for(std::chrono::milliseconds(1800));
  raw.send(seal(fbb, CreatePing(fbb, 77)));
  beast::flat_buffer buf;
  beast::error_code ec;
  bool pong = false;
  // Other messages may come before the Pong, so a few reads are allowed.
  for (int i = 0; i < 5 && !pong && !ec; ++i) {
    raw.ws.read(buf, ec);
    auto d = buf.cdata();
    if (!ec)
      decode_frame({static_cast<const std::uint8_t*>(d.data()), d.size()}, 4096,
                   [&](const Envelope& e, std::span<const std::uint8_t>) { pong = pong || e.body_as_Pong(); });
    buf.consume(buf.size());
  }
  EXPECT_TRUE(pong) << ec.message();
}

TEST_F(RoomsLimits, OperationsEndpoints) {
  struct Row {
    const char* path;
    const char* status;
    const char* contains;
  };
  for (const Row& r : {Row{"/livez", "200", "ok"}, Row{"/readyz", "200", "ready"},
                       Row{"/metrics", "200", "ringbound_rooms_connections"},
                       Row{"/metrics", "200", "ringbound_rooms_drops_total{reason=\"malformed\"}"},
                       Row{"/nope", "404", "not found"}}) {
    // The result begins with the three-digit status. These pages come from the same port as the
    // game's WebSockets.
    std::string got = http_get(server_->port, r.path);
    EXPECT_EQ(got.substr(0, 3), r.status) << r.path;
    EXPECT_NE(got.find(r.contains), std::string::npos) << r.path << ": " << got;
  }
}

TEST(RoomsConnections, PerAddressLimit) {
  RoomsServer server;
  ASSERT_TRUE(server.start(R"({"max_connections_per_address": 3})"));
  std::vector<std::unique_ptr<RawSocket>> socks;
  for (int i = 0; i < 3; ++i) {
    socks.push_back(std::make_unique<RawSocket>());
    ASSERT_TRUE(socks.back()->open(server.port, "/master"));
  }
  RawSocket fourth;
  EXPECT_FALSE(fourth.open(server.port, "/master"));
  socks.pop_back();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  RawSocket again;
  EXPECT_TRUE(again.open(server.port, "/master"));

  // Bare TCP connections that never send a request count as well.
  socks.clear();
  again.ws.next_layer().close();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  asio::io_context io;
  std::vector<std::unique_ptr<asio::ip::tcp::socket>> bare;
  for (int i = 0; i < 3; ++i) {
    bare.push_back(std::make_unique<asio::ip::tcp::socket>(io));
    bare.back()->connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(server.port)});
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  RawSocket blocked;
  EXPECT_FALSE(blocked.open(server.port, "/master"));
  EXPECT_NE(read_file(server.log).find("event=address_limit"), std::string::npos);
  // Health and metrics probes from that address are still answered.
  for (const char* probe : {"/livez", "/readyz", "/metrics"}) EXPECT_EQ(http_get(server.port, probe).substr(0, 3), "200") << probe;
}

// Behind a reverse proxy: only a proxy named in the settings may say who the client is.
TEST(RoomsConnections, TheLimitCountsTheClientATrustedProxyNames) {
  struct Row {
    const char* settings;
    bool second_client_admitted;  // another client behind the same proxy
  };
  for (const Row& row : {Row{R"({"max_connections_per_address": 1, "trusted_proxies": ["127.0.0.1"]})", true},
                         Row{R"({"max_connections_per_address": 1})", false}}) {
    SCOPED_TRACE(row.settings);
    RoomsServer server;
    ASSERT_TRUE(server.start(row.settings));
    RawSocket first, second, again;
    ASSERT_TRUE(first.open(server.port, "/master", 0, "203.0.113.7"));
    EXPECT_EQ(second.open(server.port, "/master", 0, "198.51.100.1, 203.0.113.8"), row.second_client_admitted);
    EXPECT_FALSE(again.open(server.port, "/master", 0, "203.0.113.7"));
  }
}

TEST(RoomsConnections, ARequestHeaderOverTheLimitIsAnswered431) {
  RoomsServer server;
  ASSERT_TRUE(server.start());
  asio::io_context io;
  asio::ip::tcp::socket s(io);
  s.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(server.port)});
  std::string req = "GET /livez HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Filler: " + std::string(9000, 'x') + "\r\n\r\n";
  beast::error_code ec;
  asio::write(s, asio::buffer(req), ec);
  std::string resp;
  char buf[1024];
  for (;;) {
    std::size_t n = s.read_some(asio::buffer(buf), ec);
    resp.append(buf, n);
    if (ec) break;
  }
  EXPECT_EQ(resp.substr(0, 12), "HTTP/1.1 431") << resp;
}

TEST(RoomsSlowConsumer, IsDisconnectedAndTheSenderCarriesOn) {
  RoomsServer server;
  ASSERT_TRUE(server.start(R"({"rate_per_second": 1000000, "rate_burst": 1000000, "max_send_queue": 65536})"));
  RoomsClient fast("slow", 0, "fast");
  ASSERT_TRUE(fast.enter_room(server.url("/")));
  auto opts = CreateRoomOptions(fast.fbb);
  (void)opts;
  fast.fbb.Clear();

  // The slow one walks in by hand and then stops reading, with a tiny receive buffer.
  RawSocket master;
  ASSERT_TRUE(master.open(server.port, "/master"));
  flatbuffers::FlatBufferBuilder fbb;
  auto v = fbb.CreateString("slow");
  master.send(seal(fbb, CreateHello(fbb, v, 0, 0)));
  master.send(seal(fbb, CreateJoinRandom(fbb)));
  beast::flat_buffer buf;
  std::string room, ticket;
  while (ticket.empty()) {
    master.ws.read(buf);
    auto d = buf.cdata();
    decode_frame({static_cast<const std::uint8_t*>(d.data()), d.size()}, 4096,
                 [&](const Envelope& e, std::span<const std::uint8_t>) {
                   if (auto* a = e.body_as_RoomAssigned()) {
                     room = a->room()->str();
                     ticket = a->ticket()->str();
                   }
                 });
    buf.consume(buf.size());
  }
  RawSocket slow;
  ASSERT_TRUE(slow.open(server.port, "/game", 4096));
  v = fbb.CreateString("slow");
  slow.send(seal(fbb, CreateHello(fbb, v, 0, 0)));
  auto rn = fbb.CreateString(room);
  auto tk = fbb.CreateString(ticket);
  slow.send(seal(fbb, CreateJoinRoom(fbb, rn, tk, 0)));
  ASSERT_TRUE(fast.wait(Body::PlayerJoined));

  auto p = fast.fbb.CreateString("Player");
  fast.send(CreateInstantiate(fast.fbb, p, 0, 0, 0, 0, false, 1));
  const Envelope* made = fast.wait(Body::Instantiated);
  ASSERT_TRUE(made);
  int view = made->body_as_Instantiated()->object()->view_id();
  std::string pad(180, 'p');
  for (int round = 0; round < 400; ++round) {
    std::vector<Buffer> burst;
    for (int i = 0; i < 50; ++i) {
      std::vector<Offset<Value>> stream = {make_text(fast.fbb, pad)};
      auto sv = fast.fbb.CreateVector(stream);
      burst.push_back(seal(fast.fbb, CreateObjectState(fast.fbb, view, 0, 0, sv, 0)));
    }
    fast.send_frame(burst);
    if (round % 20 == 0 && read_file(server.log).find("event=slow_consumer") != std::string::npos) break;
  }
  const Envelope* left = fast.wait(Body::PlayerLeft, 5);
  ASSERT_TRUE(left);
  EXPECT_NE(read_file(server.log).find("event=slow_consumer"), std::string::npos);
  fast.drain(0.1);
  fast.send(CreatePing(fast.fbb, 5));
  EXPECT_TRUE(fast.wait(Body::Pong));
  EXPECT_NE(http_get(server.port, "/metrics").find("ringbound_rooms_disconnects_total{reason=\"slow_consumer\"} 1"),
            std::string::npos);
}

TEST(RoomsShutdown, SigtermTellsEveryPlayerAndExitsCleanly) {
  RoomsServer server;
  ASSERT_TRUE(server.start());
  RoomsClient a("down", 0, "a"), b("down", 0, "b");
  ASSERT_TRUE(a.enter_room(server.url("/")));
  ASSERT_TRUE(b.enter_room(server.url("/")));
  // Connected to the master endpoint without a room, to show that the notice is not limited to
  // players in rooms.
  RoomsClient lobby("down", 0, "c");
  ASSERT_TRUE(lobby.open(server.url("/master")));
  server.proc.signal(SIGTERM);
  // The reason arrives as a message first, then the close with code 1001; both are checked for
  // each client.
  for (RoomsClient* c : {&a, &b, &lobby}) {
    const Envelope* e = c->wait(Body::Disconnected);
    ASSERT_TRUE(e) << c->nick;
    EXPECT_EQ(e->body_as_Disconnected()->reason()->str(), "ServerShutdown");
    ASSERT_TRUE(c->wait_closed());
    EXPECT_EQ(c->close_code, 1001);
  }
  // Exit status 0 within the 5 seconds means that the process ended by itself after the signal and
  // was not killed by it.
  EXPECT_EQ(server.proc.wait(5), 0);
  std::string log = read_file(server.log);
  EXPECT_NE(log.find("event=draining"), std::string::npos);
  EXPECT_NE(log.find("event=stopped connections_left=0"), std::string::npos);
}

// Reads frames until a message of `type` comes; nullptr when the socket ends first.
std::shared_ptr<const std::vector<std::uint8_t>> read_until(RawSocket& s, Body type) {
  beast::flat_buffer buf;
  beast::error_code ec;
  for (int i = 0; i < 100; ++i) {
    s.ws.read(buf, ec);
    if (ec) return nullptr;
    auto d = buf.cdata();
    std::shared_ptr<const std::vector<std::uint8_t>> found;
    decode_frame({static_cast<const std::uint8_t*>(d.data()), d.size()}, 1 << 20,
                 [&](const Envelope& e, std::span<const std::uint8_t> raw) {
                   if (!found && e.body_type() == type) found = std::make_shared<std::vector<std::uint8_t>>(raw.begin(), raw.end());
                 });
    buf.consume(buf.size());
    if (found) return found;
  }
  return nullptr;
}

// At the process's limit of open files the server neither spins nor floods its log: players
// past its budget hear 503, probes are still answered, and once the sockets go it serves again.
TEST(RoomsConnections, AtTheFileLimitProbesAreAnsweredAndTheLogStaysQuiet) {
  RoomsServer server;
  server.nofile = 96;
  ASSERT_TRUE(server.start(R"({"max_connections_per_address": 1000, "handshake_timeout": 30})"));
  asio::io_context io;
  std::vector<std::unique_ptr<asio::ip::tcp::socket>> bare;
  for (int i = 0; i < 150; ++i) {
    bare.push_back(std::make_unique<asio::ip::tcp::socket>(io));
    bare.back()->connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(server.port)});
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  for (const char* probe : {"/livez", "/readyz", "/metrics"})
    EXPECT_EQ(http_get(server.port, probe).substr(0, 3), "200") << probe;
  RawSocket player;
  EXPECT_FALSE(player.open(server.port, "/master"));
  std::string log = read_file(server.log);
  std::size_t lines = 0;
  for (std::size_t at = 0; (at = log.find("event=", at)) != std::string::npos; ++at) ++lines;
  EXPECT_LT(lines, 40u) << log.substr(0, 2000);
  EXPECT_NE(log.find("event=socket_limit"), std::string::npos);
  bare.clear();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  RoomsClient c("fd", 0, "after");
  EXPECT_TRUE(c.enter_room(server.url("/")));
}

// A player's properties are bounded in bytes: past the bound the change is refused whole.
// Within a larger bound, a newcomer to a room whose members carry a lot still gets every
// message within what the game reads (64 KB): the properties that do not fit its snapshot
// follow as changes.
TEST(RoomsProperties, AreBoundedAndANewcomersSnapshotIsSplit) {
  auto set = [](RoomsClient& c, const std::vector<std::pair<std::string, std::string>>& kv) {
    std::vector<Offset<Property>> props;
    for (const auto& [k, v] : kv) {
      auto key = c.fbb.CreateString(k);
      auto val = make_text(c.fbb, v);
      props.push_back(CreateProperty(c.fbb, key, val));
    }
    auto pv = c.fbb.CreateVector(props);
    c.send(CreateSetProperties(c.fbb, 0, pv));
  };
  {
    RoomsServer server;
    ASSERT_TRUE(server.start());
    RoomsClient a("props", 0, "a"), b("props", 0, "b");
    ASSERT_TRUE(a.enter_room(server.url("/")));
    ASSERT_TRUE(b.enter_room(server.url("/")));
    set(a, {{"score", "10"}});
    ASSERT_TRUE(b.wait(Body::PropertiesChanged));
    set(a, {{"k1", std::string(600, 'x')}, {"k2", std::string(600, 'y')}});
    const Envelope* e = a.wait(Body::Error);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->body_as_Error()->code(), ErrorCode::BadMessage);
    EXPECT_EQ(b.count_after(Body::PropertiesChanged, 0.2), 0u);
  }
  RoomsServer server;
  ASSERT_TRUE(server.start(R"({"rules": {"max_property_bytes": 16384}, "max_connections_per_address": 256})"));
  std::vector<std::unique_ptr<RoomsClient>> members;
  for (int i = 0; i < 5; ++i) {
    members.push_back(std::make_unique<RoomsClient>("props", 0, "m" + std::to_string(i)));
    ASSERT_TRUE(members.back()->enter_room(server.url("/")));
    for (int k = 0; k < 4; ++k) set(*members.back(), {{"k" + std::to_string(k), std::string(3900, char('a' + k))}});
    for (int k = 0; k < 4; ++k) ASSERT_TRUE(members.back()->wait(Body::PropertiesChanged));
  }
  RoomsClient newcomer("props", 0, "late");
  auto seat = newcomer.enter_room(server.url("/"));
  ASSERT_TRUE(seat);
  ASSERT_LE(seat->joined->size(), 64u * 1024);
  std::map<int, std::size_t> props;  // per member, how many properties the newcomer knows
  const auto* j = open(seat->joined).body_as_Joined();
  ASSERT_TRUE(j->players());
  EXPECT_EQ(j->players()->size(), 6u);
  for (const auto* p : *j->players()) props[p->actor()] += p->props() ? p->props()->size() : 0;
  auto complete = [&] {
    std::size_t full = 0;
    for (const auto& [actor, n] : props) full += n == 4;
    return full == 5;
  };
  while (!complete()) {
    const Envelope* e = newcomer.wait(Body::PropertiesChanged);
    ASSERT_TRUE(e) << "properties missing";
    EXPECT_LE(newcomer.last()->size(), 64u * 1024);
    const auto* c = e->body_as_PropertiesChanged();
    props[c->actor()] = std::max(props[c->actor()], static_cast<std::size_t>(c->props() ? c->props()->size() : 0));
  }
}

// Seat promises: the server's total is bounded; and an address that keeps asking without ever
// coming loses its seat to one that comes.
TEST(RoomsPromises, ARenewerLosesItsSeatFirstAndTheTotalIsBounded) {
  RoomsServer server;
  // Four in all: the hoarder's last promise still counts there (bumped from its seat, its ticket
  // is only as good as a free seat when it comes), so three more addresses may ask.
  ASSERT_TRUE(server.start(R"({"trusted_proxies": ["127.0.0.1"], "max_promised_seats": 4})"));
  flatbuffers::FlatBufferBuilder fbb;
  auto hello = [&](RawSocket& s) {
    auto v = fbb.CreateString("seats");
    s.send(seal(fbb, CreateHello(fbb, v, 0, 0)));
    ASSERT_TRUE(read_until(s, Body::Welcome));
  };
  auto ask = [&](RawSocket& s) -> std::string {
    s.send(seal(fbb, CreateJoinRandom(fbb)));
    beast::flat_buffer buf;
    for (int i = 0; i < 20; ++i) {
      beast::error_code ec;
      s.ws.read(buf, ec);
      if (ec) return "closed";
      auto d = buf.cdata();
      std::string got;
      decode_frame({static_cast<const std::uint8_t*>(d.data()), d.size()}, 1 << 20, [&](const Envelope& e, std::span<const std::uint8_t>) {
        if (auto* a = e.body_as_RoomAssigned()) got = "assigned " + a->ticket()->str();
        if (auto* f = e.body_as_JoinRandomFailed()) got = f->reason()->str();
      });
      buf.consume(buf.size());
      if (!got.empty()) return got;
    }
    return "no answer";
  };
  // A room of two: its creator inside, one seat free.
  RawSocket creator;
  ASSERT_TRUE(creator.open(server.port, "/master", 0, "192.0.2.1"));
  hello(creator);
  auto opts = CreateRoomOptions(fbb, 2, true, true, 0, 0, true);
  creator.send(seal(fbb, CreateCreateRoom(fbb, 0, opts)));
  auto assigned = read_until(creator, Body::RoomAssigned);
  ASSERT_TRUE(assigned);
  const auto* ra = open(assigned).body_as_RoomAssigned();
  std::string room = ra->room()->str();
  RoomsClient host("seats", 0, "host");
  ASSERT_TRUE(host.open(ra->game_url()->str()));
  auto rn = host.fbb.CreateString(room);
  auto tk = host.fbb.CreateString(ra->ticket()->str());
  host.send(CreateJoinRoom(host.fbb, rn, tk, 0));
  ASSERT_TRUE(host.wait(Body::Joined));
  // The hoarder asks, and asks again, and again, never going to the game server.
  RawSocket hoarder;
  ASSERT_TRUE(hoarder.open(server.port, "/master", 0, "203.0.113.9"));
  hello(hoarder);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ask(hoarder).substr(0, 8), "assigned") << i;
  // An honest player gets the seat all the same, and takes it.
  RawSocket honest;
  ASSERT_TRUE(honest.open(server.port, "/master", 0, "198.51.100.4"));
  hello(honest);
  std::string got = ask(honest);
  ASSERT_EQ(got.substr(0, 9), "assigned ");
  RoomsClient player("seats", 0, "honest");
  ASSERT_TRUE(player.open(ra->game_url()->str()));
  rn = player.fbb.CreateString(room);
  tk = player.fbb.CreateString(got.substr(9));
  player.send(CreateJoinRoom(player.fbb, rn, tk, 0));
  ASSERT_TRUE(player.wait(Body::Joined));
  // The total: with the hoarder's, four promises are held; the fourth asker is refused.
  std::vector<std::unique_ptr<RawSocket>> askers;
  for (int i = 0; i < 4; ++i) {
    askers.push_back(std::make_unique<RawSocket>());
    ASSERT_TRUE(askers.back()->open(server.port, "/master", 0, "198.51.100." + std::to_string(20 + i)));
    hello(*askers.back());
    auto o = CreateRoomOptions(fbb, 4, true, true, 0, 0, true);
    askers.back()->send(seal(fbb, CreateCreateRoom(fbb, 0, o)));
    auto answer = read_until(*askers.back(), i < 3 ? Body::RoomAssigned : Body::CreateRoomFailed);
    ASSERT_TRUE(answer) << i;
    if (i == 3) {
      EXPECT_EQ(open(answer).body_as_CreateRoomFailed()->reason()->str(), "TooManySeatsPromised");
    }
  }
}

}  // namespace
}  // namespace ringbound::test
