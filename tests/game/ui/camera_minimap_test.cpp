// The camera follower and the minimap, and the scene's wiring as a whole.
#include "game/ui/follow_target.h"
#include "game/ui/mini_map.h"
#include "game/ui/table.h"
#include "game/ui/ui_commands.h"
#include "platform/app/runner/automation.h"
#include "game/ui/ui_game.h"
#include "tests/game/ui/ui_fixture.h"

namespace rb::test {
namespace {

TEST(CameraFollow, FollowsTheLocalAvatarSmoothlyKeepingItsZ) {
  UiWorld u;
  FollowTarget* f = FollowTarget::In();
  ASSERT_TRUE(f);
  Transform& cam = f->transform();
  const float z = cam.position().z;
  u.step();
  EXPECT_EQ(cam.position(), Vec3(0, 0, z));  // no target: it stays
  Player_Control& p = u.avatar(0, Vec3(100, 0, 0));
  // The test never assigns the target; it has to be in place by the time avatar() returns.
  ASSERT_EQ(f->target.get(), &p.transform());
  // The camera goes back to the origin and the avatar to (100, -40), so both axes have a gap to
  // close. With a factor of 0.15, one step covers about 15 units in x and -6 in y.
  cam.set_position(Vec3(0, 0, z));
  p.transform().set_position(Vec3(100, -40, 0));
  u.w.input().set_touches({});
  const Vec3 before = cam.position();
  u.step();
  // The target is read after the step, so the expected value uses the avatar's position at the end
  // of that frame, even if the avatar moved during it.
  const Vec3 target = p.transform().position();
  EXPECT_NEAR(cam.position().x, before.x + (target.x - before.x) * 0.15f, 1e-3);
  EXPECT_NEAR(cam.position().y, before.y + (target.y - before.y) * 0.15f, 1e-3);
  EXPECT_FLOAT_EQ(cam.position().z, z);
  // A factor of 1 closes the whole gap in a single step.
  f->smoothTime = 1;
  u.step();
  EXPECT_NEAR(cam.position().x, p.transform().position().x, 1e-3);
  f->smoothTime = 3;  // clamped to 1
  u.step();
  EXPECT_NEAR(cam.position().y, p.transform().position().y, 1e-3);
  // Two steps pass before the reference position is taken, so the removal has gone through; from
  // then on, a camera without a target must not drift.
  u.w.destroy(&p.game_object());
  u.step(2);
  const Vec3 last = cam.position();
  u.step(3);
  EXPECT_EQ(cam.position(), last);
}

TEST(MiniMap, RenderTextureShownAndReArmed) {
  UiWorld u;
  MiniMap* m = u.w.find_object_of_type<MiniMap>();
  ASSERT_TRUE(m && m->rt);
  EXPECT_EQ(m->rt->width(), 256);
  EXPECT_EQ(m->rt->height(), 256);
  EXPECT_EQ(m->rt->depth_bits(), 16);
  // The minimap camera draws into the same texture that the raw image displays.
  EXPECT_EQ(m->cam->target, m->rt);
  EXPECT_EQ(m->rawimage->texture, m->rt);
  // ReText() turns the camera object off and leaves the texture uncreated, but the image keeps
  // pointing at the same texture object.
  m->ReText();
  EXPECT_FALSE(m->cam->game_object().active_self());
  EXPECT_FALSE(m->rt->is_created());
  EXPECT_EQ(m->rawimage->texture, m->rt);
}

// The minimap films the arena 410 units high into 256 pixels: an avatar's own picture is two
// pixels there. Each avatar carries a mark only the minimap camera films, a few pixels across,
// and the local avatar's is its own colour.
TEST(MiniMap, AvatarsShowAsMarksOfAFewPixelsTheLocalOneInItsOwnColour) {
  World w(UiWorld::options(21));
  World::Scope scope(w);
  net::Network::of(w).set_offline_mode(true);
  ASSERT_TRUE(w.load_scene("room_game"));
  w.run(6, kDt);
  MiniMap* m = w.find_object_of_type<MiniMap>();
  ASSERT_TRUE(m && m->cam);
  const int layer = w.project().layer("Minimap");
  ASSERT_GE(layer, 0);
  EXPECT_TRUE(m->cam->view().culling_mask & (1u << layer)) << "the minimap films the marks";
  ASSERT_TRUE(Camera::main());
  EXPECT_FALSE(Camera::main()->view().culling_mask & (1u << layer)) << "the arena's own view does not";
  const float px_per_unit = float(MiniMap::kSize) / (2 * m->cam->size);

  UI_Hero* bar = UI_Hero::In();
  ASSERT_TRUE(bar && bar->player);
  auto mark_of = [&](GameObject& avatar) -> ShapeRenderer* {
    for (Transform* t : avatar.transform().children())
      if (t->game_object().get_component<MiniMapMark>()) return t->game_object().get_component<ShapeRenderer>();
    return nullptr;
  };
  ShapeRenderer* mine = mark_of(bar->player->game_object());
  ASSERT_TRUE(mine);
  EXPECT_EQ(mine->game_object().layer(), layer);
  EXPECT_GE(mine->size.x * px_per_unit, 5.0f) << "the local avatar's mark, in minimap pixels";
  int bots = 0;
  for (GameObject* o : w.find_all_with_tag("Player")) {
    if (o == &bar->player->game_object()) continue;
    ShapeRenderer* other = mark_of(*o);
    ASSERT_TRUE(other) << o->path();
    ++bots;
    EXPECT_EQ(other->game_object().layer(), layer);
    EXPECT_GE(other->size.x * px_per_unit, 4.0f) << o->path();
    EXPECT_NE(other->color, mine->color) << "the local avatar stands out";
  }
  EXPECT_GT(bots, 0) << "bots came to compare with";
}

TEST(MatchUiScene, SingletonsAndJoystickWiring) {
  UiWorld u;
  EXPECT_TRUE(UI_Game::In());
  EXPECT_TRUE(UI_Hero::In());
  GameObject* sticks = u.w.find_with_tag("UIControlPlayer");
  ASSERT_TRUE(sticks);
  // A thumb on the left half drives "Move" and is on the UI, so it does not also aim.
  u.w.input().set_touches({Touch{1, {200, 200}, Touch::began}});
  u.step();
  // The same finger, id 1, must first begin in one frame and then move in a later one. The 60
  // units dragged to the right produce the positive x checked below.
  u.w.input().set_touches({Touch{1, {260, 200}, Touch::moved}});
  u.step();
  EXPECT_TRUE(u.w.input().joystick("Move").touched);
  EXPECT_GT(u.w.input().joystick("Move").x, 0.3f);
  EXPECT_TRUE(UiService::of(u.w).touch_on_ui(1));
  u.w.input().set_touches({Touch{1, {260, 200}, Touch::ended}});
  u.step();
  EXPECT_FALSE(u.w.input().joystick("Move").touched);
  // On a desktop the local avatar hides the sticks.
  u.avatar();
  // The same lookup succeeded at the start of the test, so a null result here means the sticks are
  // hidden.
  EXPECT_FALSE(u.w.find_with_tag("UIControlPlayer"));
}

TEST(MatchUiScene, TheWholeMatchSceneWiresTheInterfaceToTheLocalAvatar) {
  World w(UiWorld::options(21));
  World::Scope scope(w);
  // Offline mode is chosen before the scene loads, so it already holds when the scene's objects
  // start up.
  net::Network::of(w).set_offline_mode(true);
  ASSERT_TRUE(w.load_scene("room_game"));
  w.run(4, kDt);
  UI_Hero* bar = UI_Hero::In();
  ASSERT_TRUE(bar && bar->player) << "the local avatar registered with the bar";
  EXPECT_TRUE(bar->panel_end);  // the end panel lives in the room's part of the scene
  EXPECT_FALSE(bar->panel_end->active_self());
  EXPECT_EQ(FollowTarget::In()->target.get(), &bar->player->transform());
  EXPECT_EQ(bar->buttons().size(), 6u);
  EXPECT_EQ(bar->txt_box->text, std::to_string(bar->player->player_box));
  // After the scoreboard's next pass the player heads or follows the bots, named with a space.
  auto* table = w.find_object_of_type<Table>();
  bool listed = false;
  // rfind(" ", 0) == 0 means that the text starts with a space; one such row is enough.
  for (auto& row : table->info_player_obj) listed |= row->get_component<Text>()->text.rfind(" ", 0) == 0;
  EXPECT_TRUE(listed);
}

TEST(MatchUiAutomation, ClicksThroughTheUiAndSaysWhyNot) {
  UiWorld u;
  Player_Control& p = u.avatar(30);
  Automation a(u.w, kDt);
  register_ui_commands(a);
  Json ok = a.handle(Json{{"cmd", "click"}, {"path", "GameCanvas/BtnScan"}});
  EXPECT_TRUE(ok["ok"]) << ok.dump();
  // The scan costs 20, so 30 - 20 = 10 shows that the click reached the button's handler and not
  // just the object.
  EXPECT_EQ(p.player_box, 10);
  struct Bad {
    Json cmd;
    const char* says;
  };
  // An empty expected text matches any message, so the HUD case only requires a refusal. The last
  // two cases differ only in the text argument, which shows that it is checked before the input
  // field is looked for.
  const Bad bad[] = {
      {{{"cmd", "click"}, {"path", "GameCanvas/Nowhere"}}, "no active object"},
      {{{"cmd", "click"}, {"path", "GameCanvas/HUD"}}, ""},
      {{{"cmd", "type"}, {"text", "x"}}, "no input field"},
      {{{"cmd", "type"}}, "must be a string"},
  };
  for (const Bad& b : bad) {
    Json r = a.handle(b.cmd);
    EXPECT_FALSE(r["ok"]) << b.cmd.dump();
    // A reply without an error entry reads as an empty string, which fails every case that expects
    // a particular message.
    EXPECT_NE(r.value("error", std::string()).find(b.says), std::string::npos) << r.dump();
  }
}

}  // namespace
}  // namespace rb::test
