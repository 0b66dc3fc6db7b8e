// The projectile renderer, headless: the null renderer counts the instanced draws the camera
// films, so batching shows as draw calls and instances per frame.
#include <gtest/gtest.h>

#include <glm/gtc/quaternion.hpp>

#include "game/render/projectile_renderer.h"
#include "platform/render/system/render_service.h"

using namespace rb;

namespace {

struct Scene {
  World w;
  World::Scope scope{w};
  RenderService& rs = RenderService::of(w);
  render::Mesh quad = render::make_quad();
  std::shared_ptr<render::Material> mat = std::make_shared<render::Material>();
  ProjectileRenderer* pr = nullptr;

  Scene() {
    rs.set_headless_stats(true);
    GameObject* cam = w.create_object("Main Camera");
    cam->tag = "MainCamera";
    cam->add_component<Camera>();
    pr = w.create_object("Projectiles")->add_component<ProjectileRenderer>();
    pr->mesh.mesh = &quad;
    pr->material.material = mat;
    pr->life = 1;
    pr->damage = 7;
  }
  void spawn(int n, Vec3 at = Vec3(0)) {
    for (int i = 0; i < n; ++i) pr->SpawnProjectile(at, Quat(1, 0, 0, 0), 1, 1);
  }
  std::vector<size_t> batches() const {
    std::vector<size_t> out;
    for (const auto& b : pr->bufferedData) out.push_back(b.size());
    return out;
  }
};

}  // namespace

TEST(ProjectileRenderer, DrawsEveryLiveProjectileInBatchesOfAtMost1023) {
  struct Case {
    int live;
    std::vector<size_t> batches;
    const char* why;
  };
  const Case cases[] = {
      {1, {1}, "a single projectile is one draw"},
      {1022, {1022}, "up to 1022: one array"},
      {1023, {1023}, "exactly 1023: still one draw"},
      {1024, {1023, 1}, "one more starts a second draw"},
      {2046, {1023, 1023}, "two full chunks"},
      {2047, {1023, 1023, 1}, "the last chunk holds the rest"},
      {10000, {1023, 1023, 1023, 1023, 1023, 1023, 1023, 1023, 1023, 793}, "ten thousand: ten draws"},
  };
  for (const Case& c : cases) {
    Scene s;
    s.spawn(c.live);
    s.w.step(0.1f);
    EXPECT_EQ(s.batches(), c.batches) << c.live << ": " << c.why;
    EXPECT_EQ(s.rs.last_stats().draw_calls, static_cast<int>(c.batches.size())) << c.live << ": " << c.why;
    EXPECT_EQ(s.rs.last_stats().instances, c.live) << c.live << ": " << c.why;
  }
}

TEST(ProjectileRenderer, NothingIsDrawnWithoutLiveProjectiles) {
  Scene s;
  s.w.step(0.1f);
  EXPECT_EQ(s.rs.last_stats().draw_calls, 0) << "none spawned";
  EXPECT_TRUE(s.pr->bufferedData.empty());

  // Spawned with no life left: removed in the ageing step before any batch is built.
  for (float life : {0.0f, -1.0f}) {
    s.pr->life = life;
    s.spawn(5);
    s.w.step(0.1f);
    EXPECT_TRUE(s.pr->projectiles.empty()) << "life " << life;
    EXPECT_EQ(s.rs.last_stats().instances, 0) << "life " << life;
  }
}

TEST(ProjectileRenderer, AgesInListOrderAndDropsWhatReachesZero) {
  Scene s;
  s.pr->life = 0.5f;
  s.spawn(1, {1, 0, 0});
  s.pr->life = 1.0f;
  s.spawn(1, {2, 0, 0});
  s.pr->life = 0.25f;
  s.spawn(1, {3, 0, 0});
  s.pr->life = 0.75f;
  s.spawn(1, {4, 0, 0});
  const float dt = 0.25f;  // exact in binary: lifetimes reach exactly 0
  s.w.step(dt);
  ASSERT_EQ(s.pr->projectiles.size(), 3u) << "0.25 - 0.25 = 0 is expired";
  s.w.step(dt);
  ASSERT_EQ(s.pr->projectiles.size(), 2u);
  EXPECT_EQ(s.pr->projectiles[0].pos.x, 2) << "the rest keep their spawn order";
  EXPECT_EQ(s.pr->projectiles[1].pos.x, 4);
  EXPECT_FLOAT_EQ(s.pr->projectiles[0].experation, 0.5f);
  EXPECT_EQ(s.rs.last_stats().instances, 2);
  EXPECT_EQ(s.pr->bufferedData[0][1][3], glm::vec4(4, 0, 0, 1)) << "matrices follow the list";
}

TEST(ProjectileRenderer, SpawnFillsTheRecordAndRenderDataIsTranslateRotateScale) {
  Scene s;
  const Quat quarter = glm::angleAxis(glm::radians(90.0f), Vec3(0, 0, 1));
  s.pr->SpawnProjectile({1, 2, 3}, quarter, 4, 1.5f);
  const ProjectileData& p = s.pr->projectiles.at(0);
  EXPECT_EQ(p.scale, Vec3(1, 1, 1));
  EXPECT_EQ(p.experation, 1.0f);
  EXPECT_EQ(p.team, 4);
  EXPECT_EQ(p.damage, 7.0f) << "the renderer's damage at spawn";
  EXPECT_EQ(p.damageScale, 1.5f);
  ProjectileData q = p;
  q.scale = {2, 1, 1};
  // Scale first, then turn, then move: (1, 0, 0) -> (2, 0, 0) -> (0, 2, 0) -> (1, 4, 3).
  const glm::vec4 x = q.renderData() * glm::vec4(1, 0, 0, 1);
  EXPECT_NEAR(x.x, 1, 1e-5);
  EXPECT_NEAR(x.y, 4, 1e-5);
  EXPECT_NEAR(x.z, 3, 1e-5);
  s.pr->SpawnSplash({0, 0, 0});  // does nothing
  EXPECT_EQ(s.pr->projectiles.size(), 1u);
}

TEST(ProjectileRenderer, WithoutAMaterialItLogsOnceAndDrawsNothing) {
  Scene s;
  s.pr->material = {};
  s.spawn(10);
  const size_t before = s.w.log().lines().size();
  for (int i = 0; i < 3; ++i) s.w.step(0.1f);
  EXPECT_EQ(s.w.log().lines().size(), before + 1);
  EXPECT_NE(s.w.log().lines().back().text.find("ProjectileRenderer on 'Projectiles': no material set"), std::string::npos);
  EXPECT_EQ(s.rs.last_stats().draw_calls, 0);
  EXPECT_EQ(s.pr->projectiles.size(), 10u) << "still aged and kept";
}

TEST(ProjectileRenderer, HeadlessWorldsThatDoNotDrawKeepNoDrawData) {
  Scene s;
  s.rs.set_headless_stats(false);
  s.spawn(3000);
  for (int i = 0; i < 3; ++i) s.w.step(0.1f);
  EXPECT_EQ(s.rs.last_stats().draw_calls, 0);
  s.rs.set_headless_stats(true);
  s.w.step(0.1f);
  EXPECT_EQ(s.rs.last_stats().instances, 3000) << "only this frame's batches, nothing left over from before";
}
