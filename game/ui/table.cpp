#include "game/ui/table.h"

#include <algorithm>

#include "game/match/ai_control.h"
#include "platform/net/network.h"
#include "platform/ui/ui_components.h"

namespace rb {

namespace {

void set_row(GameObject* row, const std::string& s) {
  if (!row) return;
  if (auto* t = row->get_component_in_children<Text>(true)) t->text = s;
}

}  // namespace

std::vector<Table_score> Table::ranking() const {
  World& w = world();
  std::vector<Table_score> out;
  for (const net::Player* p : net::Network::of(w).players()) out.push_back({" " + p->nick_name, p->score()});
  // A tagged object counts as a bot only if it carries AI_Control; others with the tag are
  // skipped.
  for (GameObject* o : w.find_all_with_tag("Player"))
    if (auto* bot = o->get_component<AI_Control>()) out.push_back({bot->player_name, bot->player_score});
  std::stable_sort(out.begin(), out.end(), [](const Table_score& a, const Table_score& b) { return a.score > b.score; });
  return out;
}

void Table::refresh() {
  net::Network& net = net::Network::of(world());
  if (!net.in_room()) {
    if (!info_player_obj.empty()) set_row(info_player_obj[0].get(), net.state_name());
    return;
  }
  const std::vector<Table_score> ranked = ranking();
  size_t i = 0;
  // A dropped connection being mended: the match is frozen under a short notice on top.
  if (net.reconnecting() && i < info_player_obj.size()) set_row(info_player_obj[i++].get(), "Reconnecting\u2026");
  for (; i < ranked.size() && i < info_player_obj.size() && int(i) != top; ++i)
    set_row(info_player_obj[i].get(), ranked[i].info_player + " - " + std::to_string(ranked[i].score));
  for (; i < info_player_obj.size(); ++i) set_row(info_player_obj[i].get(), "");
}

Co Table::Load_Score() {
  for (;;) {
    refresh();
    co_await wait_seconds(kPeriod);
  }
}

RB_COMPONENT(Table)

}  // namespace rb
