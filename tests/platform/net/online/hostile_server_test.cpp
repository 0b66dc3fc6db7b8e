// A room service that is itself the stranger: a scripted server behind the transport interface
// (no sockets) walks the client into a room the honest way, then sends what no honest server
// would. The client leaves a server that never answers its Hello, bounds what one frame reads
// and what waits while the game holds its messages, and checks every message before use.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <deque>
#include <limits>
#include <memory>
#include <thread>

#include "platform/net/network.h"
#include "platform/net/online/online_session.h"
#include "protocol/codec.h"

using namespace rb;
using namespace rb::net;
namespace w = ringbound::wire;
using ringbound::net::Transport;
using ringbound::net::TransportEvent;
using ringbound::net::TransportState;

namespace {

// One connection to the scripted server.
class ScriptedTransport;
struct ScriptedServer {
  bool silent = false;            // takes the connection and never answers Hello
  ScriptedTransport* current = nullptr;
  std::size_t frames_waiting() const;
  void push(const std::vector<w::Buffer>& messages);
};

class ScriptedTransport final : public Transport {
 public:
  explicit ScriptedTransport(ScriptedServer& s) : server_(s) {}
  ~ScriptedTransport() override {
    if (server_.current == this) server_.current = nullptr;
  }
  void connect(const std::string& url) override {
    url_ = url;
    state_ = TransportState::Open;
    server_.current = this;
    events_.push_back({TransportEvent::Kind::Opened, {}, 0, {}});
  }
  void send(std::vector<std::uint8_t> frame) override {
    if (state_ != TransportState::Open) return;
    w::decode_frame(frame, 1 << 20, [&](const w::Envelope& env, std::span<const std::uint8_t>) { answer(env); });
  }
  void close(int code, const std::string& reason) override {
    if (state_ == TransportState::Closed) return;
    state_ = TransportState::Closed;
    events_.push_back({TransportEvent::Kind::Closed, {}, code, reason});
  }
  std::size_t poll(const std::function<void(TransportEvent&)>& on_event, std::size_t max_bytes) override {
    return take_within_budget(events_, max_bytes, on_event);
  }
  TransportState state() const override { return state_; }
  void push(const std::vector<w::Buffer>& messages) {
    TransportEvent e;
    e.kind = TransportEvent::Kind::Message;
    e.data = w::join(messages);
    events_.push_back(std::move(e));
  }
  std::size_t waiting() const { return events_.size(); }

 private:
  void reply(flatbuffers::FlatBufferBuilder& fbb, w::Buffer b) {
    (void)fbb;
    push({std::move(b)});
  }
  void answer(const w::Envelope& env) {
    if (server_.silent) return;
    flatbuffers::FlatBufferBuilder fbb;
    switch (env.body_type()) {
      case w::Body::Hello: reply(fbb, w::seal(fbb, w::CreateWelcome(fbb, fbb.CreateString("scripted"), 0))); break;
      case w::Body::GetRegions: {
        std::vector<flatbuffers::Offset<w::RegionInfo>> r{
            w::CreateRegionInfo(fbb, 0, fbb.CreateString("eu"), fbb.CreateString("ws://scripted/master"))};
        reply(fbb, w::seal(fbb, w::CreateRegions(fbb, fbb.CreateVector(r))));
        break;
      }
      case w::Body::JoinLobby: reply(fbb, w::seal(fbb, w::CreateLobbyJoined(fbb, 1, 1))); break;
      case w::Body::JoinRandom:
      case w::Body::CreateRoom:
        reply(fbb, w::seal(fbb, w::CreateRoomAssigned(fbb, fbb.CreateString("ws://scripted/game"), fbb.CreateString("r1"),
                                                      fbb.CreateString("ticket"), true, 0)));
        break;
      case w::Body::JoinRoom: {
        std::vector<flatbuffers::Offset<w::PlayerInfo>> players{
            w::CreatePlayerInfo(fbb, 1, fbb.CreateString("host"), 0), w::CreatePlayerInfo(fbb, 2, fbb.CreateString("me"), 0)};
        reply(fbb, w::seal(fbb, w::CreateJoined(fbb, fbb.CreateString("r1"), 2, 1, fbb.CreateVector(players), 0, 0, 0)));
        break;
      }
      default: break;
    }
  }
  ScriptedServer& server_;
  std::string url_;
  TransportState state_ = TransportState::Idle;
  std::deque<TransportEvent> events_;
};

std::size_t ScriptedServer::frames_waiting() const { return current ? current->waiting() : 0; }
void ScriptedServer::push(const std::vector<w::Buffer>& messages) {
  if (current) current->push(messages);
}

class Ears : public Component, public NetCallbacks {
 public:
  static void declare(Declare<Ears>&) {}
  std::vector<std::string> heard;
  void on_joined_lobby() override { heard.push_back("lobby"); }
  void on_joined_room() override { heard.push_back("joined"); }
  void on_failed_to_connect(DisconnectCause c) override { heard.push_back(std::string("failed ") + cause_name(c)); }
  void on_disconnected(DisconnectCause c) override { heard.push_back(std::string("disconnected ") + cause_name(c)); }
  bool has(const std::string& s) const { return std::find(heard.begin(), heard.end(), s) != heard.end(); }
};

struct Hostile : ::testing::Test {
  ScriptedServer server;
  std::unique_ptr<World> world;
  Network* net = nullptr;
  Ears* ears = nullptr;

  void start(OnlineOptions o = {}) {
    WorldOptions wo;
    wo.content = std::make_shared<Content>(TEST_CONTENT_DIR);
    world = std::make_unique<World>(wo);
    net = &Network::of(*world);
    o.name_server = "ws://scripted";
    o.make_transport = [this] { return std::make_unique<ScriptedTransport>(server); };
    net->attach_session(make_online_session(*net, o));
    ears = world->create_object("Ears")->add_component<Ears>();
  }
  template <class F>
  bool until(F done, double seconds = 3) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
      world->step(1 / 30.f);
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
  }
  void enter_room() {
    net->connect(0, "1.0");
    ASSERT_TRUE(until([&] { return ears->has("lobby"); })) << net->state_name();
    net->join_random_room();
    ASSERT_TRUE(until([&] { return ears->has("joined"); })) << net->state_name();
  }
  int warnings_with(const std::string& text) const {
    int n = 0;
    for (const auto& l : world->log().lines()) n += l.level == LogLevel::warning && l.text.find(text) != std::string::npos;
    return n;
  }
  static w::Buffer state(flatbuffers::FlatBufferBuilder& fbb, int view, float x, float y) {
    w::Vec3 p(x, y, 0);
    return w::seal(fbb, w::CreateObjectState(fbb, view, &p, 0, 0, 1));
  }
};

}  // namespace

namespace rb {
RB_COMPONENT(Ears)
}  // namespace rb

TEST_F(Hostile, AServerThatNeverAnswersHelloIsLeftAsAFailedConnection) {
  server.silent = true;
  OnlineOptions o;
  o.welcome_timeout = 0.3;
  start(o);
  net->connect(0, "1.0");
  ASSERT_TRUE(until([&] { return ears->has("disconnected ServerTimeout"); })) << net->state_name();
  EXPECT_TRUE(ears->has("failed ServerTimeout")) << "the failed-connection flow, with its cause";
  EXPECT_STREQ(net->state_name(), "Disconnected");
  EXPECT_EQ(warnings_with("no answer to Hello"), 1);
  // A later attempt starts afresh.
  server.silent = false;
  EXPECT_TRUE(net->connect(0, "1.0"));
  EXPECT_TRUE(until([&] { return ears->has("lobby"); }));
}

TEST_F(Hostile, OneFrameReadsAtMostItsBudgetTheRestWaits) {
  OnlineOptions o;
  o.frame_budget = 64 * 1024;
  start(o);
  ASSERT_NO_FATAL_FAILURE(enter_room());
  flatbuffers::FlatBufferBuilder fbb;
  // 40 frames of 200 states each (about 8 KB a frame): 320 KB in all.
  for (int f = 0; f < 40; ++f) {
    std::vector<w::Buffer> batch;
    for (int i = 0; i < 200; ++i) batch.push_back(state(fbb, 1001, 1, 2));
    server.push(batch);
  }
  world->step(1 / 30.f);
  const std::size_t left = server.frames_waiting();
  EXPECT_GT(left, 20u) << "one frame took about 64 KiB, not all 320 KB";
  EXPECT_LT(left, 40u);
  ASSERT_TRUE(until([&] { return server.frames_waiting() == 0; }));
  EXPECT_TRUE(net->in_room()) << "an honest burst is read over a few frames, not cut";
}

TEST_F(Hostile, AServerFloodingWhileTheGameHoldsItsMessagesIsLeft) {
  OnlineOptions o;
  o.max_held_messages = 5000;
  start(o);
  ASSERT_NO_FATAL_FAILURE(enter_room());
  net->set_message_queue_running(false);  // as the match setup does for its first second
  flatbuffers::FlatBufferBuilder fbb;
  for (int f = 0; f < 100; ++f) {
    std::vector<w::Buffer> batch;
    for (int i = 0; i < 100; ++i) batch.push_back(state(fbb, 1001, 1, 2));
    server.push(batch);
  }
  until([&] { return server.frames_waiting() == 0 || !net->in_room(); }, 2);
  EXPECT_EQ(warnings_with("more than the game holds"), 1);
  EXPECT_EQ(server.current, nullptr) << "the connection was dropped";
  net->set_message_queue_running(true);
  ASSERT_TRUE(until([&] { return ears->has("disconnected Exception"); }));
  EXPECT_FALSE(net->in_room());
  EXPECT_STREQ(net->state_name(), "Disconnected");
}

// Forged messages, each one of a kind: verified FlatBuffers, values no honest server sends. Each is
// dropped with one warning, and the device plays on in its room.
TEST_F(Hostile, ForgedMessagesAreDroppedOneByOne) {
  start();
  ASSERT_NO_FATAL_FAILURE(enter_room());
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  flatbuffers::FlatBufferBuilder fbb;
  auto object = [&](int view, const char* prefab, w::Vec3 at, w::Quat rot, std::vector<flatbuffers::Offset<w::Value>> data) {
    auto p = fbb.CreateString(prefab);
    auto d = fbb.CreateVector(data);
    return w::CreateObjectInfo(fbb, view, p, 1, 1, 0, &at, &rot, d, 0);
  };
  const w::Quat id(0, 0, 0, 1);
  struct Row {
    const char* what;
    std::function<w::Buffer()> make;
  };
  std::vector<Row> rows = {
      {"a copy placed at NaN", [&] { return w::seal(fbb, w::CreateInstantiated(fbb, object(1001, "Avatar", w::Vec3(nan, 0, 0), id, {}), 0)); }},
      {"a copy placed at infinity", [&] { return w::seal(fbb, w::CreateInstantiated(fbb, object(1002, "Avatar", w::Vec3(0, inf, 0), id, {}), 0)); }},
      {"a copy beyond any arena", [&] { return w::seal(fbb, w::CreateInstantiated(fbb, object(1003, "Avatar", w::Vec3(3e7f, 0, 0), id, {}), 0)); }},
      {"a rotation of zeros", [&] { return w::seal(fbb, w::CreateInstantiated(fbb, object(1004, "Avatar", w::Vec3(0, 0, 0), w::Quat(0, 0, 0, 0), {}), 0)); }},
      {"a copy with view id 0", [&] { return w::seal(fbb, w::CreateInstantiated(fbb, object(0, "Avatar", w::Vec3(0, 0, 0), id, {}), 0)); }},
      {"a copy with a negative view id", [&] { return w::seal(fbb, w::CreateInstantiated(fbb, object(-5, "Avatar", w::Vec3(0, 0, 0), id, {}), 0)); }},
      {"NaN in instantiation data", [&] { return w::seal(fbb, w::CreateInstantiated(fbb, object(1005, "Avatar", w::Vec3(0, 0, 0), id, {w::make_float(fbb, nan)}), 0)); }},
      {"a value of an unknown kind", [&] {
         auto o = object(1006, "Avatar", w::Vec3(0, 0, 0), id, {w::make_value(fbb, w::Scalar{static_cast<w::ValueKind>(77)})});
         return w::seal(fbb, w::CreateInstantiated(fbb, o, 0));
       }},
      {"a state at NaN", [&] { return state(fbb, 2001, nan, 0); }},
      {"a stream value of infinity", [&] {
         std::vector<flatbuffers::Offset<w::Value>> st{w::make_float(fbb, inf)};
         auto sv = fbb.CreateVector(st);
         return w::seal(fbb, w::CreateObjectState(fbb, 2001, 0, 0, sv, 1));
       }},
      {"a remote call with a position at NaN", [&] {
         std::vector<flatbuffers::Offset<w::Value>> a{w::make_vec3(fbb, nan, 0, 0)};
         auto av = fbb.CreateVector(a);
         auto m = fbb.CreateString("AddScore");
         return w::seal(fbb, w::CreateRpc(fbb, 2001, m, w::RpcTarget::One, 2, av, 1));
       }},
      {"a remote call with 200 arguments", [&] {
         std::vector<flatbuffers::Offset<w::Value>> a;
         for (int i = 0; i < 200; ++i) a.push_back(w::make_int(fbb, i));
         auto av = fbb.CreateVector(a);
         auto m = fbb.CreateString("AddScore");
         return w::seal(fbb, w::CreateRpc(fbb, 2001, m, w::RpcTarget::One, 2, av, 1));
       }},
      {"a player with id 0", [&] { return w::seal(fbb, w::CreatePlayerJoined(fbb, w::CreatePlayerInfo(fbb, 0, fbb.CreateString("x"), 0))); }},
      {"a player joining without a record", [&] { return w::seal(fbb, w::CreatePlayerJoined(fbb, 0)); }},
      {"a nick name of 10 KB", [&] { return w::seal(fbb, w::CreatePlayerJoined(fbb, w::CreatePlayerInfo(fbb, 3, fbb.CreateString(std::string(10000, 'n')), 0))); }},
      {"a score property of NaN", [&] {
         std::vector<flatbuffers::Offset<w::Property>> props{w::CreateProperty(fbb, fbb.CreateString("score"), w::make_float(fbb, nan))};
         auto pv = fbb.CreateVector(props);
         return w::seal(fbb, w::CreatePropertiesChanged(fbb, 1, 0, pv));
       }},
      {"an object announced without its record", [&] { return w::seal(fbb, w::CreateInstantiated(fbb, 0, 0)); }},
  };
  const std::size_t objects_before = world->objects().size();
  int expected = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    server.push({r.make()});
    world->step(1 / 30.f);
    ++expected;
    EXPECT_EQ(warnings_with("rooms: dropped a message from the server"), expected);
  }
  world->run(1, 1 / 30.f);
  EXPECT_EQ(world->objects().size(), objects_before) << "no copy was built";
  EXPECT_TRUE(net->in_room());
  EXPECT_EQ(net->players().size(), 2u);
  EXPECT_EQ(net->player(1)->score(), 0);
}
