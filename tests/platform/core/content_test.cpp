#include <unistd.h>

#include <filesystem>
#include <fstream>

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

namespace {
// A content folder of its own for damaged files: a valid project, a "good" scene with one object,
// and whatever file the case damages.
struct ScratchContent {
  std::filesystem::path root;
  explicit ScratchContent(const std::string& tag) {
    root = std::filesystem::temp_directory_path() / ("rb-damaged-" + tag + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "resources");
    std::filesystem::create_directories(root / "scenes");
    write("project.json", R"({"tags": ["Player"], "layers": {"0": "Default", "8": "Player"}})");
    write("scenes/good.json", R"({"objects": [{"name": "Kept", "components": [{"type": "Recorder"}]}]})");
  }
  ~ScratchContent() { std::filesystem::remove_all(root); }
  void write(const std::string& rel, const std::string& text) { std::ofstream(root / rel) << text; }
};

bool has_all(const std::string& line, const std::vector<std::string>& pieces) {
  for (auto& p : pieces)
    if (line.find(p) == std::string::npos) return false;
  return true;
}
}  // namespace

// Damaged templates and scenes: loading the scene fails with one error line naming the file, the
// object and the field, and the scene that was there stays, awake and untouched.
TEST(Content, DamagedFilesGiveOneErrorLineAndKeepTheSceneAsItWas) {
  struct Case {
    const char* name;
    const char* file;  // written below the content folder
    const char* text;
    const char* scene;  // the scene loaded after "good"
    std::vector<std::string> expect;
  } cases[] = {
      {"name not a string", "resources/T.json", R"({"name": false, "x": 1})",
       R"({"objects": [{"template": "T"}]})", {"T.json", "'name' must be a string"}},
      {"name a number", "resources/T.json", R"({"name": 3})", R"({"objects": [{"template": "T"}]})",
       {"T.json", "'name' must be a string"}},
      {"unknown key", "resources/T.json", R"({"name": "Hero", "colour": 1})",
       R"({"objects": [{"template": "T"}]})", {"T.json", "'Hero'", "unknown key 'colour'"}},
      {"field of the wrong type", "resources/T.json",
       R"({"name": "Hero", "children": [{"name": "arm", "components": [{"type": "Recorder", "ticks": 2.5}]}]})",
       R"({"objects": [{"template": "T"}]})", {"T.json", "'Hero/arm'", "field 'ticks'", "expected integer"}},
      {"integer out of range", "resources/T.json",
       R"({"name": "Hero", "components": [{"type": "Recorder", "ticks": 1e300}]})",
       R"({"objects": [{"template": "T"}]})", {"T.json", "field 'ticks'"}},
      {"template places itself", "resources/T.json", R"({"name": "Loop", "children": [{"template": "T"}]})",
       R"({"objects": [{"template": "T"}]})", {"T.json", "nest deeper"}},
      {"template not JSON", "resources/T.json", R"({"name": )", R"({"objects": [{"template": "T"}]})",
       {"T.json", "not valid JSON"}},
      {"scene object not an object", "resources/unused.json", "{}", R"({"objects": [7]})",
       {"bad.json", "expected an object description"}},
      {"scene objects not a list", "resources/unused.json", "{}", R"({"objects": {"name": "A"}})",
       {"bad.json", "expected {\"objects\": [...]}"}},
      {"scene name not a string", "resources/unused.json", "{}", R"({"objects": [{"name": [1], "tag": 2}]})",
       {"bad.json", "'name' must be a string"}},
      {"scene position", "resources/unused.json", "{}", R"({"objects": [{"name": "P", "position": [1, "a"]}]})",
       {"bad.json", "'P'", "position"}},
      {"scene includes a number", "resources/unused.json", "{}", R"({"objects": [], "include": [5]})",
       {"bad.json", "cannot include 5"}},
  };
  for (auto& c : cases) {
    ScratchContent sc("scene");
    sc.write(c.file, c.text);
    sc.write("scenes/bad.json", c.scene);
    WorldOptions o;
    o.content = std::make_shared<Content>(sc.root);
    World w(o);
    ASSERT_TRUE(w.load_scene("good"));
    GameObject* kept = w.find("Kept");
    ASSERT_NE(kept, nullptr);
    w.step(0.1f);
    const size_t objects = w.objects().size(), lines = w.log().lines().size();
    rbtest::journal().clear();

    w.load_scene("bad");
    w.step(0.1f);
    ASSERT_EQ(w.log().lines().size(), lines + 1) << c.name << ": one line per failure";
    const LogLine& line = w.log().lines().back();
    EXPECT_EQ(line.level, LogLevel::error) << c.name;
    EXPECT_TRUE(has_all(line.text, c.expect)) << c.name << ": " << line.text;
    EXPECT_EQ(w.scene_name(), "good") << c.name;
    EXPECT_EQ(w.find("Kept"), kept) << c.name;
    EXPECT_EQ(w.objects().size(), objects) << c.name;
    EXPECT_EQ(rbtest::journal(), (std::vector<std::string>{"r.update", "r.late"})) << c.name << ": only the kept scene ran";

    // The same template placed at run time fails the same way and builds nothing.
    if (std::string(c.file) == "resources/T.json") {
      EXPECT_EQ(w.instantiate("T", {0, 0, 0}, quat_z_deg(0)), nullptr) << c.name;
      EXPECT_EQ(w.objects().size(), objects) << c.name;
    }
  }
}

// A damaged project file is one error line naming the field; nothing of it is used and the game
// still loads its scenes.
TEST(Content, DamagedProjectSettingsNameTheFieldAndUseNothingOfTheFile) {
  struct Case {
    const char* text;
    std::vector<std::string> expect;
  } cases[] = {
      {R"([1, 2])", {"expected an object"}},
      {R"({"tags": "Player", "layers": {}})", {"tags: expected a list of strings"}},
      {R"({"tags": ["A", 3], "layers": {}})", {"tags[1]: expected a string"}},
      {R"({"tags": [], "layers": {"x": "Default"}})", {"layers.x: layer index out of 0..31"}},
      {R"({"tags": [], "layers": {"40": "Default"}})", {"layers.40"}},
      {R"({"tags": [], "layers": {"99999999999": "Default"}})", {"layers.99999999999"}},
      {R"({"tags": [], "layers": {"3": false}})", {"layers.3: expected a layer name"}},
      {R"({"tags": [], "layers": {"3": "A"}, "ignore_collisions": [["A"]]})", {"ignore_collisions[0]"}},
      {R"({"tags": [], "layers": {"3": "A"}, "ignore_collisions": [["A", "B"]]})", {"ignore_collisions[0]: names an unknown layer"}},
      {R"({"tags": [], "layers": {}, "axes": [{"name": 1}]})", {"axes[0].name: expected a string"}},
      {R"({"tags": [], "layers": {}, "axes": [{"name": "H", "negative": null}]})", {"axes[0].negative"}},
      {R"({"tags": [], "layers": {}, "buttons": [{"name": "Fire", "keys": [1]}]})", {"buttons[0].keys[0]: expected a string"}},
      {R"({"tags": [], "layers": {}, "buttons": [{"name": "Fire"}]})", {"buttons[0].keys: missing"}},
      {R"({"tags": [], "layers": {}, "settings": []})", {"settings: expected an object"}},
      {R"({"tags": [], "layers": {}, "extra": 1})", {"unknown key 'extra'"}},
  };
  for (auto& c : cases) {
    ScratchContent sc("project");
    sc.write("project.json", c.text);
    auto content = std::make_shared<Content>(sc.root);
    const std::string& err = content->project_error();
    EXPECT_TRUE(has_all(err, c.expect)) << c.text << " -> " << err;
    EXPECT_NE(err.find("project.json"), std::string::npos) << err;
    EXPECT_TRUE(content->project().tags.empty() && content->project().layer("Default") < 0) << c.text;
    WorldOptions o;
    o.content = content;
    World w(o);
    EXPECT_TRUE(w.load_scene("good")) << c.text;
    EXPECT_NE(w.find("Kept"), nullptr) << c.text;
  }
}
