#include "game/match/avatar_sync.h"

#include "game/match/ai_control.h"
#include "game/match/animator.h"
#include "game/match/net_helpers.h"
#include "game/match/player_control.h"

#include <algorithm>
#include <cmath>

namespace rb {

namespace {

Animator* animator_of(GameObject& o) {
  if (auto* p = o.get_component<Player_Control>()) return p->anim.get();
  if (auto* b = o.get_component<AI_Control>()) return b->anim.get();
  return o.get_component<Animator>();
}

}  // namespace

std::int32_t AvatarSync::grid_of(float units) {
  // Far beyond any place the game puts an avatar, and still inside 32 bits.
  const float clamped = std::clamp(units, -1.0e6f, 1.0e6f);
  return std::int32_t(std::lround(double(clamped) * kGrid));
}

std::int32_t AvatarSync::angle_of(float degrees) {
  if (!std::isfinite(degrees)) return 0;
  const long steps = std::lround(double(degrees) / 360.0 * kTurn);
  return std::int32_t(((steps % kTurn) + kTurn) % kTurn);
}

void AvatarSync::on_serialize_write(net::Values& out) {
  const Transform& t = transform();
  const Vec3 p = t.position();
  out.push_back(grid_of(p.x));
  out.push_back(grid_of(p.y));
  out.push_back(angle_of(t.euler_angles().z));
  Animator* a = animator_of(game_object());
  out.push_back(a && a->GetBool("a_Atk") ? 1 : 0);
}

void AvatarSync::on_serialize_read(const net::Values& in, size_t& at) {
  if (at + 4 > in.size() || !in[at].is_number_integer() || !in[at + 1].is_number_integer() ||
      !in[at + 2].is_number_integer() || !in[at + 3].is_number_integer()) {
    at = in.size();  // a malformed stream changes nothing
    return;
  }
  const float x = units_of(in[at].get<std::int64_t>()), y = units_of(in[at + 1].get<std::int64_t>());
  const float z_deg = degrees_of(in[at + 2].get<std::int64_t>());
  const bool attack = in[at + 3].get<std::int64_t>() != 0;
  at += 4;
  Transform& t = transform();
  const Vec3 cur = t.position();
  from_pos_ = cur;
  from_rot_ = t.rotation();
  to_pos_ = Vec3(x, y, cur.z);
  to_rot_ = quat_z_deg(z_deg);
  const float rate = net::Network::of(world()).send_rate();
  interval_ = rate > 0 ? 1.0f / rate : 0.1f;
  t_ = 0;
  if (!has_target_ || glm::length(to_pos_ - from_pos_) > snap_distance) {
    t.set_position(to_pos_);
    t.set_rotation(to_rot_);
    t_ = 1;
  }
  has_target_ = true;
  if (Animator* a = animator_of(game_object())) a->SetBool("a_Atk", attack);
}

void AvatarSync::update() {
  // Only copies that receive a stream ever have a target: the controlling device stays idle.
  if (!has_target_ || t_ >= 1) return;
  // Control can move here (a bot handed to this device's player): from then on this copy leads.
  if (const net::NetworkView* v = match::view_of(game_object()); v && v->is_mine()) {
    // Without a target update returns early, so stale placements cannot pull against local
    // control.
    has_target_ = false;
    return;
  }
  t_ = std::min(1.0f, t_ + world().delta_time() / interval_);
  Transform& t = transform();
  t.set_position(glm::mix(from_pos_, to_pos_, t_));
  t.set_rotation(glm::slerp(from_rot_, to_rot_, t_));
}

RB_COMPONENT(AvatarSync)

}  // namespace rb
