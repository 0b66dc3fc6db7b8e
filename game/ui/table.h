// The scoreboard: every 3 seconds, all players of the room and all bots ranked by score, best
// first, in the rows top to bottom. Players' names carry a leading space, bots' names do not;
// equal scores keep players before bots. Outside a room the first row shows the connection state.
#pragma once

#include <string>
#include <vector>

#include "platform/core/world.h"

namespace rb {

struct Table_score {
  std::string info_player;  // the shown name
  int32_t score = 0;
};

class Table : public Component {
 public:
  std::vector<Ref<GameObject>> info_player_obj;  // rows, top first; each carries a text label
  int32_t top = 5;                               // the most rows filled

  static constexpr float kPeriod = 3;  // seconds

  static void declare(Declare<Table>& d) {
    d.field("info_player_obj", &Table::info_player_obj).field("top", &Table::top);
  }

  void start() override { start_coroutine(Load_Score()); }
  Co Load_Score();
  // One pass: the ranking (or the connection state) written into the rows.
  void refresh();
  // The entries of one pass, ranked.
  std::vector<Table_score> ranking() const;
};

}  // namespace rb
