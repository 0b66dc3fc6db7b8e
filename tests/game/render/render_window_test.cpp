// The outline effect and the projectile renderer in a real window under a private Xvfb, through
// Mesa's GLES 3: a world with a camera, frames stepped as the game steps them, and the pixels read
// back before the frame is presented. Colours are checked at known places; the frames are saved
// as PNGs next to the test binary for a human to look at.
#include <gtest/gtest.h>

#include <glm/gtc/quaternion.hpp>

#include "game/render/outline_system.h"
#include "game/render/projectile_renderer.h"
#include "platform/render/system/render_service.h"
#include "tests/platform/render/xvfb_window.h"

using namespace rb;

namespace {

constexpr int W = 640, H = 360;
const Color kBackground{0.1f, 0.12f, 0.2f, 1};

class RenderWindow : public test::WindowSuite<W, H> {
 protected:
  void SetUp() override {
    WindowSuite::SetUp();
    if (!ready()) return;
    world = std::make_unique<World>();
    scope = std::make_unique<World::Scope>(*world);
    rs = &RenderService::of(*world);
    rs->attach(&backend->renderer(), [] { return glm::ivec2(W, H); });
    GameObject* c = world->create_object("Main Camera");
    c->tag = "MainCamera";
    c->transform().set_position({0, 0, -10});
    cam = c->add_component<Camera>();
    cam->size = H / 2.0f;  // one world unit per pixel
    cam->background = kBackground;
  }
  void TearDown() override {
    if (rs) rs->attach(nullptr, {});
    scope.reset();
    world.reset();
  }

  // One frame, read back before it is shown.
  render::Image frame(const char* png) {
    world->step(1 / 30.f);
    render::Image img = backend->renderer().read_pixels();
    backend->present();
    render::save_png(img, png);
    return img;
  }
  // World point (pixels from the window centre, y up) in the image.
  static render::Image::Pixel at(const render::Image& img, int x, int y) { return img.at(W / 2 + x, H / 2 - y); }
  static bool is_background(render::Image::Pixel p) {
    return std::abs(p.r - 26) < 12 && std::abs(p.g - 31) < 12 && std::abs(p.b - 51) < 12;
  }

  GameObject* square(const char* name, float x, const char* layer) {
    GameObject* o = world->create_object(name);
    o->transform().set_position({x, 0, 0});
    o->set_layer(world->layer(layer));
    auto* s = o->add_component<ShapeRenderer>();
    s->size = {60, 60};
    s->color = {1, 1, 1, 1};
    return o;
  }
  OutlineSystem* outline(bool solid) {
    GameObject* o = world->create_object("Outline");
    o->set_active(false);
    auto* os = o->add_component<OutlineSystem>();
    os->outlineLayer.names = {"Outline"};
    os->outlineColor = {1, 0, 0, 1};
    os->solidOutline = solid;
    os->downsampleAmount = 0;
    os->outlineSize = 2;
    os->outlineIterations = 2;
    os->blurMaterial.name = "blur";
    os->outlineMaterial.name = "outline";
    o->set_active(true);
    return os;
  }

  std::unique_ptr<World> world;
  std::unique_ptr<World::Scope> scope;
  RenderService* rs = nullptr;
  Camera* cam = nullptr;
};

bool reddish(render::Image::Pixel p) { return p.r > p.g + 40 && p.r > p.b + 20; }

}  // namespace

TEST_F(RenderWindow, OutlineRingsTheOutlineLayerAndNothingElse) {
  square("Outlined", -150, "Outline");
  square("Plain", 150, "Default");
  outline(false)->outlineStrength = 4;
  frame("outline_soft_strong.png");  // the first frame makes the textures twice; look at the second
  const render::Image img = frame("outline_soft_strong.png");
  ASSERT_EQ(img.width, W);
  EXPECT_EQ(world->log().lines().size(), 0u) << world->log().lines().front().text;
  // Around the outlined square: red just outside each edge, white inside.
  for (glm::ivec2 p : {glm::ivec2{-150 + 32, 0}, glm::ivec2{-150 - 33, 0}, glm::ivec2{-150, 32}, glm::ivec2{-150, -33}})
    EXPECT_TRUE(reddish(at(img, p.x, p.y))) << "rim at " << p.x << "," << p.y;
  const auto inside = at(img, -150, 0);
  EXPECT_GT(inside.g, 240) << "the outlined object itself is not covered";
  // The plain square and the open floor get nothing.
  for (glm::ivec2 p : {glm::ivec2{150 + 32, 0}, glm::ivec2{150 - 33, 0}, glm::ivec2{150, 32}, glm::ivec2{0, 0},
                       glm::ivec2{-150 + 60, 0}, glm::ivec2{-150, 70}})
    EXPECT_TRUE(is_background(at(img, p.x, p.y))) << "no outline at " << p.x << "," << p.y;
  EXPECT_GT(at(img, 150, 0).g, 240) << "the plain square is drawn as it is";
  EXPECT_EQ(rs->last_stats().camera_renders, 2) << "one extra render of the camera for the outline layers";
  // A screenshot between frames (the automation's) shows the outline too.
  std::string err;
  ASSERT_TRUE(rs->screenshot("outline_screenshot.png", err)) << err;
  render::Image shot;
  ASSERT_TRUE(render::load_png("outline_screenshot.png", shot, &err)) << err;
  EXPECT_TRUE(reddish(at(shot, -150 + 32, 0))) << "the GUI phase is part of the picture";
  EXPECT_TRUE(is_background(at(shot, 150 + 32, 0)));
}

// A scene's first picture is its finished first frame: between the load and that frame a
// screenshot would show the scene as built (the lobby's developer button, its empty shop).
TEST_F(RenderWindow, AScreenshotOfANewSceneWaitsForItsFirstFrame) {
  ASSERT_TRUE(world->load_scene("room_name"));
  std::string err;
  EXPECT_FALSE(rs->screenshot("first_frame.png", err));
  EXPECT_NE(err.find("first frame"), std::string::npos) << err;
  frame("first_frame.png");
  err.clear();
  EXPECT_TRUE(rs->screenshot("first_frame.png", err)) << err;
}

TEST_F(RenderWindow, SolidAndSoftOutlinesDiffer) {
  square("Outlined", 0, "Outline");
  OutlineSystem* os = outline(false);
  os->outlineStrength = 1;
  frame("outline_soft.png");
  const render::Image soft = frame("outline_soft.png");
  os->solidOutline = true;
  const render::Image solid = frame("outline_solid.png");
  // Along a line leaving the square's right edge: the soft rim fades, the solid one is full red
  // up to where it stops.
  int soft_full = 0, solid_full = 0, soft_some = 0;
  for (int d = 31; d < 50; ++d) {
    const auto a = at(soft, d, 0), b = at(solid, d, 0);
    soft_full += a.r > 230 && a.g < 60;
    solid_full += b.r > 230 && b.g < 60;
    soft_some += reddish(a);
  }
  EXPECT_GT(soft_some, 2) << "the soft outline shows";
  EXPECT_EQ(soft_full, 0) << "and never reaches full strength at strength 1";
  EXPECT_GE(solid_full, 3) << "the solid outline is a full-strength band";
}

TEST_F(RenderWindow, AThousandProjectilesAppearWhereSpawnedInOneDraw) {
  cam->size = H / 20.0f;  // ten pixels per world unit: each projectile's quad is 10 x 10 pixels
  GameObject* o = world->create_object("Projectiles");
  auto* pr = o->add_component<ProjectileRenderer>();
  pr->mesh.name = "quad";
  pr->material.name = "spark";
  pr->life = 5;
  ASSERT_NE(pr->material.get(*world), nullptr);
  pr->material.get(*world)->set_color("_Color", {1, 0.77f, 0.24f, 1});
  std::vector<glm::vec2> at_units;
  for (int i = 0; i < 1000; ++i) {
    const glm::vec2 p{-28.0f + 1.4f * static_cast<float>(i % 40), -16.8f + 1.4f * static_cast<float>(i / 40)};
    at_units.push_back(p);
    pr->SpawnProjectile({p.x, p.y, 0}, glm::angleAxis(0.3f * static_cast<float>(i), Vec3(0, 0, 1)), 0, 1);
  }
  const render::Image img = frame("projectiles_1000.png");
  EXPECT_EQ(rs->last_stats().draw_calls, 1);
  EXPECT_EQ(rs->last_stats().instances, 1000);
  int lit = 0, dark_between = 0;
  for (glm::vec2 p : at_units) {
    const auto c = at(img, static_cast<int>(std::lround(p.x * 10)), static_cast<int>(std::lround(p.y * 10)));
    lit += c.r > 200 && c.g > 160;
    const auto gap = at(img, static_cast<int>(std::lround(p.x * 10 + 7)), static_cast<int>(std::lround(p.y * 10 + 7)));
    dark_between += is_background(gap);
  }
  EXPECT_EQ(lit, 1000) << "every projectile shows at its spawn point";
  EXPECT_EQ(dark_between, 1000) << "and nothing between them";
}
