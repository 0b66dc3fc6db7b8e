#include "game/match/avatar_sync.h"
#include "match_fixture.h"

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
