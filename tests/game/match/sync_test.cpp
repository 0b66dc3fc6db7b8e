#include "game/match/avatar_sync.h"
#include "match_fixture.h"

#include <cmath>

namespace rb::test {
namespace {

// The avatar stream between two devices' copies, carried by hand: the writer is a local avatar,
// the reader stands for the copy on another device (nothing else moves it).
TEST(AvatarSync, ReceiversGlideToEachPlacementAndTakeTheAttackFlag) {
  MatchWorld m;
  Player_Control* writer = m.player(Vec3(10, 20, 0));
  GameObject* copy = m.w.create_object("copy");
  auto* copy_anim = copy->add_component<Animator>();
  auto* in = copy->add_component<AvatarSync>();
  m.step();
  auto* out = writer->game_object().get_component<AvatarSync>();

  auto send = [&] {
    net::Values v = net::Values::array();
    out->on_serialize_write(v);
    size_t at = 0;
    in->on_serialize_read(v, at);
    EXPECT_EQ(at, v.size());
  };
  // The first placement is taken at once.
  send();
  EXPECT_EQ(copy->transform().position(), Vec3(10, 20, 0));
  // Later ones are spread over one send interval.
  writer->transform().set_position(Vec3(12, 20, 0));
  writer->transform().set_rotation(quat_z_deg(90));
  writer->anim->SetBool("a_Atk", true);
  send();
  EXPECT_TRUE(copy_anim->GetBool("a_Atk"));
  EXPECT_EQ(copy->transform().position(), Vec3(10, 20, 0));
  m.w.step(0.05f);
  EXPECT_NEAR(copy->transform().position().x, 11, 0.05f);
  m.w.step(0.06f);
  EXPECT_NEAR(copy->transform().position().x, 12, 1e-4);
  EXPECT_NEAR(copy->transform().euler_angles().z, 90, 1e-3);
  // A long jump is taken at once.
  writer->transform().set_position(Vec3(-100, 20, 0));
  send();
  EXPECT_EQ(copy->transform().position(), Vec3(-100, 20, 0));
  // A short or wrong stream changes nothing.
  size_t at = 0;
  in->on_serialize_read(net::Values::array({1, 2}), at);
  EXPECT_EQ(copy->transform().position(), Vec3(-100, 20, 0));
}

// What a copy is shown is within half a grid step of its controller, up to the arena's bounds
// and corners, and the facing within half an angle step, across the wrap at a full turn.
TEST(AvatarSync, QuantisedPlacementRoundTripsWithinAStep) {
  struct Case {
    float x, y, deg;
  };
  const Case cases[] = {
      {0, 0, 0},           {-200, -200, 0},    {200, 200, 359.99f}, {-200, 200, 180},  {200, -200, -90},
      {199.99f, -199.99f, 45.01f}, {0.0078f, -0.0078f, 0.04f}, {-0.0079f, 123.4567f, 720.5f}, {17.3f, -3.1f, -359.9f},
  };
  const float half_step = 0.5f / AvatarSync::kGrid + 1e-5f;
  const float half_turn_step = 0.5f * 360.0f / AvatarSync::kTurn + 1e-3f;
  for (const Case& c : cases) {
    MatchWorld m;
    Player_Control* writer = m.player(Vec3(c.x, c.y, 0));
    writer->transform().set_rotation(quat_z_deg(c.deg));
    GameObject* copy = m.w.create_object("copy");
    copy->add_component<Animator>();
    auto* in = copy->add_component<AvatarSync>();
    m.step();
    net::Values v = net::Values::array();
    writer->game_object().get_component<AvatarSync>()->on_serialize_write(v);
    for (const auto& f : v) EXPECT_TRUE(f.is_number_integer()) << "whole numbers only";
    size_t at = 0;
    in->on_serialize_read(v, at);
    const Vec3 p = copy->transform().position();
    EXPECT_NEAR(p.x, c.x, half_step) << c.x << "," << c.y;
    EXPECT_NEAR(p.y, c.y, half_step) << c.x << "," << c.y;
    float d = std::fmod(copy->transform().euler_angles().z - writer->transform().euler_angles().z + 540.0f, 360.0f) - 180.0f;
    EXPECT_NEAR(d, 0, half_turn_step) << c.deg;
    EXPECT_LE(std::abs(v[0].get<std::int64_t>()), 200 * 64 + 1);
    EXPECT_GE(v[2].get<std::int64_t>(), 0);
    EXPECT_LT(v[2].get<std::int64_t>(), AvatarSync::kTurn);
  }
}

TEST(AvatarSync, IdleOnTheControllingDevice) {
  MatchWorld m;
  Player_Control* p = m.player(Vec3(5, 5, 0));
  m.step();
  auto* s = p->game_object().get_component<AvatarSync>();
  EXPECT_FALSE(s->has_target());
  m.run(1.0f);
  EXPECT_EQ(p->transform().position(), Vec3(5, 5, 0));
}

}  // namespace
}  // namespace rb::test
