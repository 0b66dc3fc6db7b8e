// The lobby "room_name": name, region, gold, the hero shop, the rewarded video and Play.
//
// Online it connects the networking service to the saved region (one request per lobby) and shows
// the service's connection state until the service is inside its lobby; offline it hides the
// connecting panel and the region choice and otherwise works the same. A disconnect ends the
// lobby: after a region change (internet reachable) the lobby reloads and connects anew, in every
// other case the start scene takes over. The shop and the account push are in
// game/net/connect_lobby_shop.cpp.
#pragma once

#include <string>

#include "platform/ads/advertisement.h"
#include "platform/core/world.h"
#include "platform/net/network.h"
#include "platform/ui/ui_components.h"

namespace rb {

class Connect_Lobby : public Component, public net::NetCallbacks {
 public:
  static Connect_Lobby* In() { return ::rb::world().singleton<Connect_Lobby>(); }

  bool ConnectInUpdate = false;    // this lobby asked the service to connect (at most once)
  Ref<GameObject> contac_buyHero;  // the shop entries, in catalogue order
  Ref<GameObject> obj_server0, obj_server1;  // the region choice, hidden offline
  Ref<Text> txt_gold;              // "700G"
  Ref<Text> txt_status;            // the connection state's name
  Ref<GameObject> panel_connecting;
  Ref<Text> text_connecting;
  Ref<Dropdown> dropboxSV;         // region selector
  std::string str_server;          // the current region name
  bool dis_recon = false;          // the coming disconnect reloads the lobby (a region change)
  Ref<InputField> inputName;
  Ref<GameObject> btnRward;        // the rewarded-video button
  Ref<GameObject> btnTest;         // the test match button: developers only

  static void declare(Declare<Connect_Lobby>& d) {
    d.field("contac_buyHero", &Connect_Lobby::contac_buyHero)
        .field("obj_server0", &Connect_Lobby::obj_server0)
        .field("obj_server1", &Connect_Lobby::obj_server1)
        .field("txt_gold", &Connect_Lobby::txt_gold)
        .field("txt_status", &Connect_Lobby::txt_status)
        .field("panel_connecting", &Connect_Lobby::panel_connecting)
        .field("text_connecting", &Connect_Lobby::text_connecting)
        .field("dropboxSV", &Connect_Lobby::dropboxSV)
        .field("str_server", &Connect_Lobby::str_server)
        .field("dis_recon", &Connect_Lobby::dis_recon)
        .field("ConnectInUpdate", &Connect_Lobby::ConnectInUpdate)
        .field("inputName", &Connect_Lobby::inputName)
        .field("btnRward", &Connect_Lobby::btnRward)
        .field("btnTest", &Connect_Lobby::btnTest)
        .method("setServer", &Connect_Lobby::setServerFromDropdown)
        .method("reLobby", &Connect_Lobby::reLobby)
        .method("btnBack", &Connect_Lobby::btnBack)
        .method("Btn_Play", &Connect_Lobby::Btn_Play)
        .method("videocompleted", &Connect_Lobby::videocompleted)
        .method("Test_GameALl", &Connect_Lobby::Test_GameALl)
        .method("TEST_Reward", &Connect_Lobby::TEST_Reward)
        .method("laodHero", &Connect_Lobby::laodHero)
        .method("save", &Connect_Lobby::save);
  }

  void start() override;
  void update() override;

  // Region names by dropdown index; 5 and above is "canada".
  static const char* region_name(int index);
  static int region_index(std::string_view name);  // the dropdown index of a saved region
  void setServer(Dropdown& dropdown);
  void setServerFromDropdown();  // the same, for content bindings
  void reLobby();
  void btnBack();
  void Btn_Play();
  void videocompleted();
  void Test_GameALl();
  void TEST_Reward();
  void HandleShowResult(ads::ShowResult result);
  // A rewarded video's result, for `lobby` (null: no lobby is on screen).
  static void apply_show_result(World& w, ads::ShowResult result, Connect_Lobby* lobby);

  // The shop (game/net/connect_lobby_shop.cpp).
  void laodHero();
  void GeTHero(int idd);
  void BuyHero(int idd);
  void save();
  void show_gold();

  // Networking service events.
  void on_joined_lobby() override;
  void on_disconnected(net::DisconnectCause cause) override;

 private:
  void set_status(const char* state);
  static std::string new_guest_name();
};

}  // namespace rb
