// Renders the game's look into PNGs for review: a match screen (arena, boxes, obstacles, armies,
// bullets, effects, labels, HUD, joysticks), a lobby-like screen and the dice board, through the
// same render service and UI the game uses. Needs a display (run under xvfb-run on a headless machine).
//
//   ringbound-look-preview [--out DIR] [--width W --height H]
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "platform/app/sdl/sdl_backend.h"
#include "platform/core/world.h"
#include "platform/render/system/render_service.h"
#include "platform/ui/ui_service.h"

using namespace rb;

namespace {

GameObject* node(World& w, const char* n, GameObject* parent, Vec2 anchor, Vec2 pos, Vec2 size) {
  GameObject* o = w.create_object(n, &parent->transform());
  auto* rt = o->add_component<RectTransform>();
  rt->set_anchor(anchor);
  rt->anchored_position = pos;
  rt->size_delta = size;
  return o;
}

Image* image(GameObject* o, const char* sprite, bool sliced = false) {
  auto* i = o->add_component<Image>();
  i->sprite = sprite;
  if (sliced) i->image_type = "sliced";
  return i;
}

Text* text(GameObject* o, const std::string& s, float size, const char* align = "middle_center", bool bold = true) {
  auto* t = o->add_component<Text>();
  t->text = s;
  t->font_size = size;
  t->alignment = align;
  t->bold = bold;
  t->outline = true;
  return t;
}

const char* kHeroes[] = {"hero/Squire", "hero/Archer", "hero/Gunner", "hero/Mage", "hero/Golem", "hero/Scout",
                         "hero/Sniper", "hero/Bombard", "hero/Phoenix", "hero/Paladin", "hero/Guard", "hero/Titan",
                         "hero/Warden", "hero/Sentinel", "hero/Slinger", "hero/Ranger", "hero/Pikeman", "hero/Crossbow"};

void build_match(World& w) {
  GameObject* cam = w.create_object("Main Camera");
  cam->tag = "MainCamera";
  cam->transform().set_position({12, 6, -10});
  cam->add_component<Camera>()->size = 17;
  w.create_object("Floor")->add_component<ArenaFloor>();
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-22, 40), v(-10, 24), ang(0, 360);
  auto sprite = [&](const char* name, Vec3 p, float rot, int order, Vec2 size = {0, 0}) {
    GameObject* o = w.create_object(name);
    o->transform().set_position(p);
    o->transform().set_euler_angles({0, 0, rot});
    auto* s = o->add_component<SpriteRenderer>();
    s->sprite = name;
    s->order = order;
    s->size = size;
    return o;
  };
  for (int i = 0; i < 40; ++i) sprite(i % 9 ? "box" : "box_gold", {u(rng), v(rng), 0}, 0, 2);
  sprite("rock", {-6, 16, 0}, 20, 3);
  sprite("bush", {30, -4, 0}, 0, 3);
  sprite("pillar", {22, 20, 0}, 0, 3);
  auto army = [&](Vec2 c, const char* body, int heroes, float facing, const char* name, int first) {
    GameObject* a = sprite(body, {c.x, c.y, 0}, facing, 5);
    if (std::string(body) == "avatar") sprite("make", {c.x, c.y, 0}, 0, 4, {5, 5});
    for (int h = 0; h < heroes; ++h) {
      const int ring = h < 6 ? 1 : 2, k = h < 6 ? h : h - 6;
      const float t = (ring % 2 ? 0.0f : 45.0f) + 360.0f * static_cast<float>(k) / static_cast<float>(6 * ring);
      const float r = 3.0f * static_cast<float>(ring) + 1;
      sprite(kHeroes[(first + h) % 18], {c.x + r * std::cos(glm::radians(t)), c.y + r * std::sin(glm::radians(t)), 0}, facing, 4);
    }
    GameObject* label = w.create_object("name");
    label->transform().set_position({c.x, c.y + 2.6f, 0});
    label->add_component<TextRenderer>()->text = name;
    (void)a;
  };
  army({12, 6}, "avatar", 18, 20, "gust512", 0);
  army({32, 14}, "bot", 10, 200, "Bot Rex", 5);
  army({-8, -2}, "bot", 6, 340, "Bot Kiwi", 11);
  for (int i = 0; i < 24; ++i) {
    const float t = static_cast<float>(i) * 1.7f;
    sprite(i % 3 == 0 ? "bullet_magic" : i % 3 == 1 ? "bullet_basic" : "bullet_arrow",
           {12 + 4 * std::cos(0.35f) + t * 0.9f, 6 + t * 0.33f, 0}, 20, 6, {0.9f, 0.45f});
  }
  sprite("fx_explosion", {27, 12, 0}, 0, 7, {4, 4});
  sprite("fx_hit", {29.5f, 13.5f, 0}, 30, 7, {2, 2});

  GameObject* canvas = w.create_object("Canvas");
  canvas->add_component<Canvas>();
  canvas->add_component<RectTransform>();
  // Top-left: score, box points, army, health.
  GameObject* stats = node(w, "Stats", canvas, {0, 1}, {240, -70}, {440, 110});
  image(stats, "panel", true);
  GameObject* sc = node(w, "score", stats, {0, 1}, {60, -30}, {40, 40});
  image(sc, "icon_score");
  text(node(w, "txt_score", stats, {0, 1}, {140, -30}, {110, 40}), "1280", 28, "middle_left");
  image(node(w, "box", stats, {0, 1}, {240, -30}, {40, 40}), "icon_box");
  text(node(w, "txt_box", stats, {0, 1}, {320, -30}, {110, 40}), "340", 28, "middle_left");
  image(node(w, "heart", stats, {0, 0}, {40, 32}, {36, 36}), "icon_heart");
  auto* hp = node(w, "slider_Hp", stats, {0, 0}, {200, 32}, {280, 26})->add_component<Slider>();
  hp->value = 0.72f;
  image(node(w, "army", stats, {1, 0}, {-60, 32}, {34, 34}), "icon_army");
  text(node(w, "txt_max", stats, {1, 0}, {-22, 32}, {50, 34}), "18", 24, "middle_center");
  // Top-right: scoreboard.
  GameObject* board = node(w, "Table", canvas, {1, 1}, {-170, -130}, {320, 230});
  image(board, "panel", true);
  const char* rows[] = {" gust512 - 1280", "Bot Rex - 940", " mira - 610", "Bot Kiwi - 220"};
  for (int i = 0; i < 4; ++i) text(node(w, "row", board, {0.5f, 1}, {0, -36.0f - 46.0f * static_cast<float>(i)}, {280, 40}), rows[i], 24, "middle_left", i == 0);
  // Bottom: hero bar.
  GameObject* bar = node(w, "panel_hero", canvas, {0.5f, 0}, {0, 70}, {1100, 110});
  auto* row = bar->add_component<HorizontalLayoutGroup>();
  row->child_alignment = "middle_center";
  row->spacing = 8;
  for (int i = 0; i < 10; ++i) {
    GameObject* b = node(w, "BtnHero", bar, {0, 0}, {0, 0}, {96, 104});
    image(b, "slot", true);
    b->add_component<Button>();
    image(node(w, "img_hero", b, {0.5f, 0.5f}, {0, 8}, {70, 70}), kHeroes[i]);
    text(node(w, "txt_hero", b, {0, 1}, {18, -16}, {30, 26}), std::to_string((i + 1) % 10), 20, "middle_center");
    text(node(w, "txt_box", b, {0.5f, 0}, {0, 14}, {90, 26}), std::to_string(10 + 5 * i), 20, "middle_center");
    if (i == 2) {
      auto* cd = image(node(w, "img_delay", b, {0.5f, 0.5f}, {0, 0}, {96, 104}), "cooldown");
      cd->image_type = "filled";
      cd->fill_amount = 0.6f;
    }
  }
  GameObject* scan = node(w, "btnScan", canvas, {1, 0}, {-80, 200}, {110, 110});
  image(scan, "button", true);
  image(node(w, "icon", scan, {0.5f, 0.5f}, {0, 4}, {64, 64}), "icon_scan");
  GameObject* exit = node(w, "btnExit", canvas, {1, 1}, {-60, -290}, {84, 84});
  image(exit, "button_red", true);
  image(node(w, "icon", exit, {0.5f, 0.5f}, {0, 2}, {48, 48}), "icon_exit");
  GameObject* mv = node(w, "Move", canvas, {0, 0}, {0, 0}, {0, 0});
  mv->get_component<RectTransform>()->anchor_max = {0.35f, 0.6f};
  mv->get_component<RectTransform>()->pivot = {0, 0};
  mv->add_component<Joystick>()->rest = {0.45f, 0.55f};
}

void build_lobby(World& w) {
  GameObject* cam = w.create_object("Main Camera");
  cam->tag = "MainCamera";
  auto* c = cam->add_component<Camera>();
  c->background = {0.15f, 0.2f, 0.36f, 1};
  cam->transform().set_position({0, 0, -10});
  w.create_object("Floor")->add_component<ArenaFloor>();
  GameObject* logo = w.create_object("logo");
  logo->transform().set_position({-14, 7, 0});
  auto* ls = logo->add_component<SpriteRenderer>();
  ls->sprite = "logo";
  ls->size = {8, 8};
  GameObject* canvas = w.create_object("Canvas");
  canvas->add_component<Canvas>();
  canvas->add_component<RectTransform>();
  text(node(w, "Title", canvas, {0, 1}, {400, -80}, {500, 80}), "RINGBOUND", 64);
  GameObject* gold = node(w, "Gold", canvas, {1, 1}, {-150, -60}, {240, 70});
  image(gold, "panel", true);
  image(node(w, "icon", gold, {0, 0.5f}, {44, 0}, {46, 46}), "icon_gold");
  text(node(w, "txt_gold", gold, {0.5f, 0.5f}, {26, 0}, {150, 50}), "700G", 32);
  GameObject* left = node(w, "Player", canvas, {0, 0.5f}, {250, -40}, {420, 360});
  image(left, "panel", true);
  text(node(w, "NameLabel", left, {0.5f, 1}, {0, -40}, {380, 40}), "Your name", 24, "middle_left", false);
  GameObject* field = node(w, "inputName", left, {0.5f, 1}, {0, -100}, {380, 64});
  image(field, "field", true);
  field->add_component<InputField>()->text = "gust512";
  text(node(w, "RegionLabel", left, {0.5f, 1}, {0, -160}, {380, 40}), "Region", 24, "middle_left", false);
  GameObject* dd = node(w, "dropboxSV", left, {0.5f, 1}, {0, -220}, {380, 64});
  image(dd, "button", true);
  auto* d = dd->add_component<Dropdown>();
  d->options = {"eu", "us", "asie", "jp", "russia", "canada"};
  text(node(w, "txt_status", left, {0.5f, 0}, {0, 40}, {380, 40}), "JoinedLobby", 22, "middle_center", false);
  GameObject* shop = node(w, "contac_buyHero", canvas, {1, 0.5f}, {-390, -40}, {700, 380});
  image(shop, "panel", true);
  GameObject* grid_holder = node(w, "grid", shop, {0.5f, 0.5f}, {0, 0}, {660, 340});
  auto* grid = grid_holder->add_component<GridLayoutGroup>();
  grid->cell_size = {100, 106};
  grid->spacing = {10, 10};
  for (int i = 0; i < 18; ++i) {
    GameObject* e = node(w, "BuyHero", grid_holder, {0, 0}, {0, 0}, {1, 1});
    image(e, "slot", true);
    e->add_component<Button>();
    image(node(w, "pic", e, {0.5f, 0.5f}, {0, 12}, {66, 66}), kHeroes[i]);
    text(node(w, "price", e, {0.5f, 0}, {0, 16}, {96, 26}), i < 6 ? "OWNED" : std::to_string(100 * i) + "G", 19);
    if (i >= 12) image(node(w, "lock", e, {1, 1}, {-20, -20}, {30, 30}), "icon_lock");
  }
  GameObject* play = node(w, "Play", canvas, {0.5f, 0}, {0, 80}, {340, 100});
  image(play, "button_green", true);
  play->add_component<Button>();
  text(node(w, "label", play, {0.5f, 0.5f}, {20, 4}, {300, 90}), "PLAY", 44);
  image(node(w, "icon", play, {0.5f, 0.5f}, {-80, 4}, {50, 50}), "icon_play");
  GameObject* reward = node(w, "btnRward", canvas, {0, 0}, {150, 80}, {220, 90});
  image(reward, "button_gold", true);
  image(node(w, "icon", reward, {0, 0.5f}, {50, 4}, {50, 50}), "icon_video");
  text(node(w, "label", reward, {0.5f, 0.5f}, {30, 4}, {140, 60}), "+500", 30);
}

void build_dice(World& w) {
  GameObject* cam = w.create_object("Main Camera");
  cam->tag = "MainCamera";
  auto* c = cam->add_component<Camera>();
  c->orthographic = false;
  c->fov = 50;
  c->background = {0.12f, 0.16f, 0.28f, 1};
  cam->transform().set_position({0, 7, -6.5f});
  cam->transform().set_euler_angles({48, 0, 0});
  GameObject* board = w.create_object("Board");
  board->transform().local_scale = {8, 1, 8};
  board->add_component<MeshRenderer>()->mesh = "board";
  for (int i = 0; i < 3; ++i) {
    GameObject* d = w.create_object("Dice");
    d->transform().set_position({-1.5f + 1.5f * static_cast<float>(i), 0.5f, -0.5f});
    d->transform().set_euler_angles({static_cast<float>(25 * i), static_cast<float>(40 + 30 * i), 0});
    d->add_component<MeshRenderer>()->mesh = "cube";
  }
  GameObject* piece = w.create_object("Piece");
  piece->transform().set_position({-3.2f, 0, 3.2f});
  piece->transform().local_scale = {0.9f, 0.9f, 0.9f};
  auto* pm = piece->add_component<MeshRenderer>();
  pm->mesh = "piece";
  pm->color = {0.9f, 0.28f, 0.3f, 1};
  GameObject* canvas = w.create_object("Canvas");
  canvas->add_component<Canvas>();
  canvas->add_component<RectTransform>();
  text(node(w, "state", canvas, {0.5f, 1}, {0, -50}, {800, 60}), "ทอยลูกเต๋า", 44);
}

}  // namespace

int main(int argc, char** argv) {
  std::string out = ".";
  int width = 1280, height = 720;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--out" && i + 1 < argc) out = argv[++i];
    else if (a == "--width" && i + 1 < argc) width = std::atoi(argv[++i]);
    else if (a == "--height" && i + 1 < argc) height = std::atoi(argv[++i]);
  }
  app::SdlBackend backend;
  std::string err;
  if (!backend.open({.title = "Ringbound look", .width = width, .height = height, .high_dpi = false, .vsync = false}, &err)) {
    std::fprintf(stderr, "look-preview: %s\n", err.c_str());
    return 1;
  }
  for (int scene = 0; scene < 3; ++scene) {
    World w;
    World::Scope scope(w);
    RenderService& rs = RenderService::of(w);
    rs.attach(&backend.renderer(), [&] { return backend.drawable_size(); });
    UiService::of(w);
    if (scene == 0) build_match(w);
    else if (scene == 1) build_lobby(w);
    else build_dice(w);
    w.step(1.0f / 30);
    w.step(1.0f / 30);
    const char* names[] = {"/look_match.png", "/look_lobby.png", "/look_dice.png"};
    const std::string path = out + names[scene];
    if (!rs.screenshot(path, err)) {
      std::fprintf(stderr, "look-preview: %s\n", err.c_str());
      return 1;
    }
    std::printf("%s: %d draw calls, %d instances\n", path.c_str(), rs.last_stats().draw_calls, rs.last_stats().instances);
  }
  return 0;
}
