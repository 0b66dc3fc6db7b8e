#include "game/net/connect_and_join_random.h"

#include "game/account/account_link.h"
#include "game/account/gold_economy.h"
#include "game/ads/ads_settings.h"
#include "game/audio/game_sound.h"
#include "game/ui/ui_hero.h"
#include "platform/ads/advertisement.h"
#include "platform/app/runner/device.h"

namespace rb {

void ConnectAndJoinRandom::start() {
  World& w = world();
  w.set_singleton(this);
  ads_settings::initialise_ads(w);
  net::Network& n = net::Network::get();
  n.set_background_timeout(5.0f);
  // Offline, the local room is created and joined inside this call: the avatar exists before
  // the first frame is over.
  if (n.offline_mode()) n.create_room("room");
  else n.join_random_room();
}

void ConnectAndJoinRandom::on_join_random_failed(int, const std::string&) {
  net::RoomOptions o;
  o.max_players = 8;
  net::Network::get().create_room("", o);
}

// The room service would not make the room (its limit on rooms, or on seats promised to one
// address): back to the lobby, still connected, rather than an arena with no room.
void ConnectAndJoinRandom::on_create_room_failed(int, const std::string& message) {
  world().log().warning("No room could be made for the match (" + message + "); back to the lobby");
  goto_RmExit();
}

void ConnectAndJoinRandom::on_failed_to_connect(net::DisconnectCause cause) {
  world().log().error(std::string("Cause: ") + net::cause_name(cause));
}

void ConnectAndJoinRandom::on_joined_room() {
  World& w = world();
  // Both draws are made in test mode too, so a seed plays the same either way.
  int x = w.random().range(-200, 200);
  int y = w.random().range(-200, 200);
  Vec3 at = w.store().get_int("test") == 1 ? Vec3(0, 0, 0) : Vec3(float(x), float(y), 0);
  net::Network::get().instantiate("Player", at, Quat(1, 0, 0, 0), 0);
}

std::string ConnectAndJoinRandom::score_label() {
  if (UI_Hero* bar = UI_Hero::In())
    if (bar->txt_score) return bar->txt_score->text;
  return "0";
}

void ConnectAndJoinRandom::Btn_Exit() {
  World& w = world();
  net::Network& n = net::Network::get();
  // Once the room is left the match is over: a second press in the 2 seconds before the lobby
  // would pay the same score again.
  if (!n.in_room()) return;
  play_ui_sound("exit");
  gold::exit_conversion(w.store(), score_label(), w.log());
  saveHttps();
  if (n.offline_mode()) n.destroy_all();
  n.leave_room(true);
}

void ConnectAndJoinRandom::saveHttps() { AccountLink::of(world()).push_gold(world().store().get_int("gold")); }

void ConnectAndJoinRandom::on_left_room() {
  if (!is_invoking("goto_RmExit")) invoke("goto_RmExit", 2.0f);
  AdsShow();
  world().log().info("OnLeftRoom");
}

void ConnectAndJoinRandom::goto_RmExit() { net::Network::get().load_level("room_name"); }

void ConnectAndJoinRandom::AdsShow() { ads::Advertisement::get().show("video"); }

void ConnectAndJoinRandom::exitgmae() { net::Network::get().disconnect(); }

void ConnectAndJoinRandom::on_disconnected(net::DisconnectCause) {
  world().load_scene(Device::of(world()).internet_reachable() ? "room_name" : "room_start");
}

void ConnectAndJoinRandom::on_application_pause(bool) {
  net::Network& n = net::Network::get();
  if (!n.other_players().empty())
    if (const net::Player* me = n.local_player())
      if (const net::Player* next = n.next_player(*me)) n.set_master_client(next->id);
  world().log().info("Pause");
}

RB_COMPONENT(ConnectAndJoinRandom)

}  // namespace rb
