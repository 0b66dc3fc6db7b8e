// Fuzz target: a frame as a client would send it, through the wire decoder and on into a live
// room. The decoder must refuse anything that is not a well-formed message without reading
// out of bounds; whatever it accepts goes to a room with two players, whose handlers must
// refuse or apply it without crashing, and the room must stay usable afterwards.
#include "protocol/codec.h"
#include "loop.h"
#include "room.h"

#include <spdlog/spdlog.h>

#include <cstdint>
#include <memory>

namespace {

using namespace ringbound;

struct QuietPeer final : rooms::Peer {
  std::size_t received = 0;
  void write_frame(std::span<const std::vector<std::uint8_t>* const> messages) override {
    for (const auto* b : messages) {
      // What the room sends must itself verify: it is our own encoder's output.
      flatbuffers::Verifier v(b->data(), b->size());
      if (!wire::VerifySizePrefixedEnvelopeBuffer(v)) __builtin_trap();
      ++received;
    }
  }
  void joined_room(std::shared_ptr<rooms::Room>, int) override {}
  void join_refused(const std::string&) override {}
  void left_room() override {}
  void kick(const std::string&) override {}
  std::string describe() const override { return "fuzz"; }
};

// Reads every field of an accepted message, the way the room and the client would.
void touch(const wire::Envelope& env) {
  using wire::Body;
  auto values = [](const flatbuffers::Vector<flatbuffers::Offset<wire::Value>>* v) {
    if (!v) return;
    for (const auto* x : *v) (void)wire::to_scalar(*x);
  };
  switch (env.body_type()) {
    case Body::Instantiate: values(env.body_as_Instantiate()->data()); break;
    case Body::Rpc: values(env.body_as_Rpc()->args()); break;
    case Body::ObjectState: values(env.body_as_ObjectState()->stream()); break;
    case Body::Joined: {
      const auto* j = env.body_as_Joined();
      if (j->objects())
        for (const auto* o : *j->objects()) values(o->data());
      break;
    }
    default: break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = [] {
    spdlog::set_level(spdlog::level::off);  // refusals log a line each; not wanted at a million runs
    return true;
  }();
  (void)quiet;
  // An immediate loop, run here by hand: every room call is queued on it and runs in io.run().
  rooms::Loop loop(0, 0, 1);
  auto& io = loop.io();
  rooms::Metrics metrics;
  rooms::RoomInfo info{"fuzz", "1.0", 0, 8, true, true, true};
  // The game's rules, with no grace period, so a kick gets past that check to the ones after it.
  rooms::RoomHooks hooks;
  hooks.rules.kick_grace = 0;
  auto room = std::make_shared<rooms::Room>(loop, info, hooks, metrics);
  auto a = std::make_shared<QuietPeer>();
  auto b = std::make_shared<QuietPeer>();
  room->post_join(a, "ticket-a", "a");
  room->post_join(b, "ticket-b", "b");
  io.run();
  io.restart();

  // Messages alternate between the master (a) and the other player (b), so both sides of every
  // authority check are reached.
  int n = 0;
  wire::decode_frame({data, size}, wire::kDefaultMaxMessage,
                     [&](const wire::Envelope& env, std::span<const std::uint8_t> raw) {
                       touch(env);
                       room->post_message(n++ % 2 ? b : a,
                                          std::make_shared<const std::vector<std::uint8_t>>(raw.begin(), raw.end()));
                     });
  io.run();
  io.restart();
  // The room still works: both players leave cleanly.
  room->post_leave(b, false);
  room->post_leave(a, true);
  io.run();
  return 0;
}
