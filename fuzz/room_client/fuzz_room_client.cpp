// The game client's handling of what a room service sends, end to end: the input is what one
// server sends (frames of size-prefixed envelopes), fed through the transport interface into a
// real device — the real content, the match scene "room_game" loaded, its avatar in a room of a
// scripted server — which steps a frame after each frame of input. Whatever the server sends
// (copies of any template, states, calls, players, properties, errors, scene changes, leaving)
// must give game behaviour or a log line, never a crash, a sanitizer report or an exception.
//
// Input: a sequence of frames, each a 2-byte little-endian length and that many bytes. The
// scripted server walks the device into the room before any of it (name server, master, game
// server), as a real one would. The device is built once and reused for many inputs (a match
// scene costs milliseconds to load); it is built again when an input took it out of its room.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/app/runner/device.h"
#include "platform/net/network.h"
#include "platform/net/online/online_session.h"
#include "platform/render/system/render_components.h"
#include "platform/ui/ui_components.h"
#include "protocol/codec.h"

namespace {

namespace w = ringbound::wire;
using ringbound::net::Transport;
using ringbound::net::TransportEvent;
using ringbound::net::TransportState;

constexpr float kDt = 1.0f / 30;

// The room service as the fuzzer plays it: honest answers on the way into the room, then the
// input's frames.
class ScriptedTransport final : public Transport {
 public:
  explicit ScriptedTransport(ScriptedTransport** current) : current_(current) { *current_ = this; }
  ~ScriptedTransport() override {
    if (*current_ == this) *current_ = nullptr;
  }
  void connect(const std::string&) override {
    state_ = TransportState::Open;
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
  void push(std::vector<std::uint8_t> frame) {
    if (state_ != TransportState::Open) return;
    TransportEvent e;
    e.kind = TransportEvent::Kind::Message;
    e.data = std::move(frame);
    events_.push_back(std::move(e));
  }

 private:
  void reply(const w::Buffer& b) { push(*b); }
  void answer(const w::Envelope& env) {
    flatbuffers::FlatBufferBuilder fbb;
    switch (env.body_type()) {
      case w::Body::Hello: reply(w::seal(fbb, w::CreateWelcome(fbb, fbb.CreateString("fuzz"), 0))); break;
      case w::Body::GetRegions: {
        std::vector<flatbuffers::Offset<w::RegionInfo>> r{
            w::CreateRegionInfo(fbb, 0, fbb.CreateString("eu"), fbb.CreateString("ws://fuzz/master"))};
        reply(w::seal(fbb, w::CreateRegions(fbb, fbb.CreateVector(r))));
        break;
      }
      case w::Body::JoinLobby: reply(w::seal(fbb, w::CreateLobbyJoined(fbb, 1, 1))); break;
      case w::Body::JoinRandom:
      case w::Body::CreateRoom:
        reply(w::seal(fbb, w::CreateRoomAssigned(fbb, fbb.CreateString("ws://fuzz/game"), fbb.CreateString("r1"),
                                                 fbb.CreateString("ticket"), true, 0)));
        break;
      case w::Body::JoinRoom: {
        // Player 1 (the master) is already in the room; the device joins as player 2.
        std::vector<flatbuffers::Offset<w::PlayerInfo>> players{
            w::CreatePlayerInfo(fbb, 1, fbb.CreateString("gust100"), 0),
            w::CreatePlayerInfo(fbb, 2, fbb.CreateString("gust200"), 0)};
        reply(w::seal(fbb, w::CreateJoined(fbb, fbb.CreateString("r1"), 2, 1, fbb.CreateVector(players), 0, 0, 0)));
        break;
      }
      default: break;  // the rest of what the device sends goes nowhere
    }
  }
  ScriptedTransport** current_;
  TransportState state_ = TransportState::Idle;
  std::deque<TransportEvent> events_;
};

struct Match {
  std::unique_ptr<rb::World> world;
  ScriptedTransport* server = nullptr;
  int inputs = 0;

  bool build() {
    server = nullptr;
    world.reset();
    rb::WorldOptions o;
    o.content = rb::Content::default_content();
    o.seed = 7;
    world = std::make_unique<rb::World>(o);
    rb::World::Scope s(*world);
    rb::Device::of(*world).set_platform(rb::Platform::android);
    rb::Device::of(*world).set_internet(true);
    auto& net = rb::net::Network::of(*world);
    rb::net::OnlineOptions opt;
    opt.name_server = "ws://fuzz";
    opt.make_transport = [this] { return std::make_unique<ScriptedTransport>(&server); };
    net.attach_session(rb::net::make_online_session(net, opt));
    world->store().set_string("name", "gust200");
    net.set_nick_name("gust200");
    net.connect(0, "1.0");
    for (int i = 0; i < 20 && !net.in_lobby(); ++i) world->step(kDt);
    if (!world->load_scene("room_game")) return false;
    // The match's first second holds incoming messages; the avatar comes with the room.
    for (int i = 0; i < 45; ++i) world->step(kDt);
    return net.in_room();
  }
  bool playing() {
    if (!world || !server || world->scene_name() != "room_game") return false;
    return rb::net::Network::of(*world).in_room();
  }
};

Match& match() {
  static Match* m = [] {
    rb::register_render_types();
    rb::register_ui_types();
    auto* x = new Match;
    if (!x->build()) {
      std::fprintf(stderr, "fuzz_room_client: the device did not reach its room\n");
      std::abort();
    }
    return x;
  }();
  return *m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Match& m = match();
  // A fresh device when the last input took this one out of its room, and now and then anyway so
  // that what inputs leave behind (copies, boxes, log lines) stays small.
  if (!m.playing() || ++m.inputs % 500 == 0) {
    if (!m.build()) {
      std::fprintf(stderr, "fuzz_room_client: the device did not reach its room again\n");
      std::abort();
    }
  }
  rb::World::Scope s(*m.world);
  std::size_t at = 0;
  int frames = 0;
  while (at + 2 <= size && frames < 64) {
    const std::size_t len = std::size_t(data[at]) | (std::size_t(data[at + 1]) << 8);
    at += 2;
    const std::size_t n = len < size - at ? len : size - at;
    if (m.server) m.server->push(std::vector<std::uint8_t>(data + at, data + at + n));
    at += n;
    ++frames;
    m.world->step(kDt);
  }
  for (int i = 0; i < 3; ++i) m.world->step(kDt);
  // RB_FUZZ_LOG=1: what the device logged, to see what an input reached.
  if (static const bool show = std::getenv("RB_FUZZ_LOG") != nullptr; show) {
    for (const rb::LogLine& l : m.world->log().lines())
      std::fprintf(stderr, "[%s] %s\n", rb::log_level_name(l.level), l.text.c_str());
    m.world->log().clear();
    std::fprintf(stderr, "-- %zu avatars, %zu heroes, %zu boxes in %s\n", m.world->find_all_with_tag("Player").size(),
                 m.world->find_all_with_tag("Hero").size(), m.world->find_all_with_tag("Box").size(),
                 m.world->scene_name().c_str());
  }
  return 0;
}
