/*
 * Checks the ring formation heroes stand in around their avatar, and the glide that takes them
 * there. fill_ring_slots lays out fixed local positions, and glide_to_slots moves each child of
 * the container towards the slot of its sibling index. The glide is called directly with chosen
 * time steps, so no frames are needed.
 */
#include <gtest/gtest.h>

#include "game/match/ring_slots.h"
#include "match_fixture.h"

namespace rb::test {
namespace {

// Rings hold 6, 12, 18 and 24 slots at radius 4, 7, 10 and 13, and the second and fourth start at
// 45 degrees. Slot 35 is the last of ring 3: 17 steps of 20 degrees make 340.
TEST(RingSlots, RingsRadiiAndStartingAngles) {
  std::vector<Vec3> s;
  fill_ring_slots(s);
  ASSERT_EQ(s.size(), 50u);
  struct Case {
    int slot;
    float radius;
    float angle_deg;  // clockwise from +y
  } cases[] = {
      {0, 4, 0},   {1, 4, 60},   {5, 4, 300},            // ring 1
      {6, 7, 45},  {7, 7, 75},   {17, 7, 45 + 11 * 30},  // ring 2
      {18, 10, 0}, {35, 10, 340},                        // ring 3
      {36, 13, 45}, {49, 13, 45 + 13 * 15},              // ring 4, 14 of its 24 slots
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slot);
    const float a = c.angle_deg * kDeg2Rad;
    EXPECT_NEAR(s[size_t(c.slot)].x, std::sin(a) * c.radius, 1e-3);
    EXPECT_NEAR(s[size_t(c.slot)].y, std::cos(a) * c.radius, 1e-3);
    EXPECT_EQ(s[size_t(c.slot)].z, 0);
  }
  EXPECT_NEAR(s[6].x, 4.95f, 0.01f);
  EXPECT_NEAR(s[6].y, 4.95f, 0.01f);
}

TEST(RingSlots, HeroesGlideAtTenUnitsPerSecondAndFaceTheAvatar) {
  MatchWorld m;
  GameObject* container = m.w.create_object("hero");
  GameObject* a = m.w.create_object("a", &container->transform());
  std::vector<Vec3> s;
  fill_ring_slots(s);
  const Quat facing = quat_z_deg(90);
  glide_to_slots(container->transform(), s, facing, 0.1f);  // 1 unit towards (0, 4)
  EXPECT_NEAR(a->transform().local_position.y, 1.0f, 1e-4);
  // One second allows 10 units but just 3 are left, so the move must be cut short at the slot.
  glide_to_slots(container->transform(), s, facing, 1.0f);
  EXPECT_NEAR(a->transform().local_position.y, 4.0f, 1e-4);  // arrives, never overshoots
  EXPECT_NEAR(a->transform().euler_angles().z, 90.0f, 1e-3);
  // A newcomer at position 0 pushes the first hero to slot 1.
  GameObject* b = m.w.create_object("b", &container->transform());
  b->transform().set_sibling_index(0);
  // Ten seconds allow 100 units, enough for both heroes to arrive whatever their distance within
  // the rings.
  glide_to_slots(container->transform(), s, facing, 10.0f);
  EXPECT_NEAR(glm::length(a->transform().local_position - s[1]), 0.0f, 1e-3);
  EXPECT_NEAR(glm::length(b->transform().local_position - s[0]), 0.0f, 1e-3);
}

}  // namespace
}  // namespace rb::test
