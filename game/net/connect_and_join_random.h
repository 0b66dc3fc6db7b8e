// The match room controller of "room_game": gets the player into a room (a random one online,
// the local room offline), creates the player's avatar once the room is joined, and takes the
// player back out: the exit button converts score to gold and leaves the room (lobby 2 seconds
// after the room is left, with the "video" ad between), a disconnect loads the lobby at once (or
// the start scene without internet).
#pragma once

#include "platform/core/world.h"
#include "platform/net/network.h"

namespace rb {

class ConnectAndJoinRandom : public Component, public net::NetCallbacks {
 public:
  static ConnectAndJoinRandom* In() { return ::rb::world().singleton<ConnectAndJoinRandom>(); }

  static void declare(Declare<ConnectAndJoinRandom>& d) {
    d.method("exitgmae", &ConnectAndJoinRandom::exitgmae)
        .method("goto_RmExit", &ConnectAndJoinRandom::goto_RmExit)
        .method("Btn_Exit", &ConnectAndJoinRandom::Btn_Exit)
        .method("AdsShow", &ConnectAndJoinRandom::AdsShow)
        .method("saveHttps", &ConnectAndJoinRandom::saveHttps);
  }

  void start() override;

  void exitgmae();     // asks the service to disconnect (scheduled after the avatar's death)
  void goto_RmExit();  // the lobby, through the service's scene load
  void Btn_Exit();     // the exit button: gold, account push, leave
  void AdsShow();      // the "video" placement
  void saveHttps();    // gold to the account, when signed in

  // The app went to the background or came back (the handler runs on both): hand the master
  // client role on to the next player, if there is one.
  void on_application_pause(bool paused) override;

  // Networking service events.
  void on_join_random_failed(int code, const std::string& message) override;
  void on_create_room_failed(int code, const std::string& message) override;
  void on_failed_to_connect(net::DisconnectCause cause) override;
  void on_joined_room() override;
  void on_left_room() override;
  void on_disconnected(net::DisconnectCause cause) override;

  // The hero bar's score readout, as text ("0" when the bar is not in the scene).
  static std::string score_label();
};

}  // namespace rb
