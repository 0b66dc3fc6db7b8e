/*
 * Sets up the match in one pass: start pauses the message queue, picks the avatar cap, starts two
 * endless coroutines and places the first boxes. newGame also schedules the call that lets
 * messages flow again. The coroutines then keep boxes and bots topped up, each by at most one per
 * round.
 */
#include "game/match/control_map.h"

#include "game/match/scr_box.h"

namespace rb {

void Control_Map::start() {
  net::Network& net = net::Network::of(world());
  net.set_message_queue_running(false);
  MaxAI = net.offline_mode() ? maxAI_Offline : maxAI_Online;
  start_coroutine(CreBox());
  start_coroutine(CrePlayer());
  newGame();
}

void Control_Map::create_box(Vec3 at) { world().instantiate(ScrBox::kResourcePath, at, Quat(1, 0, 0, 0)); }

void Control_Map::create_random_box() {
  Random& r = world().random();
  const int x = r.range(-200, 200);
  const int y = r.range(-200, 200);
  create_box(Vec3(float(x), float(y), 0));
}

void Control_Map::newGame() {
  for (int i = 0; i < kFirstBoxes; ++i) create_random_box();
  invoke("setsendSata", kHoldMessages);
}

void Control_Map::setsendSata() { net::Network::of(world()).set_message_queue_running(true); }

Co Control_Map::CreBox() {
  for (;;) {
    // Going from 100 boxes to 200 takes about 100 rounds of 0.3 s, or 30 s, if none are collected.
    if (world().find_all_with_tag(ScrBox::kTag).size() < size_t(kBoxStock)) create_random_box();
    co_await wait_seconds(kBoxPeriod);
  }
}

Co Control_Map::CrePlayer() {
  for (;;) {
    World& w = world();
    net::Network& net = net::Network::of(w);
    // Tested afresh each round, so a device that becomes master later takes over adding bots.
    if (net.in_room() && net.is_master_client() && int(w.find_all_with_tag("Player").size()) < MaxAI) {
      Random& r = w.random();
      const int x = r.range(-180, 180);
      const int y = r.range(-180, 180);
      const std::string name = "gust" + std::to_string(r.range(100, 1000));
      // The random name is drawn once here and travels as instantiation data, so copies need not
      // draw their own.
      net.instantiate_room_object("AI001", Vec3(float(x), float(y), 0), Quat(1, 0, 0, 0), 0,
                                  net::Values::array({name}));
    }
    co_await wait_seconds(kBotPeriod);
  }
}

void Control_Map::C_box(const Json& args) {
  // [[x, y, z]] as sent; a bare [x, y, z] is taken too. Anything else is ignored with a line.
  const Json* v = &args;
  // [[5, 6, 0]] is unwrapped to [5, 6, 0]; a bare [5, 6, 0] has three elements and stays as it is.
  if (args.is_array() && args.size() == 1 && args[0].is_array()) v = &args[0];
  if (!v->is_array() || v->size() != 3 || !(*v)[0].is_number() || !(*v)[1].is_number() || !(*v)[2].is_number()) {
    world().log().warning("C_box: expected one [x, y, z] position");
    return;
  }
  create_box(Vec3((*v)[0].get<float>(), (*v)[1].get<float>(), (*v)[2].get<float>()));
}

RB_COMPONENT(Control_Map)

}  // namespace rb
