#include "game/dice/control_game.h"

#include "game/audio/game_sound.h"
#include "game/dice/map_control.h"
#include "game/dice/scr_dice.h"
#include "game/dice/ui_image_dice.h"
#include "platform/physics3d/physics3d.h"
#include "platform/render/system/render_components.h"

namespace rb {

namespace {
// A turn drawn evenly from every turn there is (Shoemake's method): Euler angles drawn evenly
// would stand a die on its forward or back face three times in five.
Quat random_turn(Random& rnd) {
  const float u1 = rnd.value(), u2 = rnd.value() * 6.2831853f, u3 = rnd.value() * 6.2831853f;
  const float a = std::sqrt(1 - u1), b = std::sqrt(u1);
  return glm::normalize(Quat(b * std::cos(u3), a * std::sin(u2), a * std::cos(u2), b * std::sin(u3)));
}

void show(const Ref<GameObject>& o, bool on) {
  if (o) o->set_active(on);
}

// The first text label below `o` (not on `o` itself), depth first in child order.
Text* first_text_below(GameObject& o) {
  for (Transform* ch : o.transform().children()) {
    if (auto* t = ch->game_object().get_component<Text>()) return t;
    if (auto* t = first_text_below(ch->game_object())) return t;
  }
  return nullptr;
}
}  // namespace

void Control_Game::start() {
  world().set_singleton(this);
  status = dice_state::start;
  time = 2;
  invoke("get_Status", 1.0f);
}

void Control_Game::set_point(const Ref<GameObject>& ui_die, int point) {
  if (!ui_die) return;
  if (auto* d = ui_die->get_component<UIImageDice>()) d->point = point;
}

int Control_Game::point_of(const Ref<GameObject>& ui_die) {
  if (!ui_die) return 0;
  auto* d = ui_die->get_component<UIImageDice>();
  return d ? d->point : 0;
}

void Control_Game::get_Status() {
  if (status == dice_state::start && time == 0) {
    status = dice_state::roll;
    show(panel_Roll, true);
  } else if (status == dice_state::thrown) {
    const std::vector<GameObject*> dice = world().find_all_with_tag("Dice");
    bool settled = dice.size() == 3;
    for (GameObject* o : dice) {
      auto* d = o->get_component<Scr_Dice>();
      settled = settled && d && d->stop_dice;
    }
    if (settled) {
      dice1 = dice[0]->get_component<Scr_Dice>()->point;
      dice2 = dice[1]->get_component<Scr_Dice>()->point;
      dice3 = dice[2]->get_component<Scr_Dice>()->point;
      // Before the panel shows, so each on-screen die films its face as it is enabled.
      set_point(ui_dice1, dice1);
      set_point(ui_dice2, dice2);
      set_point(ui_dice3, dice3);
      time_dice_edit = kCorrectSeconds;
      if (slider_time_dice) {
        slider_time_dice->max_value = kCorrectSeconds;
        slider_time_dice->value = kCorrectSeconds;
      }
      if (panel_ShowDice) {
        // The last walk's length: the new sum is only known once the correction is over, and
        // dice_sun has counted the last one down to 0 by now.
        if (Text* label = first_text_below(*panel_ShowDice)) label->text = std::to_string(last_walk);
      }
      show(panel_ShowDice, true);
      play_ui_sound("dice_result");
      status = dice_state::show;
    }
  }
  if (time > 0) --time;
  invoke("get_Status", 1.0f);
}

void Control_Game::Roll() {
  World& w = world();
  std::vector<GameObject*> made;
  Camera* cam = Camera::main();
  for (const float o : {-3.0f, -1.0f, 1.0f}) {
    if (!cam) break;
    const glm::ivec2 px = cam->pixel_size();
    const render::Ray ray = cam->screen_point_to_ray(Vec2(px) * 0.5f);
    const RaycastHit3D hit = Physics3D::of(w).raycast(ray.origin, ray.direction, cam->far_plane);
    if (!hit) continue;
    const Quat turn = random_turn(w.random());
    if (GameObject* die = w.instantiate("Dice", hit.point + Vec3(1, 0, 0) * o + Vec3(0, kDropHeight, 0), turn))
      made.push_back(die);
  }
  if (made.size() < 3) {
    for (GameObject* die : made) w.destroy(die);
    w.log().warning("Control_Game: the roll made " + std::to_string(made.size()) +
                    " of 3 dice (the main camera's ray hit no collider); roll again");
    status = dice_state::roll;
    show(panel_Roll, true);
    return;
  }
  status = dice_state::thrown;
  play_ui_sound("dice_throw");
  show(panel_Roll, false);
}

int Control_Game::square_count() const {
  const Map_Control* map = Map_Control::In();
  return map ? int(map->home.size()) : 0;
}

Transform* Control_Game::target_square() {
  const int n = square_count();
  if (n == 0) {
    if (!said_no_squares_) {
      world().log().warning("Control_Game: the board has no squares (Map_Control.home is empty); the piece cannot walk");
      said_no_squares_ = true;
    }
    return nullptr;
  }
  if (Num_Home < 0 || Num_Home >= n) {
    if (!said_bad_home_) {
      world().log().warning("Control_Game: Num_Home " + std::to_string(Num_Home) + " is outside the board's " +
                            std::to_string(n) + " squares; the piece goes back to square 0");
      said_bad_home_ = true;
    }
    Num_Home = 0;
  }
  const Ref<GameObject>& sq = Map_Control::In()->home[size_t(Num_Home)];
  return sq ? &sq->transform() : nullptr;
}

// No piece to move: the walk is counted along the track at once.
void Control_Game::walk_without_piece() {
  if (!said_no_player_) {
    world().log().warning("Control_Game: no playing piece (player is unset); the walk is counted without one");
    said_no_player_ = true;
  }
  const int n = square_count();
  if (n > 0) Num_Home = (Num_Home + dice_sun) % n;
  dice_sun = 0;
}

void Control_Game::update() {
  const float dt = world().delta_time();
  if (time_dice_edit > 0 && status == dice_state::show) {
    time_dice_edit -= dt;
    if (slider_time_dice) slider_time_dice->value = time_dice_edit;
    if (time_dice_edit <= 0) {
      // The on-screen dice, so the player's corrections count.
      dice1 = point_of(ui_dice1);
      dice2 = point_of(ui_dice2);
      dice3 = point_of(ui_dice3);
      dice_sun = dice1 + dice2 + dice3;
      last_walk = dice_sun;
      show(panel_ShowDice, false);
      status = dice_state::walk;
      for (GameObject* o : world().find_all_with_tag("Dice")) world().destroy(o);
    }
  } else if (status == dice_state::walk) {
    if (dice_sun <= 0) {
      status = dice_state::start;
    } else if (Transform* sq = target_square(); !sq) {
      dice_sun = 0;  // nothing to walk on
    } else if (!player) {
      walk_without_piece();
    } else if (glm::distance(player->transform().position(), sq->position()) <= kOnSquare) {
      --dice_sun;
      ++Num_Home;
      play_ui_sound("piece_step");
      if (Num_Home == square_count()) Num_Home = 0;
    }
  }
  if (player) {
    if (Transform* sq = target_square()) {
      Transform& p = player->transform();
      if (glm::distance(p.position(), sq->position()) > kOnSquare)
        p.set_position(move_towards(p.position(), sq->position(), kPieceSpeed * dt));
    }
  }
}

RB_COMPONENT(Control_Game)

}  // namespace rb
