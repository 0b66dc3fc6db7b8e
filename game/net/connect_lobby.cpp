#include "game/net/connect_lobby.h"

#include "game/account/gold_economy.h"
#include "game/ads/ads_settings.h"
#include "game/audio/game_sound.h"
#include "game/data/scr_game_data.h"
#include "platform/ads/page_bridge.h"
#include "platform/app/runner/device.h"

namespace rb {

namespace {

void set_active(const Ref<GameObject>& o, bool on) {
  if (GameObject* g = o.get()) g->set_active(on);
}

}  // namespace

const char* Connect_Lobby::region_name(int index) {
  static const char* names[] = {"eu", "us", "asie", "jp", "russia"};
  return index >= 0 && index < 5 ? names[index] : "canada";
}

int Connect_Lobby::region_index(std::string_view name) {
  for (int i = 0; i < 5; ++i)
    if (name == region_name(i)) return i;
  return 5;  // any other name selects Canada
}

std::string Connect_Lobby::new_guest_name() {
  return "gust" + std::to_string(rb::world().random().range(100, 1000));
}

void Connect_Lobby::start() {
  World& w = world();
  net::Network& n = net::Network::get();
  SettingsStore& store = w.store();
  w.set_singleton(this);
  ads_settings::initialise_ads(w);
  store.set_int("test", 0);  // test mode lasts until the lobby is entered again

  if (n.offline_mode()) {
    set_active(panel_connecting, false);
    set_active(obj_server0, false);
    set_active(obj_server1, false);
  } else {
    set_active(panel_connecting, true);
  }
  if (n.connected()) set_active(panel_connecting, false);
  // The test match gives every hero and endless box points: a developer's tool, not a player's.
  set_active(btnTest, Device::of(w).developer());
  n.set_automatically_sync_scene(true);
  n.set_background_timeout(200.0f);

  if (!store.has_key("server")) store.set_string("server", "eu");
  str_server = store.get_string("server");
  if (Dropdown* dd = dropboxSV.get()) {
    // The caption is the region name itself; the selected index is the saved region's, so that
    // every other region is a change the dropdown reports.
    dd->value = region_index(str_server);
    dd->caption_text = str_server;
    Ref<Connect_Lobby> self(this);
    dd->on_value_changed.push_back([self](Dropdown& d) {
      if (Connect_Lobby* lobby = self.get()) lobby->setServer(d);
    });
  }
  if (!store.has_key("name")) store.set_string("name", new_guest_name());
  if (InputField* f = inputName.get()) f->text = store.get_string("name");

  gold::first_run_grant(store);
  show_gold();
  laodHero();
  save();
}

void Connect_Lobby::update() {
  net::Network& n = net::Network::get();
  if (!ConnectInUpdate && !n.connected()) {
    ConnectInUpdate = true;
    const Scr_GameData* data = Scr_GameData::In();
    n.connect(net::region_code_for(str_server), data ? data->verNetwork : "");
  } else if (!(ConnectInUpdate && n.connected())) {
    // The connection was open when the lobby came up; the service may enter its lobby later.
    if (panel_connecting && panel_connecting->active_self() && n.in_lobby()) set_active(panel_connecting, false);
  }
  set_status(n.state_name());
}

void Connect_Lobby::set_status(const char* state) {
  if (Text* t = txt_status.get()) t->text = state;
  if (Text* t = text_connecting.get()) t->text = state;
}

void Connect_Lobby::on_joined_lobby() { set_active(panel_connecting, false); }

void Connect_Lobby::setServer(Dropdown& dropdown) {
  static const char* lines[] = {"Re EU", "Re US", "Re ASIE", "Re Jp", "Re russia", "Re canada"};
  int i = dropdown.value;
  SettingsStore& store = world().store();
  store.set_string("server", region_name(i));
  world().log().info(lines[i >= 0 && i < 5 ? i : 5]);
  world().log().info("setServer");
  str_server = store.get_string("server");
  dis_recon = true;
  // Offline, the disconnect is told at once and may replace the scene before it returns (outside
  // a frame the load is immediate).
  Ref<Connect_Lobby> self(this);
  net::Network::get().disconnect();
  if (self) invoke("reLobby", 2.0f);
}

void Connect_Lobby::setServerFromDropdown() {
  if (Dropdown* d = dropboxSV.get()) setServer(*d);
}

void Connect_Lobby::reLobby() { net::Network::get().disconnect(); }

void Connect_Lobby::btnBack() { net::Network::get().disconnect(); }

void Connect_Lobby::on_disconnected(net::DisconnectCause) {
  world().log().info("OnDisconnected");
  if (Device::of(world()).internet_reachable() && dis_recon) world().load_scene("room_name");
  else world().load_scene("room_start");
}

void Connect_Lobby::Btn_Play() {
  SettingsStore& store = world().store();
  // Only Android counts as a native build here; every other build takes the page's path.
  store.set_int("ads", Device::of(world()).platform() == Platform::android ? 1 : 0);
  if (store.get_int("ads") == 0) {
    ads::PageBridge& page = ads::PageBridge::get();
    if (ads::PageBridge::in_browser()) set_page_ad_playing(true);
    page.eval("adinplayAds()");
    page.call("offVideoAds", "offVideo");
    return;  // the page calls videocompleted when its ad is over
  }
  videocompleted();
}

void Connect_Lobby::videocompleted() {
  set_page_ad_playing(false);
  SettingsStore& store = world().store();
  InputField* f = inputName.get();
  if (f && f->text.empty()) f->text = new_guest_name();
  // Without a name field the saved name stands (a blank one never reaches the service).
  std::string name = f ? f->text : store.get_string("name");
  if (name.empty()) name = new_guest_name();
  store.set_string("name", name);
  net::Network& n = net::Network::get();
  n.set_nick_name(store.get_string("name"));
  n.load_level("room_game");
}

void Connect_Lobby::Test_GameALl() { world().store().set_int("test", 1); }

void Connect_Lobby::TEST_Reward() {
  Ref<Connect_Lobby> self(this);
  World* w = &world();
  ads::Advertisement::get().show("rewardedVideo", ads::ShowOptions{[self, w](ads::ShowResult r) {
    // The video may end after this lobby was replaced (a region change reloads it): the result
    // then goes to the lobby on screen, or, with none, to the saved flag alone.
    if (Connect_Lobby* lobby = self.get()) return lobby->HandleShowResult(r);
    World::Scope scope(*w);
    if (Connect_Lobby* lobby = Connect_Lobby::In()) return lobby->HandleShowResult(r);
    apply_show_result(*w, r, nullptr);
  }});
}

void Connect_Lobby::HandleShowResult(ads::ShowResult result) { apply_show_result(world(), result, this); }

void Connect_Lobby::apply_show_result(World& w, ads::ShowResult result, Connect_Lobby* lobby) {
  switch (result) {
    case ads::ShowResult::Finished:
      w.log().info("Video completed - Offer a reward to the player");
      w.store().set_int("reward", 1);
      play_after_ad(w, "reward");
      if (lobby) set_active(lobby->btnRward, false);
      break;
    case ads::ShowResult::Skipped:
      w.log().warning("Video was skipped - Do NOT reward the player");
      break;
    case ads::ShowResult::Failed:
      w.log().error("Video failed to show");
      break;
  }
}

RB_COMPONENT(Connect_Lobby)

}  // namespace rb
