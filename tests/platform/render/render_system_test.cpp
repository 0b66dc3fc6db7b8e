// The world's render service, headless: which objects reach the draw list, and what a frame costs.
#include <gtest/gtest.h>

#include <functional>

#include "platform/core/world.h"
#include "platform/render/system/render_service.h"

using namespace rb;

namespace {

// Fixture members build in declaration order, so the world exists before the scope and the service
// reference that depend on it, and the scope is torn down before the world. The constructor asks
// for headless stats because a headless world otherwise renders no camera and leaves the counters
// at zero.
struct RenderWorld : ::testing::Test {
  World w;
  World::Scope scope{w};
  RenderService& rs = RenderService::of(w);
  RenderWorld() { rs.set_headless_stats(true); }

  // The object has its position and layer set before the renderer is added, and it is listed by
  // the next step, not by this call.
  GameObject* sprite(const char* name, const char* pic, Vec3 at, int layer = 0) {
    GameObject* o = w.create_object(name);
    o->transform().set_position(at);
    o->set_layer(layer);
    o->add_component<SpriteRenderer>()->sprite = pic;
    return o;
  }
  // The camera sits at z = -10, back from the sprites on the z = 0 plane. Pass another tag for a
  // second camera that must not compete for the main role.
  GameObject* camera(const char* tag = "MainCamera") {
    GameObject* o = w.create_object("Main Camera");
    o->tag = tag;
    o->transform().set_position({0, 0, -10});
    o->add_component<Camera>();
    return o;
  }
};

TEST_F(RenderWorld, ActiveEnabledRenderersReachTheListInOneDraw) {
  camera();
  // The boxes form a grid ten wide and five high: i = 37 lands at (7, 3).
  for (int i = 0; i < 50; ++i) sprite("box", "box", {static_cast<float>(i % 10), static_cast<float>(i / 10), 0});
  GameObject* label = w.create_object("label");
  label->add_component<TextRenderer>()->text = "gust123";
  GameObject* hidden = sprite("hidden", "box", {0, 0, 0});
  hidden->set_active(false);
  GameObject* off = sprite("off", "box", {0, 0, 0});
  off->get_component<SpriteRenderer>()->set_enabled(false);
  GameObject* ring = w.create_object("ring");
  auto* shape = ring->add_component<ShapeRenderer>();
  shape->shape = "ring";
  shape->size = {4, 4};
  w.step(1.0f / 30);
  // 50 boxes + ring share the atlas; the label's rim and face share the font atlas.
  EXPECT_EQ(rs.last_stats().draw_calls, 2);
  // The label accounts for the 5. The inactive box and the one with its renderer disabled would
  // each add an item if they were listed.
  EXPECT_EQ(rs.list().item_count(), 50u + 1u + 5u);
  w.destroy(label);  // gone at the end of the next frame
  w.step(1.0f / 30);
  // The first step still runs with the label alive until its end, so the second is the first frame
  // that can show it gone.
  w.step(1.0f / 30);
  EXPECT_EQ(rs.last_stats().draw_calls, 1) << "a destroyed label leaves the list";
}

TEST_F(RenderWorld, CamerasCullByLayerAndSortByDepth) {
  GameObject* cam = camera();
  cam->get_component<Camera>()->culling_layers = {"Layer9"};
  GameObject* mini = camera("Untagged");
  mini->get_component<Camera>()->depth = 5;
  // With its own 256 x 256 target the minimap camera does not draw to the screen. It stays a
  // separate render, so the counters below add up over both cameras.
  mini->get_component<Camera>()->target = rs.renderer().create_render_texture(256, 256, 16);
  sprite("a", "avatar", {0, 0, 0}, 9);
  sprite("b", "bot", {1, 0, 0}, 3);
  w.step(1.0f / 30);
  // Unknown layer names select nothing: the main camera draws nothing, the minimap draws both.
  EXPECT_EQ(rs.last_stats().camera_renders, 2);
  // The main camera still counts as a render although it contributes no instances: 0 + 2.
  EXPECT_EQ(rs.last_stats().instances, 2);
  EXPECT_EQ(rs.main_camera(), cam->get_component<Camera>()) << "the MainCamera tag wins";
  cam->get_component<Camera>()->culling_layers.clear();
  // Bit 9 admits layer 9, where only "a" sits. The main camera now adds one instance to the
  // minimap's two, which gives the 3 below.
  cam->get_component<Camera>()->culling_mask = 1 << 9;
  w.step(1.0f / 30);
  EXPECT_EQ(rs.last_stats().instances, 3);
  mini->set_active(false);  // a deactivated camera renders nothing until activated again
  w.step(1.0f / 30);
  EXPECT_EQ(rs.last_stats().camera_renders, 1);
}

TEST_F(RenderWorld, ScreenRaysThroughTheMainCameraAndHeadlessScreenshotsRefuse) {
  GameObject* cam = camera();
  cam->transform().set_position({20, -5, -10});
  // The callback supplies the screen size that the pixel conversions need. At 800 x 600 the centre
  // is (400, 300), so a ray through it must start at the camera's own x and y.
  rs.attach(&rs.renderer(), [] { return glm::ivec2(800, 600); });
  Camera* c = Camera::main();
  ASSERT_NE(c, nullptr);
  const render::Ray r = c->screen_point_to_ray({400, 300});
  EXPECT_NEAR(r.origin.x, 20, 1e-3);
  EXPECT_NEAR(r.origin.y, -5, 1e-3);
  // A point one camera size to the right of the centre is half the screen height away, 300 pixels,
  // so x becomes 700 while y stays on the middle row.
  const Vec3 s = c->world_to_screen_point({20 + c->size, -5, 0});
  EXPECT_NEAR(s.y, 300, 1e-2);
  EXPECT_NEAR(s.x, 400 + 300, 1e-2) << "size is half the height: 300 pixels";
  std::string err;
  EXPECT_FALSE(rs.screenshot("/tmp/never.png", err));
  EXPECT_NE(err.find("headless"), std::string::npos);
  EXPECT_EQ(rs.sprite_size("hero/Squire"), Vec2(2, 2)) << "64 pixels at 32 per unit";
}

TEST_F(RenderWorld, ArenaFloorSubmitsOnlyWhatTheCameraSees) {
  rs.attach(&rs.renderer(), [] { return glm::ivec2(1280, 720); });
  GameObject* cam = camera();
  w.create_object("Floor")->add_component<ArenaFloor>();
  w.step(1.0f / 30);
  // The count is kept as the baseline for the corner view, which must list less.
  const size_t middle = rs.list().item_count();
  EXPECT_GT(middle, 100u);
  EXPECT_LT(middle, 300u) << "the arena is 100 x 100 tiles; only the view's share is listed";
  EXPECT_EQ(rs.last_stats().draw_calls, 1);
  cam->transform().set_position({195, 195, -10});  // the corner: border and outside come in
  w.step(1.0f / 30);
  EXPECT_EQ(rs.last_stats().draw_calls, 2) << "opaque tiles in one draw; stripes and the outside in another";
  EXPECT_LT(rs.last_stats().instances, static_cast<int>(middle)) << "less floor, some border";
}

TEST_F(RenderWorld, DiceBoardMeshesAndInstancedBatchesJoinTheFrame) {
  GameObject* cam = camera();
  auto* c = cam->get_component<Camera>();
  c->orthographic = false;
  cam->transform().set_position({0, 8, -6});
  cam->transform().set_euler_angles({50, 0, 0});
  for (const char* m : {"cube", "board", "piece"}) w.create_object(m)->add_component<MeshRenderer>()->mesh = m;
  w.create_object("bad")->add_component<MeshRenderer>()->mesh = "teapot";  // unknown: drawn as nothing
  const render::Mesh* quad = rs.builtin_mesh("quad");
  ASSERT_NE(quad, nullptr);
  auto lit = rs.renderer().make_lit_material(render::colors::white);
  std::vector<glm::mat4> ms(1500, glm::mat4(1.0f));
  EXPECT_TRUE(rs.draw_mesh_instanced(*quad, render::Mesh::whole, *lit, {ms.data(), 1023}));
  EXPECT_TRUE(rs.draw_mesh_instanced(*quad, render::Mesh::whole, *lit, {ms.data() + 1023, 477}));
  EXPECT_FALSE(rs.draw_mesh_instanced(*quad, render::Mesh::whole, *lit, ms));
  w.step(1.0f / 30);
  EXPECT_EQ(rs.last_stats().draw_calls, 3 + 2) << "one draw for the die, board and piece each; two batches of quads";
  EXPECT_EQ(rs.last_stats().instances, 3 + 1500);
  w.step(1.0f / 30);
  EXPECT_EQ(rs.last_stats().draw_calls, 3) << "instanced draws last one frame";
}

TEST_F(RenderWorld, AlikeMeshRenderersShareOneInstancedDraw) {
  GameObject* cam = camera();
  cam->get_component<Camera>()->orthographic = false;
  cam->transform().set_position({0, 8, -6});
  cam->transform().set_euler_angles({50, 0, 0});
  auto add = [&](const char* mesh, const char* picture, Color color, bool lit = true) {
    auto* m = w.create_object(mesh)->add_component<MeshRenderer>();
    m->mesh = mesh;
    m->picture = picture;
    m->color = color;
    m->lit = lit;
    return m;
  };
  const Color white{1, 1, 1, 1}, red{1, 0, 0, 1};
  for (int i = 0; i < 3; ++i) add("cube", "", white);            // three dice: one draw
  for (int i = 0; i < 20; ++i) add("board", i % 2 ? "dice_sq_home" : "dice_sq_lukky", white);  // two pictures
  add("piece", "", red);
  add("piece", "", white);  // another colour, another material
  add("cube", "", white, false);  // unlit: its own draw
  w.step(1.0f / 30);
  EXPECT_EQ(rs.last_stats().draw_calls, 1 + 2 + 2 + 1);
  EXPECT_EQ(rs.last_stats().instances, 3 + 20 + 2 + 1);
  EXPECT_NE(rs.builtin_mesh("board", "dice_sq_home"), rs.builtin_mesh("board", "dice_sq_lukky"));
  EXPECT_EQ(rs.builtin_mesh("board", ""), rs.builtin_mesh("board"));
}

// This test builds its own world because the fixture would already have switched stats on. The
// same scene is stepped twice: first with no camera rendered, then, once stats are requested, with
// its single box in one draw.
TEST(RenderHeadless, SimulationRunsSkipDrawingUnlessStatsAreAskedFor) {
  World w;
  World::Scope scope(w);
  RenderService& rs = RenderService::of(w);
  GameObject* o = w.create_object("cam");
  o->add_component<Camera>();
  w.create_object("box")->add_component<SpriteRenderer>()->sprite = "box";
  w.step(1.0f / 30);
  EXPECT_EQ(rs.last_stats().camera_renders, 0);
  EXPECT_FALSE(rs.drawing());
  rs.set_headless_stats(true);
  w.step(1.0f / 30);
  EXPECT_EQ(rs.last_stats().draw_calls, 1);
}

}  // namespace

// Sprites that did not change are drawn from last frame's quads, and names are looked up only
// when they change: after any change, the list must be the one a world built afresh would make.
TEST(RenderKept, ListMatchesAFreshWorldAfterEveryChange) {
  struct Spec {
    std::string name, pic;
    Vec3 at;
    Color color{1, 1, 1, 1};
    bool flip = false;
    Vec2 size{0, 0};
    bool alive = true;
  };
  std::vector<Spec> specs;
  for (int i = 0; i < 6; ++i)
    specs.push_back({"s" + std::to_string(i), i % 2 ? "box" : "hero/Squire", {float(i), float(-i), 0}});
  auto make = [](World& w, const Spec& s) {
    GameObject* o = w.create_object(s.name);
    o->transform().set_position(s.at);
    auto* r = o->add_component<SpriteRenderer>();
    r->sprite = s.pic;
    r->color = s.color;
    r->flip_x = s.flip;
    r->size = s.size;
    return o;
  };
  auto vertices = [](RenderService& rs) {
    auto v = rs.list().vertices();
    return std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(v.data()),
                                reinterpret_cast<const uint8_t*>(v.data() + v.size()));
  };
  World live;
  RenderService& rs = RenderService::of(live);
  rs.set_headless_stats(true);
  std::vector<GameObject*> objs;
  for (const Spec& s : specs) objs.push_back(make(live, s));
  auto sprite = [&](int i) { return objs[size_t(i)]->get_component<SpriteRenderer>(); };
  struct Step {
    const char* what;
    std::function<void()> change;
  };
  std::vector<Step> steps = {
      {"first frame", [] {}},
      {"nothing changed", [] {}},
      {"moved by its field", [&] { objs[1]->transform().local_position.x = specs[1].at.x = 9; }},
      {"renamed", [&] { sprite(2)->sprite = specs[2].pic = "box"; }},
      {"renamed to a missing picture", [&] { sprite(3)->sprite = specs[3].pic = "no such picture"; }},
      {"recoloured", [&] { sprite(4)->color = specs[4].color = {1, 0, 0, 0.5f}; }},
      {"flipped", [&] { sprite(0)->flip_x = specs[0].flip = true; }},
      {"resized", [&] { sprite(5)->size = specs[5].size = {3, 1}; }},
      {"two from the middle destroyed", [&] {
         live.destroy(objs[2]);
         live.destroy(objs[3]);
         specs[2].alive = specs[3].alive = false;
       }},
      {"one more added", [&] {
         specs.push_back({"s6", "box", {-2, 2, 0}});
         objs.push_back(make(live, specs.back()));
       }},
  };
  for (const Step& s : steps) {
    s.change();
    live.step(1.0f / 30);
    World fresh;
    RenderService& frs = RenderService::of(fresh);
    frs.set_headless_stats(true);
    for (const Spec& sp : specs)
      if (sp.alive) make(fresh, sp);
    fresh.step(1.0f / 30);
    EXPECT_EQ(vertices(rs), vertices(frs)) << s.what;
    EXPECT_EQ(rs.list().item_count(), frs.list().item_count()) << s.what;
  }
}
