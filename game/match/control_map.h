// The match scene's setup: holds back incoming network messages for the scene's first second,
// lays out 100 boxes and keeps the stock topped up towards 200 (one box every 0.3 s), and on the
// master client adds a bot every 2 s while avatars and bots together number fewer than the cap.
// Boxes are local to each device, at each device's own random places; bots are room objects.
#pragma once

#include "platform/core/world.h"
#include "platform/net/network.h"

namespace rb {

class Control_Map : public Component {
 public:
  int32_t maxAI_Online = 6;   // avatar cap up to which bots are added online
  int32_t maxAI_Offline = 8;  // the same cap offline
  int32_t MaxAI = 0;          // the cap of this match

  static void declare(Declare<Control_Map>& d) {
    d.field("maxAI_Online", &Control_Map::maxAI_Online)
        .field("maxAI_Offline", &Control_Map::maxAI_Offline)
        .field("MaxAI", &Control_Map::MaxAI)
        .method("newGame", &Control_Map::newGame)
        .method("setsendSata", &Control_Map::setsendSata)
        .rpc("C_box", &Control_Map::C_box);
  }

  void start() override;

  void newGame();
  void setsendSata();
  Co CreBox();
  Co CrePlayer();
  // Remote call: one local box at the position given as [x, y, z].
  void C_box(const Json& args);

  static constexpr int kFirstBoxes = 100;
  static constexpr int kBoxStock = 200;
  static constexpr float kBoxPeriod = 0.3f;
  static constexpr float kBotPeriod = 2;
  static constexpr float kHoldMessages = 1;

 private:
  void create_box(Vec3 at);
  void create_random_box();
};

}  // namespace rb
