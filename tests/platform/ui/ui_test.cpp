// UI behaviour on a headless world: layout, what a press reaches, typing, dropdowns, budgets.
#include <gtest/gtest.h>

#include <functional>

#include "platform/core/world.h"
#include "platform/render/system/render_service.h"
#include "platform/ui/ui_service.h"

using namespace rb;

namespace {

// Gives each test a headless world with an empty canvas on a 1280 x 720 screen. The scope and both
// services are declared after the world because they are built from it.
struct Ui : ::testing::Test {
  World w;
  World::Scope scope{w};
  RenderService& rs = RenderService::of(w);
  UiService& ui = UiService::of(w);
  glm::ivec2 screen{1280, 720};
  GameObject* canvas = nullptr;

  void SetUp() override {
    // The callback reads the member on each call, so a test can assign a new screen size and see
    // it at the next layout.
    rs.attach(&rs.renderer(), [this] { return screen; });
    rs.set_headless_stats(true);
    canvas = w.create_object("Canvas");
    canvas->add_component<Canvas>();
    canvas->add_component<RectTransform>();
  }
  // Creates a child with a single anchor point, given as a fraction of the parent. The position is
  // the offset from that point, in canvas units with y upwards.
  GameObject* node(const char* name, GameObject* parent, Vec2 anchor, Vec2 pos, Vec2 size) {
    GameObject* o = w.create_object(name, &parent->transform());
    auto* rt = o->add_component<RectTransform>();
    rt->set_anchor(anchor);
    rt->anchored_position = pos;
    rt->size_delta = size;
    return o;
  }
  // The button is anchored to the middle of its parent and is 200 x 80, so it reaches 100 units to
  // each side of its position. The counter is written through the pointer on each click and must
  // outlive the button's use.
  GameObject* button(const char* name, GameObject* parent, Vec2 pos, int* clicks) {
    GameObject* o = node(name, parent, {0.5f, 0.5f}, pos, {200, 80});
    o->add_component<Image>()->sprite = "button";
    o->add_component<Button>()->add_listener([clicks] { ++*clicks; });
    return o;
  }
  // A full press and release at a screen pixel, one frame each.
  void tap(Vec2 px) {
    w.input().set_mouse(px);
    w.input().set_mouse_button(0, true);
    // Press and release need separate steps, so that the UI sees the button go down in one frame
    // and up in the next.
    w.step(1.0f / 30);
    w.input().set_mouse_button(0, false);
    w.step(1.0f / 30);
  }
  // Layout runs first, so the result is right even for a widget created or moved since the last
  // step. The point is in screen pixels, ready for tap or a touch.
  Vec2 centre(GameObject* o) {
    ui.layout();
    const render::Rect r = ui.screen_rect(*o);
    return {r.x + r.w / 2, r.y + r.h / 2};
  }
};

// Runs a piece of test code as its start.
struct FillsOnStart : Component {
  RB_NO_DECLARATIONS(FillsOnStart)
  std::function<void()> fn;
  void start() override { fn(); }
};

}  // namespace

RB_COMPONENT(FillsOnStart)

namespace {

TEST_F(Ui, AnchorsPivotsAndTheCanvasScaleFollowTheScreen) {
  GameObject* corner = node("corner", canvas, {1, 1}, {-20, -20}, {100, 50});
  // With the pivot at the top right, the offset of -20 is measured from that corner of the widget.
  // Its left edge is then 1280 - 20 - 100 = 1160 and its bottom edge 720 - 20 - 50 = 650.
  corner->get_component<RectTransform>()->pivot = {1, 1};
  GameObject* full = node("full", canvas, {0, 0}, {0, 0}, {0, 0});
  // A margin of 10 on each side leaves 1260 x 700 of the 1280 x 720 canvas.
  full->get_component<RectTransform>()->stretch(10);
  struct Case {
    glm::ivec2 screen;
    float scale;
  };
  // All three screens have the same 16:9 shape, so the rectangles in canvas units stay equal and
  // only the scale differs. The corner's 100 units become 200 pixels at scale 2.
  for (const Case c : {Case{{1280, 720}, 1.0f}, Case{{2560, 1440}, 2.0f}, Case{{640, 360}, 0.5f}}) {
    screen = c.screen;
    ui.layout();
    EXPECT_FLOAT_EQ(canvas->get_component<Canvas>()->scale, c.scale);
    const render::Rect r = corner->get_component<RectTransform>()->rect;  // canvas units
    EXPECT_FLOAT_EQ(r.x, 1280 - 20 - 100);
    EXPECT_FLOAT_EQ(r.y, 720 - 20 - 50);
    const render::Rect f = full->get_component<RectTransform>()->rect;
    EXPECT_FLOAT_EQ(f.w, 1260);
    EXPECT_FLOAT_EQ(f.h, 700);
    EXPECT_FLOAT_EQ(ui.screen_rect(*corner).w, 100 * c.scale);
  }
  screen = {1920, 720};  // a wider phone: the canvas grows in width, not in scale only
  ui.layout();
  EXPECT_GT(canvas->get_component<Canvas>()->size.x, 1280);
}

TEST_F(Ui, LayoutGroupsPlaceChildrenInChildOrder) {
  GameObject* bar = node("bar", canvas, {0.5f, 0}, {0, 60}, {1000, 100});
  auto* row = bar->add_component<HorizontalLayoutGroup>();
  row->spacing = 10;
  std::vector<GameObject*> kids;
  for (int i = 0; i < 3; ++i) kids.push_back(node("b", bar, {0, 0}, {0, 0}, {80, 80}));
  // The order becomes 1, 0, 2. Each place is 80 wide plus a gap of 10, so the children start at 0,
  // 90 and 180 from the bar's left edge.
  kids[1]->transform().set_as_first_sibling();
  GameObject* shop = node("shop", canvas, {0.5f, 0.5f}, {0, 0}, {400, 400});
  auto* grid = shop->add_component<GridLayoutGroup>();
  // Three columns need 3 x 100 + 2 x 10 = 320 units and a fourth would need 430, so a width of 400
  // holds three.
  grid->cell_size = {100, 120};
  grid->spacing = {10, 10};
  std::vector<GameObject*> cells;
  // The size of 1 x 1 is replaced by the grid's cell size, as the width check at the end shows.
  for (int i = 0; i < 5; ++i) cells.push_back(node("c", shop, {0, 0}, {0, 0}, {1, 1}));
  ui.layout();
  const float x0 = bar->get_component<RectTransform>()->rect.x;
  EXPECT_FLOAT_EQ(kids[1]->get_component<RectTransform>()->rect.x, x0) << "first in the bar is first in the list";
  EXPECT_FLOAT_EQ(kids[0]->get_component<RectTransform>()->rect.x, x0 + 90);
  EXPECT_FLOAT_EQ(kids[2]->get_component<RectTransform>()->rect.x, x0 + 180);
  const render::Rect s = shop->get_component<RectTransform>()->rect;
  const render::Rect c4 = cells[4]->get_component<RectTransform>()->rect;  // 3 columns fit in 400
  // Index 4 is the second cell of the second row. It starts one cell and one gap from the left,
  // 110, and its lower edge is two cells and one gap below the top, 120 + 10 + 120 = 250.
  EXPECT_FLOAT_EQ(c4.x, s.x + 110);
  EXPECT_FLOAT_EQ(c4.y, s.y + s.h - 250);
  EXPECT_FLOAT_EQ(c4.w, 100);
}

// A column of buttons standing on the bottom edge, with a row of two half-width ones: hidden
// buttons take no room and the others close up (a row's last one takes the whole width).
TEST_F(Ui, LayoutGroupsCloseUpAroundHiddenChildren) {
  GameObject* column = node("column", canvas, {0, 0}, {230, 300}, {360, 600});
  auto* col = column->add_component<HorizontalLayoutGroup>();
  col->vertical = true;
  col->expand = true;
  col->spacing = 10;
  col->child_alignment = "lower_left";
  GameObject* top = node("top", column, {0, 0}, {0, 0}, {360, 40});
  GameObject* pair = node("pair", column, {0, 0}, {0, 0}, {360, 48});
  auto* pr = pair->add_component<HorizontalLayoutGroup>();
  pr->expand = true;
  pr->spacing = 10;
  GameObject* left = node("left", pair, {0, 0}, {0, 0}, {170, 48});
  GameObject* right = node("right", pair, {0, 0}, {0, 0}, {170, 48});
  GameObject* bottom = node("bottom", column, {0, 0}, {0, 0}, {360, 96});
  auto rect = [](GameObject* o) { return o->get_component<RectTransform>()->rect; };
  ui.layout();
  const render::Rect c = rect(column);
  EXPECT_FLOAT_EQ(rect(bottom).y, c.y) << "the column stands on its bottom edge";
  EXPECT_FLOAT_EQ(rect(pair).y, c.y + 96 + 10);
  EXPECT_FLOAT_EQ(rect(top).y, c.y + 96 + 10 + 48 + 10);
  EXPECT_FLOAT_EQ(rect(left).w, 175);
  EXPECT_FLOAT_EQ(rect(right).x, rect(left).x + 185);

  left->set_active(false);
  ui.layout();
  EXPECT_FLOAT_EQ(rect(right).x, c.x) << "the row's other button takes the hidden one's half";
  EXPECT_FLOAT_EQ(rect(right).w, 360);

  right->set_active(false);
  ui.layout();
  EXPECT_FLOAT_EQ(rect(top).y, c.y + 96 + 10) << "a row with nothing shown takes no room";
  bottom->set_active(false);
  ui.layout();
  EXPECT_FLOAT_EQ(rect(top).y, c.y);
  EXPECT_FLOAT_EQ(rect(top).w, 360) << "expand: the column's width";
}

TEST_F(Ui, APressGoesToTheTopmostWidgetOnly) {
  int under = 0, over = 0;
  // On screen "a" covers x from 540 to 740 and "b" from 590 to 790. A tap at 680 hits both, and
  // one at 550 hits only "a".
  GameObject* a = button("a", canvas, {0, 0}, &under);
  GameObject* b = button("b", canvas, {50, 0}, &over);  // later sibling: on top where they overlap
  tap({640 + 40, 360});
  EXPECT_EQ(over, 1);
  EXPECT_EQ(under, 0);
  tap({640 - 90, 360});
  EXPECT_EQ(under, 1);
  EXPECT_TRUE(ui.pointer_over_ui());
  w.input().set_mouse({5, 5});
  w.step(1.0f / 30);
  EXPECT_FALSE(ui.pointer_over_ui());
  // Press on one button, release on the other: nobody clicks.
  w.input().set_mouse(centre(a) - Vec2(80, 0));
  w.input().set_mouse_button(0, true);
  w.step(1.0f / 30);
  w.input().set_mouse(centre(b) + Vec2(80, 0));
  w.input().set_mouse_button(0, false);
  w.step(1.0f / 30);
  EXPECT_EQ(under + over, 2);
  b->get_component<Button>()->interactable = false;
  // x = 760 lies on "b" only.
  tap({640 + 120, 360});
  EXPECT_EQ(over, 1) << "a disabled button takes the press and does nothing";
}

TEST_F(Ui, AutomationClickGoesThroughTheSameHitTest) {
  int clicks = 0, other = 0;
  GameObject* play = button("Play", canvas, {0, 0}, &clicks);
  std::string err;
  EXPECT_TRUE(ui.click(*play, err)) << err;
  EXPECT_EQ(clicks, 1);
  GameObject* panel = node("panel_connecting", canvas, {0, 0}, {0, 0}, {0, 0});
  // Stretched without a margin, the panel fills the canvas and lies over the button as a later
  // sibling. The automation click must fail just as a real press would, and name what is in the
  // way.
  panel->get_component<RectTransform>()->stretch();
  panel->add_component<Image>()->sprite = "panel";
  EXPECT_FALSE(ui.click(*play, err));
  EXPECT_NE(err.find("covered by Canvas/panel_connecting"), std::string::npos) << err;
  // The panel is hidden first, so that the next refusal is about the button being inactive and not
  // about being covered.
  panel->set_active(false);
  play->set_active(false);
  EXPECT_FALSE(ui.click(*play, err));
  EXPECT_NE(err.find("not active"), std::string::npos);
  GameObject* label = node("label", canvas, {0.5f, 0.5f}, {0, 0}, {10, 10});
  // A text alone has nothing to click, so the click is refused even though the label is active.
  label->add_component<Text>()->text = "hi";
  EXPECT_FALSE(ui.click(*label, err));
  EXPECT_NE(err.find("no interactable"), std::string::npos);
  (void)other;
}

TEST_F(Ui, InputFieldTakesFocusTypingAndLetsGo) {
  GameObject* name = node("inputName", canvas, {0.5f, 0.5f}, {0, 100}, {400, 70});
  name->add_component<Image>()->sprite = "field";
  auto* f = name->add_component<InputField>();
  f->character_limit = 8;
  std::vector<bool> keyboard;
  // The hook records each request to show or hide text entry, in order, so the final comparison
  // also catches repeated calls.
  ui.set_text_input_hook([&](bool on) { keyboard.push_back(on); });
  std::string ended;
  f->on_end_edit.push_back([&](const std::string& t) { ended = t; });
  ui.text_input("ignored");
  EXPECT_EQ(f->text, "") << "no focus, no typing";
  tap(centre(name));
  ASSERT_TRUE(f->focused());
  ui.text_input("gust");
  ui.text_input("ไทย");  // three Thai code points
  // A control character is dropped and does not use up any of the limit.
  ui.text_input("\x01");
  EXPECT_EQ(f->text, "gustไทย");
  // The field holds 4 + 3 = 7 code points with a limit of 8, so only the "a" fits and the rest is
  // cut. Counting bytes would go wrong here, as each Thai letter takes three in UTF-8.
  ui.text_input("abc");
  EXPECT_EQ(f->text, "gustไทยa") << "eight code points at most";
  w.input().set_key("Backspace", true);
  // One key press held for one step removes one code point. The release gets its own step as well.
  w.step(1.0f / 30);
  w.input().set_key("Backspace", false);
  w.step(1.0f / 30);
  EXPECT_EQ(f->text, "gustไทย");
  f->backspace();
  EXPECT_EQ(f->text, "gustไท") << "backspace removes a whole code point";
  // Pressing elsewhere takes the focus away, which delivers the final text to the end-edit
  // listener and releases text entry.
  tap({10, 10});  // elsewhere
  EXPECT_FALSE(f->focused());
  EXPECT_EQ(ended, "gustไท");
  EXPECT_EQ(keyboard, (std::vector<bool>{true, false})) << "text entry asked for, then released";
}

// Presses faster than the frames (or a script's) all reach the field, in order with the text.
TEST_F(Ui, EveryKeyPressReachesTheFocusedFieldInOrderHoweverFast) {
  GameObject* name = node("inputName", canvas, {0.5f, 0.5f}, {0, 100}, {400, 70});
  name->add_component<Image>()->sprite = "field";
  auto* f = name->add_component<InputField>();
  f->text = "gust1234";
  tap(centre(name));
  ASSERT_TRUE(f->focused());
  Input& in = w.input();
  auto press = [&](const char* key) {
    in.set_key(key, true);
    in.set_key(key, false);
  };
  auto with_ctrl = [&](const char* key) {
    in.set_key("LeftControl", true);
    press(key);
    in.set_key("LeftControl", false);
  };
  auto with_shift = [&](const char* key) {
    in.set_key("LeftShift", true);
    press(key);
    in.set_key("LeftShift", false);
  };
  struct Step {
    const char* what;
    std::function<void()> keys;  // all between two frames
    const char* expected;
  } steps[] = {
      {"five Backspaces in one frame", [&] { for (int i = 0; i < 5; ++i) press("Backspace"); }, "gus"},
      {"text and keys keep their order", [&] { in.add_text("ab"); press("Backspace"); in.add_text("c"); }, "gusac"},
      {"Home, then typing", [&] { press("Home"); in.add_text("X"); }, "Xgusac"},
      {"End, two lefts, typing", [&] { press("End"); press("LeftArrow"); press("LeftArrow"); in.add_text("-"); },
       "Xgus-ac"},
      {"right, Delete before the caret's right", [&] { press("RightArrow"); press("Delete"); }, "Xgus-a"},
      {"a held Backspace repeating", [&] { in.set_key("Backspace", true); in.repeat_key("Backspace");
                                            in.set_key("Backspace", false); }, "Xgus"},
      {"shift+left selects, typing replaces", [&] { with_shift("LeftArrow"); with_shift("LeftArrow"); in.add_text("ру"); },
       "Xgру"},
      {"Ctrl+A, then typing replaces everything", [&] { with_ctrl("A"); in.add_text("ok"); }, "ok"},
      {"a plain A is no command", [&] { press("A"); press("Home"); press("Backspace"); }, "ok"},
      {"Ctrl+A, then Backspace empties", [&] { with_ctrl("A"); press("Backspace"); }, ""},
  };
  for (const Step& s : steps) {
    s.keys();
    w.step(1.0f / 30);
    EXPECT_EQ(f->text, s.expected) << s.what;
  }
  press("Return");
  w.step(1.0f / 30);
  EXPECT_FALSE(f->focused());
}

// What a frame draws is laid out as it stands when drawn: widgets made or hidden by the frame's own
// starts (a lobby filling its shop on its first frame) are in place, not where nothing laid them out.
TEST_F(Ui, AFrameDrawsTheWidgetsItsStartsMadeWhereTheLayoutPutsThem) {
  GameObject* shop = node("shop", canvas, {0.5f, 0.5f}, {0, 0}, {400, 400});
  shop->add_component<GridLayoutGroup>()->cell_size = {100, 120};
  GameObject* test = node("test", canvas, {0, 0}, {100, 100}, {80, 40});
  GameObject* made = nullptr;
  w.step(1.0f / 30);
  auto* filler = w.create_object("filler")->add_component<FillsOnStart>();
  filler->fn = [&] {
    made = node("card", shop, {0, 0}, {0, 0}, {1, 1});
    made->add_component<Text>()->text = "300G";
    test->set_active(false);
  };
  w.step(1.0f / 30);
  ASSERT_NE(made, nullptr);
  const render::Rect s = shop->get_component<RectTransform>()->rect;
  const render::Rect c = made->get_component<RectTransform>()->rect;
  EXPECT_FLOAT_EQ(c.x, s.x) << "the card drawn in its cell, not at the origin";
  EXPECT_FLOAT_EQ(c.y, s.y + s.h - 120);
  EXPECT_FLOAT_EQ(c.w, 100);
}

TEST_F(Ui, DropdownOpensSelectsAndReportsItself) {
  GameObject* dd = node("dropboxSV", canvas, {0.5f, 0.5f}, {0, 200}, {300, 60});
  dd->add_component<Image>()->sprite = "button";
  auto* d = dd->add_component<Dropdown>();
  d->options = {"eu", "us", "asie", "jp", "russia", "canada"};
  Dropdown* got = nullptr;
  d->on_value_changed.push_back([&](Dropdown& x) { got = &x; });
  // The step fills the caption from the option at the starting value, index 0.
  w.step(1.0f / 30);
  EXPECT_EQ(d->caption_text, "eu");
  d->caption_text = "us";  // code may set the caption to anything
  tap(centre(dd));
  ASSERT_TRUE(d->expanded());
  // The list opens below, one row of 51 units per option; the fifth row is "russia".
  const render::Rect r = ui.screen_rect(*dd);
  // y grows upwards, so the list lies at smaller y: a gap of 8, then rows of 51. Going down 4.5
  // rows reaches the middle of the fifth, index 4. The widget's lower edge is at 530, which puts
  // the tap at 292.5.
  tap({r.x + r.w / 2, r.y - 8 - 51.0f * 4.5f});
  EXPECT_FALSE(d->expanded());
  EXPECT_EQ(got, d);
  EXPECT_EQ(d->value, 4);
  EXPECT_EQ(d->caption_text, "russia");
  got = nullptr;
  // The caption no longer matches the option's text, but the value is still 4. Choosing that row
  // again must count as no change, so neither the caption is reset nor the listener called.
  d->caption_text = "russia (EU-East)";
  tap(centre(dd));
  tap({r.x + r.w / 2, r.y - 8 - 51.0f * 4.5f});  // the current choice again
  EXPECT_FALSE(d->expanded());
  EXPECT_EQ(got, nullptr);
  EXPECT_EQ(d->caption_text, "russia (EU-East)") << "nothing changes";
  tap(centre(dd));
  // The point is near the top left corner of the screen, away from both the widget and its list.
  tap({5, 700});  // outside the list: closes, selects nothing
  EXPECT_FALSE(d->expanded());
  EXPECT_EQ(got, nullptr);
}

TEST_F(Ui, TouchesOnTheUiAreMarkedAndALobbyDrawsInAFewCalls) {
  int clicks = 0;
  GameObject* b = button("b", canvas, {0, 0}, &clicks);
  // Touches are told apart by their ids: 7 starts on the button and 8 on bare screen, in the same
  // frame.
  w.input().set_touches({Touch{7, centre(b), Touch::began}, Touch{8, {20, 20}, Touch::began}});
  w.step(1.0f / 30);
  EXPECT_TRUE(ui.touch_on_ui(7));
  EXPECT_FALSE(ui.touch_on_ui(8)) << "a touch on the arena steers the game";
  // The touch ends over the button it began on, so it clicks just as a mouse release would.
  w.input().set_touches({Touch{7, centre(b), Touch::ended}});
  w.step(1.0f / 30);
  EXPECT_EQ(clicks, 1);

  // The twelve entries are 90 wide and 100 apart, so they do not overlap and the last one ends at
  // 1215, inside the 1280 wide screen. Each holds a background, a picture and a price, which makes
  // 36 graphics for at most four draws.
  for (int i = 0; i < 12; ++i) {
    GameObject* e = node("entry", canvas, {0, 0}, {70.0f + 100 * i, 300}, {90, 110});
    e->add_component<Image>()->sprite = "slot";
    GameObject* pic = node("pic", e, {0.5f, 0.5f}, {0, 10}, {64, 64});
    pic->add_component<Image>()->sprite = "hero/Squire";
    GameObject* price = node("price", e, {0.5f, 0}, {0, 14}, {90, 24});
    price->add_component<Text>()->text = std::to_string(100 * i) + "G";
  }
  w.step(1.0f / 30);
  EXPECT_LE(rs.last_stats().draw_calls, 4) << "pictures and labels batch across the whole shop";
}

TEST_F(Ui, SliderReadsAsAFractionAndDragsWhenInteractable) {
  GameObject* hp = node("slider_Hp", canvas, {0.5f, 0.5f}, {0, 0}, {400, 30});
  auto* s = hp->add_component<Slider>();
  s->max_value = 100;
  s->value = 25;
  EXPECT_FLOAT_EQ(s->normalized(), 0.25f);
  // A value above the maximum is kept as it is, and only the fraction is clamped to 1.
  s->value = 130;
  EXPECT_FLOAT_EQ(s->normalized(), 1.0f);
  tap(centre(hp));
  EXPECT_FLOAT_EQ(s->value, 130) << "a readout ignores the pointer";
  s->interactable = true;
  // The slider is 400 wide, so 100 left of the centre is 100 from its left end, a quarter of the
  // range: 25 of 100.
  tap(centre(hp) - Vec2(100, 0));
  EXPECT_NEAR(s->value, 25, 0.5f);
}

TEST_F(Ui, JoystickFloatsUnderTheThumbAndReportsThroughInput) {
  GameObject* zone = node("Move", canvas, {0, 0}, {0, 0}, {0, 0});
  auto* rt = zone->get_component<RectTransform>();
  // The anchors span the left half of the canvas at full height. With a size delta of zero the
  // zone fills exactly that area, 640 x 720 pixels on this screen.
  rt->anchor_min = {0, 0};
  rt->anchor_max = {0.5f, 1};
  rt->pivot = {0, 0};
  auto* j = zone->add_component<Joystick>();
  j->radius = 90;
  w.input().set_touches({Touch{3, {200, 200}, Touch::began}});
  w.step(1.0f / 30);
  EXPECT_TRUE(w.input().joystick("Move").touched);
  EXPECT_EQ(j->base(), Vec2(200, 200)) << "the base comes to the thumb";
  EXPECT_TRUE(ui.touch_on_ui(3));
  // The thumb moves 45 pixels from the base at (200, 200). Over a radius of 90 that reads as 0.5.
  w.input().set_touches({Touch{3, {245, 200}, Touch::moved}});
  w.step(1.0f / 30);
  EXPECT_NEAR(w.input().joystick("Move").x, 0.5f, 1e-4);
  EXPECT_NEAR(w.input().joystick("Move").distance, 0.5f, 1e-4);
  // 400 pixels up is well past the radius, so both the axis and the distance stop at 1.
  w.input().set_touches({Touch{3, {200, 600}, Touch::moved}});  // far beyond the reach
  w.step(1.0f / 30);
  EXPECT_NEAR(w.input().joystick("Move").y, 1.0f, 1e-4);
  EXPECT_NEAR(w.input().joystick("Move").distance, 1.0f, 1e-4);
  // The touch still belongs to the joystick although it ends at x = 900, beyond the zone's edge at
  // 640, so the release resets the reading.
  w.input().set_touches({Touch{3, {900, 600}, Touch::ended}});  // lifted outside the zone
  w.step(1.0f / 30);
  EXPECT_FALSE(w.input().joystick("Move").touched);
  EXPECT_EQ(w.input().joystick("Move").distance, 0);
  // The mouse drives it as well (desktop testing); a press outside the zone does nothing.
  w.input().set_mouse({900, 300});
  w.input().set_mouse_button(0, true);
  w.step(1.0f / 30);
  EXPECT_FALSE(w.input().joystick("Move").touched);
  w.input().set_mouse_button(0, false);
  w.step(1.0f / 30);
  w.input().set_mouse({100, 100});
  w.input().set_mouse_button(0, true);
  w.step(1.0f / 30);
  // The press at (100, 100) set the base, so moving down by 90, the full radius, gives -1.
  w.input().set_mouse({100, 10});
  w.step(1.0f / 30);
  EXPECT_NEAR(w.input().joystick("Move").y, -1.0f, 1e-4);
  // No step runs before the check, so switching the zone off must itself clear the reading.
  zone->set_active(false);  // hidden mid-drag: it lets go
  EXPECT_FALSE(w.input().joystick("Move").touched);
}

}  // namespace
