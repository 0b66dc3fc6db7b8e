/*
 * Builds objects from the templates in the test content and checks both outcomes. A good template
 * must fill the declared fields, resolve references and place the children. A bad one must yield
 * null, one error line and no trace in the world. The recording component's journal shows whether
 * anything woke on the way.
 */
#include <gtest/gtest.h>

#include "fixture.h"

using namespace rb;
using rbtest::Recorder;

TEST(Content, TemplatesFillDeclaredFieldsAndResolvePaths) {
  World w(rbtest::test_options());
  GameObject* go = w.instantiate("Probe", {3, 4, 0}, quat_z_deg(0));
  ASSERT_NE(go, nullptr);
  auto* r = go->get_component<Recorder>();
  EXPECT_EQ(r->label, "probe");
  EXPECT_FLOAT_EQ(r->speed, 2.5f);
  EXPECT_EQ(r->target.get(), &go->transform().find("arm/hand")->game_object());
  EXPECT_EQ(go->tag, "Player");
  EXPECT_EQ(go->layer(), w.layer("Player"));
  // The root is placed at (3, 4) without rotation and the hand ends at (4, 6), so the offsets
  // along arm and hand add up to (1, 2).
  Vec3 hand = r->target->transform().position();
  EXPECT_NEAR(hand.x, 4, 1e-5);
  EXPECT_NEAR(hand.y, 6, 1e-5);

  // The automation's get / set use the same declarations.
  const FieldInfo* speed = r->type().field("speed");
  ASSERT_NE(speed, nullptr);
  EXPECT_EQ(speed->write(r), Json(2.5));
  LoadContext ctx;
  std::string err;
  EXPECT_TRUE(speed->read(r, Json(7), ctx, err));
  EXPECT_FLOAT_EQ(r->speed, 7);
  // A value of the wrong type is refused and the field keeps its earlier 7.
  EXPECT_FALSE(speed->read(r, Json("x"), ctx, err));
  EXPECT_FLOAT_EQ(r->speed, 7);
  ASSERT_NE(r->type().method("Tick"), nullptr);
  EXPECT_TRUE(r->call("Tick"));
  EXPECT_EQ(r->ticks, 1);
}

TEST(Content, BadTemplatesAreOneClearErrorAndLeaveNothingBehind) {
  struct Case {
    const char* path;
    std::vector<const char*> expect;  // pieces of the error line
  } cases[] = {
      {"BadField", {"BadField.json", "'Bad/inner'", "field 'speed'", "expected number"}},
      {"UnknownComponent", {"UnknownComponent.json", "'Bad'", "unknown component 'NoSuchThing'"}},
      {"UnknownField", {"UnknownField.json", "no field 'colour'", "label"}},
      {"BadTag", {"BadTag.json", "unknown tag 'Nope'"}},
      {"Broken", {"Broken.json", "not valid JSON"}},
      {"Missing", {"'Missing' not found"}},
      {"../content/project", {"not a resource path"}},
  };
  for (auto& c : cases) {
    // A new world per case makes the count of exactly one log line meaningful.
    World w(rbtest::test_options());
    // The journal is shared by the whole test program, so entries from earlier tests have to go
    // first.
    rbtest::journal().clear();
    size_t before = w.objects().size();
    EXPECT_EQ(w.instantiate(c.path, {0, 0, 0}, quat_z_deg(0)), nullptr) << c.path;
    EXPECT_EQ(w.objects().size(), before) << c.path;
    EXPECT_TRUE(rbtest::journal().empty()) << c.path << ": a half-built object woke";
    ASSERT_FALSE(w.log().lines().empty());
    const LogLine& line = w.log().lines().back();
    EXPECT_EQ(line.level, LogLevel::error);
    for (const char* piece : c.expect) EXPECT_NE(line.text.find(piece), std::string::npos) << line.text;
    EXPECT_EQ(w.log().lines().size(), 1u) << "one line per failure";
  }
}
