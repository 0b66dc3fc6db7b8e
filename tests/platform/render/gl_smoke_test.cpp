// A real window under a private Xvfb, drawing through Mesa's GLES 3: sprites, shapes and text
// (Latin and Thai), render textures, material passes, immediate drawing and instanced meshes.
// Checks colours at known places, not a byte-exact golden image. The frame is saved as a PNG
// next to the test binary for a human to look at.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <cmath>
#include <memory>

#include <glm/gtc/matrix_transform.hpp>

#include "platform/core/world.h"
#include "platform/render/system/render_service.h"
#include "platform/ui/ui_service.h"
#include "platform/render/atlas.h"
#include "platform/render/font.h"
#include "platform/render/material_file.h"
#include "platform/render/renderer.h"
#include "tests/platform/render/xvfb_window.h"

using namespace rb::render;

namespace {

// The window size is also the scale of the checks: pixel positions below are worked out from it,
// and it is half of the 1280 x 720 UI reference.
constexpr int W = 640, H = 360;

struct Rgb {
  int r, g, b;
};
Rgb rgb(const Image& img, int x, int y) {
  const auto p = img.at(x, y);
  return {p.r, p.g, p.b};
}
// Compares each channel separately, so one channel that is off by more than tol fails the match
// however close the others are.
bool near(Rgb a, Rgb b, int tol = 24) {
  return std::abs(a.r - b.r) <= tol && std::abs(a.g - b.g) <= tol && std::abs(a.b - b.b) <= tol;
}
// World point (world units = pixels, origin at the window centre) to image pixel.
Rgb world_px(const Image& img, float x, float y) {
  // Image rows run downwards while world y runs up, hence the minus. World (-250, -100) is read at
  // pixel (70, 280).
  return rgb(img, static_cast<int>(W / 2 + x), static_cast<int>(H / 2 - y));
}
// Counts nearly white pixels in a rectangle whose right and bottom bounds are excluded.
// Coordinates are image pixels from the top left, so callers convert from world positions
// themselves.
int bright_pixels(const Image& img, int x0, int y0, int x1, int y1) {
  int n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const auto p = img.at(x, y);
      if (p.r > 200 && p.g > 200 && p.b > 200) ++n;
    }
  return n;
}

class GlSmoke : public rb::test::WindowSuite<W, H> {
 protected:
  void SetUp() override {
    WindowSuite::SetUp();
    if (!ready()) return;
    ASSERT_EQ(backend->drawable_size(), glm::ivec2(W, H));
  }
  Renderer& r() { return backend->renderer(); }
  static Camera pixel_camera() {
    Camera c;
    c.ortho_size = H / 2.0f;  // one world unit per pixel
    c.background = Color::hex(0x1b2133ff);
    return c;
  }
};

TEST_F(GlSmoke, SpritesShapesAndTextInFewDrawCalls) {
  std::string err;
  auto atlas = Atlas::load(r(), Atlas::build_dir(), "game", &err);
  ASSERT_TRUE(atlas) << err;
  auto font = Font::load(r(), Font::default_paths(), &err);
  ASSERT_TRUE(font) << err;

  DrawList list;
  list.set_white(atlas->white());
  const Color red = Color::hex(0xe5484dff), green = Color::hex(0x30a46cff);
  list.rect({-300, -150, 100, 100}, {.color = red, .order = 1});
  list.circle({0, 0}, 50, {.color = green, .order = 1});
  list.ring({200, 0}, 40, 10, {.color = Color::hex(0x3e63ddff), .order = 1});
  list.rounded_rect({-300, 40, 120, 60}, 16, {.color = Color::hex(0xffb224ff), .order = 0});
  list.line({-100, -160}, {100, -160}, 6, {.color = colors::white, .order = 1});
  // Hundreds of sprites, interleaved with shapes in submission order.
  const SpriteFrame& hero = atlas->get("hero/Squire");
  // Ten rows of forty sprites, from x = -310 to 314 and y = 110 to 164, keep clear of the places
  // sampled below. The eight circles submitted between them have the same order, so they would
  // split the sprites into many draws if batching followed submission order.
  for (int i = 0; i < 400; ++i) {
    const float x = -310.0f + static_cast<float>(i % 40) * 16.0f, y = 110.0f + static_cast<float>(i / 40) * 6.0f;
    list.sprite(hero, {x, y}, {12, 12}, 0.1f * static_cast<float>(i), {.order = 2});
    if (i % 50 == 0) list.circle({x, y - 20}, 3, {.color = colors::white, .order = 2});
  }
  list.text(*font, "Ringbound 123", {60, -110}, 28, {.color = colors::white, .order = 3});
  list.text(*font, "สวัสดีชาวโลก", {60, -70}, 28, {.color = colors::white, .order = 3});

  r().begin_frame(W, H);
  r().render(pixel_camera(), list);
  const FrameStats stats = r().stats();
  // The pixels are read before present, because a GL back buffer is not guaranteed to keep its
  // contents once it has been swapped.
  Image img = r().read_pixels();
  r().end_frame();
  backend->present();
  save_png(img, "gl_smoke_scene.png");

  ASSERT_EQ(img.width, W);
  EXPECT_LE(stats.draw_calls, 16) << "sprites, shapes and text must batch";
  EXPECT_GE(stats.instances, 400);
  EXPECT_TRUE(near(world_px(img, -250, -100), {0xe5, 0x48, 0x4d}));
  EXPECT_TRUE(near(world_px(img, 0, 0), {0x30, 0xa4, 0x6c}));
  // x = 235 is 35 units from the ring's centre, within the 10 wide band at radius 40. x = 200 is
  // the centre itself.
  EXPECT_TRUE(near(world_px(img, 235, 0), {0x3e, 0x63, 0xdd})) << "ring band";
  EXPECT_TRUE(near(world_px(img, 200, 0), {0x1b, 0x21, 0x33})) << "ring hole shows the background";
  EXPECT_TRUE(near(world_px(img, -240, 70), {0xff, 0xb2, 0x24}));
  EXPECT_TRUE(near(world_px(img, 0, -160 + 0.5f), {255, 255, 255}, 40)) << "line";
  EXPECT_TRUE(near(world_px(img, 300, -150), {0x1b, 0x21, 0x33})) << "clear colour";
  // Text: a good number of white pixels where each line is, none where nothing was drawn.
  EXPECT_GT(bright_pixels(img, W / 2 + 60, H / 2 + 85, W / 2 + 300, H / 2 + 115), 150) << "Latin line";
  EXPECT_GT(bright_pixels(img, W / 2 + 60, H / 2 + 45, W / 2 + 300, H / 2 + 75), 150) << "Thai line";
  EXPECT_EQ(bright_pixels(img, W / 2 + 60, H / 2 + 120, W / 2 + 300, H / 2 + 140), 0);
  EXPECT_GT(font->glyph(0x0E2A, 28).face, 0) << "Thai comes from the Thai face of the chain";
}

TEST_F(GlSmoke, RenderTextureIsTargetAndImageAndSurvivesRelease) {
  auto rt = r().create_render_texture(64, 64, 16);
  DrawList scene;
  // Far larger than the camera's view, so it fills the target whatever its size. The black
  // background means that green can only come from this rectangle.
  scene.rect({-1000, -1000, 2000, 2000}, {.color = Color::hex(0x00ff00ff)});
  Camera cam;
  cam.target = rt;
  cam.background = colors::black;

  DrawList screen;
  // This list is built once, before anything was rendered into rt, and is used in both rounds. Its
  // entry must therefore follow rt through being released and created again.
  screen.texture(*rt, {-100, -50, 200, 100}, {});
  for (int round = 0; round < 2; ++round) {
    r().begin_frame(W, H);
    // The target has to be rendered before the screen list that shows it.
    r().render(cam, scene);
    r().render(pixel_camera(), screen);
    Image shown = r().read_pixels();
    Image target = r().read_pixels(rt.get());
    r().end_frame();
    EXPECT_TRUE(near(rgb(target, 32, 32), {0, 255, 0})) << "round " << round;
    EXPECT_TRUE(near(world_px(shown, 0, 0), {0, 255, 0})) << "round " << round;
    rt->release();  // recreated on the next render into it
    EXPECT_FALSE(rt->is_created());
  }
}

TEST_F(GlSmoke, BlitRunsTheMaterialPassAndImmediateDrawUsesThePixelMatrix) {
  std::string err;
  // The blit binds the source image to _MainTex, and its vertex shader supplies v_uv, so a pass
  // must use exactly these names. _Tint comes from the material property of the same name.
  auto invert = r().create_shader("invert", Renderer::blit_vertex_source(), R"(#version 300 es
precision mediump float;
uniform sampler2D _MainTex;
uniform vec4 _Tint;
in vec2 v_uv;
out vec4 o;
void main() { vec4 c = texture(_MainTex, v_uv); o = vec4((vec3(1.0) - c.rgb) * _Tint.rgb, 1.0); }
)", &err);
  ASSERT_TRUE(invert) << err;
  Material m;
  m.add_pass(r().create_shader("copy", Renderer::blit_vertex_source(), R"(#version 300 es
precision mediump float;
uniform sampler2D _MainTex;
in vec2 v_uv;
out vec4 o;
void main() { o = texture(_MainTex, v_uv); }
)"));
  // Passes are numbered in the order they are added, so this is pass 1. The copy in pass 0 would
  // leave the picture blue, which shows whether blit honours the index.
  m.add_pass(invert);
  m.set_color("_Tint", Color{1, 0.5f, 1, 1});

  auto src = r().create_render_texture(32, 32, 0);
  auto dst = r().create_render_texture(32, 32, 0);
  DrawList fill;
  fill.rect({-1000, -1000, 2000, 2000}, {.color = Color{0.0f, 0.0f, 1.0f, 1.0f}});
  Camera cam;
  cam.target = src;
  r().begin_frame(W, H);
  r().render(cam, fill);
  // Blue (0, 0, 1) inverts to (1, 1, 0). Multiplied by the tint (1, 0.5, 1) it becomes (1, 0.5,
  // 0), or about (255, 128, 0) in bytes.
  r().blit(*src, dst.get(), m, 1);
  Image out = r().read_pixels(dst.get());
  // Immediate mode: y-down pixel rectangle in the top-left corner of the screen.
  Camera clear = pixel_camera();
  // The empty list draws nothing, but the camera still clears the window to its background, the
  // colour expected beside the rectangle.
  r().render(clear, DrawList{});
  r().push_matrix();
  // H is passed as the bottom edge and 0 as the top, which makes y grow downwards. The push and
  // pop around it bring back the previous matrix.
  r().load_pixel_matrix(0, W, H, 0);
  r().draw_texture({0, 0, 100, 50}, *dst);
  r().pop_matrix();
  Image screen = r().read_pixels();
  r().end_frame();
  EXPECT_TRUE(near(rgb(out, 16, 16), {255, 128, 0})) << "blue inverted is yellow, tinted to orange";
  EXPECT_TRUE(near(rgb(screen, 50, 25), {255, 128, 0}));
  EXPECT_TRUE(near(rgb(screen, 150, 25), {0x1b, 0x21, 0x33}));
}

TEST_F(GlSmoke, InstancedCubesThroughAPerspectiveCamera) {
  Mesh cube = make_cube(1.0f);
  auto lit = r().make_lit_material(Color::hex(0xf5d90aff));
  std::vector<glm::mat4> ms;
  for (int i = 0; i < 1500; ++i) {
    const float x = static_cast<float>(i % 50) - 25.0f, z = static_cast<float>(i / 50);
    // Scale is applied first and translation second, so the cubes shrink to 0.6 in place and keep
    // a spacing of one unit.
    ms.push_back(glm::scale(glm::translate(glm::mat4(1), {x, 0, z + 5}), glm::vec3(0.6f)));
  }
  DrawList list;
  ASSERT_TRUE(list.mesh_instanced(cube, 0, *lit, {ms.data(), 1023}));
  // More than 1023 matrices must be split by the caller: the 1500 here go in as 1023 and 477.
  ASSERT_TRUE(list.mesh_instanced(cube, 0, *lit, {ms.data() + 1023, ms.size() - 1023}));
  EXPECT_FALSE(list.mesh_instanced(cube, 0, *lit, ms)) << "over 1023 per draw is refused";
  // Cube faces are separate submeshes; the whole cube is submesh 0..5 here: draw all faces.
  DrawList faces;
  // One submission per face gives the 6 draws and 6 x 1023 = 6138 instances expected below.
  for (int f = 0; f < 6; ++f) faces.mesh_instanced(cube, f, *lit, {ms.data(), 1023});
  Camera cam;
  cam.projection = Projection::perspective;
  cam.position = {0, 6, -4};
  // A positive turn about x tilts the view downwards. From above and behind the first row at z =
  // 5, the camera looks down over the field.
  cam.rotation = glm::angleAxis(glm::radians(35.0f), glm::vec3{1, 0, 0});
  cam.background = colors::black;
  r().begin_frame(W, H);
  r().render(cam, faces);
  const FrameStats s = r().stats();
  Image img = r().read_pixels();
  r().end_frame();
  save_png(img, "gl_smoke_cubes.png");
  EXPECT_EQ(s.draw_calls, 6);
  EXPECT_EQ(s.instances, 6 * 1023);
  int lit_px = 0;
  // Every fourth pixel in both directions is tested, 160 x 90 = 14400 samples, so lit_px counts
  // samples and not pixels.
  for (int y = 0; y < H; y += 4)
    for (int x = 0; x < W; x += 4) {
      const auto p = img.at(x, y);
      // Yellow has red and green but hardly any blue. The low limit of 60 also accepts faces that
      // are shaded dark, while the black background fails it.
      if (p.r > 60 && p.g > 60 && p.b < 40) ++lit_px;
    }
  EXPECT_GT(lit_px, 500) << "yellow cubes cover a good part of the frame";
}

TEST_F(GlSmoke, WorldSceneWithUiThroughTheRenderServiceAndAScreenshot) {
  using namespace rb;
  World w;
  World::Scope scope(w);
  RenderService& rs = RenderService::of(w);
  rs.attach(&r(), [] { return glm::ivec2(W, H); });
  UiService& ui = UiService::of(w);
  GameObject* cam = w.create_object("Main Camera");
  cam->tag = "MainCamera";
  cam->transform().set_position({0, 0, -10});
  auto* c = cam->add_component<rb::Camera>();
  // The view is 20 units high on 360 rows, so one world unit is 18 pixels. The box check at the
  // end depends on this.
  c->size = 10;
  c->background = {0.1f, 0.5f, 0.2f, 1};  // green field: distinct from every UI colour
  for (int i = 0; i < 30; ++i) {
    GameObject* box = w.create_object("Box");
    box->transform().set_position({-14.0f + static_cast<float>(i % 10) * 1.5f, -8.0f + static_cast<float>(i / 10) * 1.5f, 0});
    box->add_component<SpriteRenderer>()->sprite = "box";
  }
  GameObject* canvas = w.create_object("Canvas");
  canvas->add_component<rb::Canvas>();
  canvas->add_component<RectTransform>();
  // Creates a child of parent with a rectangle. The anchor is a fraction of the parent and the
  // position an offset from that point: {1, 0.5} with -220 puts the panel 220 reference units left
  // of the canvas's right edge.
  auto node = [&](const char* n, GameObject* parent, Vec2 anchor, Vec2 pos, Vec2 size) {
    GameObject* o = w.create_object(n, &parent->transform());
    auto* rt = o->add_component<RectTransform>();
    rt->set_anchor(anchor);
    rt->anchored_position = pos;
    rt->size_delta = size;
    return o;
  };
  GameObject* panel = node("Panel", canvas, {1, 0.5f}, {-220, 0}, {400, 600});
  panel->add_component<rb::Image>()->sprite = "panel";
  panel->get_component<rb::Image>()->image_type = "sliced";
  GameObject* title = node("Title", panel, {0.5f, 1}, {0, -60}, {380, 60});
  title->add_component<rb::Text>()->text = "Ringbound";
  title->get_component<rb::Text>()->font_size = 44;
  title->get_component<rb::Text>()->bold = true;
  GameObject* play = node("Play", panel, {0.5f, 0}, {0, 80}, {300, 90});
  play->add_component<rb::Image>()->sprite = "button_green";
  play->get_component<rb::Image>()->image_type = "sliced";
  play->add_component<Button>();
  GameObject* label = node("Label", play, {0.5f, 0.5f}, {0, 4}, {300, 90});
  label->add_component<rb::Text>()->text = "PLAY";
  GameObject* hero = node("Hero", panel, {0.5f, 0.5f}, {0, 40}, {128, 128});
  hero->add_component<rb::Image>()->sprite = "hero/Squire";

  // A single step runs the whole frame, as nothing here calls the renderer directly. Statistics,
  // screenshot and screen rectangles are valid only after it.
  w.step(1.0f / 30);
  backend->present();
  EXPECT_LE(rs.last_stats().draw_calls, 8) << "world and UI together stay within a handful of draws";
  const std::string path = "gl_smoke_world_ui.png";
  std::string err;
  ASSERT_TRUE(rs.screenshot(path, err)) << err;
  render::Image shot;
  ASSERT_TRUE(load_png(path, shot, &err)) << err;
  ASSERT_EQ(shot.width, W);
  // UI is laid out on a 1280 x 720 reference scaled to 640 x 360: half size.
  const render::Rect pr = ui.screen_rect(*play);
  // screen_rect measures from the bottom and the image from the top, hence H minus the centre. The
  // button is 150 pixels wide here, so 50 left of the centre is still on it but beside the white
  // label.
  const int px = static_cast<int>(pr.x + pr.w / 2 - 50), py = H - static_cast<int>(pr.y + pr.h / 2);
  EXPECT_TRUE(near(rgb(shot, px, py), {0x30, 0xa4, 0x6c}, 30)) << "the green Play button";
  EXPECT_TRUE(near(rgb(shot, 20, 20), {26, 128, 51}, 12)) << "the camera's background";
  const render::Rect panel_r = ui.screen_rect(*panel);
  // 30 pixels in from the left edge is past the sliced border. The hero picture, 64 pixels wide in
  // the middle of a 200 pixel panel, begins only at 68.
  EXPECT_TRUE(near(rgb(shot, static_cast<int>(panel_r.x + 30), H - static_cast<int>(panel_r.y + panel_r.h / 2)), {0x26, 0x2f, 0x4a}, 20))
      << "the dark panel";
  int white = 0;
  const render::Rect tr = ui.screen_rect(*title);
  // The rectangle's top edge, y + h from the bottom, gives the first image row, and its bottom
  // edge gives the last.
  for (int y = H - static_cast<int>(tr.y + tr.h); y < H - static_cast<int>(tr.y); ++y)
    for (int x = static_cast<int>(tr.x); x < static_cast<int>(tr.x + tr.w); ++x) white += shot.at(x, y).r > 220 && shot.at(x, y).g > 220;
  EXPECT_GT(white, 100) << "the title is written";
  // The first box stands at (-14, -8), which at 18 pixels per unit is column 320 - 252 = 68 and
  // row 180 + 144 = 324.
  const auto box_px = shot.at(W / 2 - static_cast<int>(14 * H / 20.0f), H / 2 + static_cast<int>(8 * H / 20.0f));
  EXPECT_GT(box_px.r, box_px.g) << "a wooden box where the first one stands";
}

TEST_F(GlSmoke, OutlineMaterialChainDrawsARimAroundTheLayer) {
  // The image effect's pass chain, as the outline component runs it, on a 64 x 64 white square.
  std::string err;
  auto outline = load_material(r(), RB_SHADER_DIR, "outline", &err);
  ASSERT_TRUE(outline) << err;
  auto blur = load_material(r(), RB_SHADER_DIR, "blur", &err);
  ASSERT_TRUE(blur) << err;
  ASSERT_EQ(outline->pass_count(), 2);
  ASSERT_EQ(blur->pass_count(), 3);
  const int S = 128;
  // A GL pass must not sample the texture it writes to, so each step needs a separate destination,
  // and the blur needs scratch to alternate with down.
  auto input = r().create_render_texture(S, S, 1), recolor = r().create_render_texture(S, S, 1);
  auto down = r().create_render_texture(S, S, 1), scratch = r().create_render_texture(S, S, 1);
  auto out = r().create_render_texture(S, S, 1);
  DrawList layer;
  layer.rect({-32, -32, 64, 64}, {.color = colors::white, .layer = 16});
  Camera cam;
  cam.ortho_size = S / 2.0f;
  // Only bit 16 is set, which matches the layer of the rectangle above. With any other layer it
  // would be culled and no rim would appear.
  cam.culling_mask = 1u << 16;
  cam.target = input;
  cam.background = colors::magenta;
  outline->set_color("_OutlineCol", Color{1, 0.8f, 0, 1});
  outline->set_float("_GradientStrengthModifier", 4.0f);
  r().begin_frame(W, H);
  r().render(cam, layer);
  const float size = 1.5f, f = 1.0f / 4;
  blur->set_vector("_Parameter", {size * f, -size * f, 0, 0});
  r().blit(*input, recolor.get(), *outline, 0);
  r().blit(*recolor, down.get(), *blur, 0);
  // Each round blurs from down to scratch with pass 1 and back with pass 2, so the result always
  // ends in down, where the last pass reads it. The offsets are 0.375 in the first round and 1.375
  // in the second, with the second component mirrored.
  for (int i = 0; i < 2; ++i) {
    blur->set_vector("_Parameter", {size * f + static_cast<float>(i), -size * f - static_cast<float>(i), 0, 0});
    r().blit(*down, scratch.get(), *blur, 1);
    r().blit(*scratch, down.get(), *blur, 2);
  }
  outline->set_float("_Solid", 0.0f);
  // The final pass reads two images: the recoloured layer as its source and the blurred one
  // through this property. It must therefore come after the blur loop.
  outline->set_texture("_BlurTex", down);
  r().blit(*recolor, out.get(), *outline, 1);
  Image img = r().read_pixels(out.get());
  r().end_frame();
  // One rectangle, two preparing blits, two rounds of two blur passes and the final blit make 8.
  // The counts are still readable after end_frame.
  EXPECT_EQ(r().stats().draw_calls, 1 + 2 + 4 + 1);
  // At one pixel per unit the square covers columns 32 to 95. Column 97 is just outside its right
  // edge, and (4, 4) is too far away for the blur to reach.
  const auto rim = img.at(S / 2 + 33, S / 2), inside = img.at(S / 2, S / 2), far = img.at(4, 4);
  EXPECT_GT(rim.a, 40) << "just outside the square";
  EXPECT_GT(rim.r, rim.b) << "in the outline colour";
  EXPECT_EQ(inside.a, 0) << "the objects themselves are not covered";
  EXPECT_EQ(far.a, 0);
}

TEST_F(GlSmoke, SdlEventsBecomePlainInputEvents) {
  using T = rb::app::InputEvent::Type;
  std::vector<rb::app::InputEvent> drained;
  backend->poll_events(drained);  // whatever the window manager sent at start
  // SDL copies the event into its queue, so passing the address of the parameter is enough and the
  // caller may reuse its struct. SDL_PushEvent returns 1 only if the event was queued, not when a
  // filter dropped it.
  auto push = [](SDL_Event e) { ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError(); };
  SDL_Event k{};
  k.type = SDL_KEYDOWN;
  k.key.keysym.sym = SDLK_1;
  push(k);
  k.type = SDL_KEYUP;
  k.key.keysym.sym = SDLK_ESCAPE;
  push(k);
  SDL_Event m{};
  m.type = SDL_MOUSEBUTTONDOWN;
  m.button.button = SDL_BUTTON_LEFT;
  m.button.x = 10;
  m.button.y = 20;  // from the window's top
  push(m);
  SDL_Event t{};
  t.type = SDL_TEXTINPUT;
  // The text field is a fixed array inside the event, so the copy is bounded by its size and ends
  // with a zero.
  std::snprintf(t.text.text, sizeof t.text.text, "%s", "ก");
  push(t);
  SDL_Event win{};
  win.type = SDL_WINDOWEVENT;
  win.window.event = SDL_WINDOWEVENT_MINIMIZED;
  push(win);
  win.window.event = SDL_WINDOWEVENT_RESTORED;
  push(win);
  SDL_Event f{};
  f.type = SDL_FINGERDOWN;
  // SDL gives finger positions as fractions of the window measured from the top. 0.75 down is a
  // quarter up from the bottom, so the expected position is (160, 90).
  f.tfinger.x = 0.25f;
  f.tfinger.y = 0.75f;
  f.tfinger.fingerId = 4;
  push(f);
  std::vector<rb::app::InputEvent> ev;
  backend->poll_events(ev);
  // The checks below index the first seven events in the order they were pushed. More may follow,
  // because the window system can add its own.
  ASSERT_GE(ev.size(), 7u);
  EXPECT_EQ(ev[0].type, T::key_down);
  EXPECT_EQ(ev[0].key, "Alpha1");
  EXPECT_EQ(ev[1].type, T::key_up);
  EXPECT_EQ(ev[1].key, "Escape");
  EXPECT_EQ(ev[2].type, T::mouse_down);
  EXPECT_EQ(ev[2].position, glm::vec2(10, H - 20)) << "game code measures from the bottom";
  EXPECT_EQ(ev[3].type, T::text);
  EXPECT_EQ(ev[3].text, "ก");
  EXPECT_EQ(ev[4].type, T::pause) << "minimised";
  EXPECT_EQ(ev[5].type, T::resume) << "restored";
  // The pause was undone by the restore event, so the backend must not still report itself as
  // paused.
  EXPECT_FALSE(backend->paused());
  EXPECT_EQ(ev[6].type, T::touch_down);
  EXPECT_EQ(ev[6].finger, 4);
  EXPECT_EQ(ev[6].position, glm::vec2(W * 0.25f, H * 0.25f));
  EXPECT_FALSE(backend->quit_requested());
}

}  // namespace
