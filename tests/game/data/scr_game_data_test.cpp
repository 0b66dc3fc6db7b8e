/*
 * Checks that the settings asset with the hero catalogue loads, holds what the game builds on, and
 * is reported clearly when it is bad. Scr_GameData::In gives one object per world, either for the
 * world in scope or for the one passed in. The first two tests read the default content; the last
 * writes a small content directory of its own and changes the settings file from case to case.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "game/data/scr_game_data.h"

using namespace rb;
namespace fs = std::filesystem;

TEST(GameData, TheCatalogueHasTheKindsEveryPartReliesOn) {
  World w;
  World::Scope scope(w);
  Scr_GameData* d = Scr_GameData::In();
  ASSERT_NE(d, nullptr) << (w.log().lines().empty() ? "" : w.log().lines().back().text);
  EXPECT_FALSE(d->verNetwork.empty());
  ASSERT_GE(d->hero_data.size(), 16u);
  EXPECT_GE(d->KeyHero.size(), d->hero_data.size());
  for (size_t i = 0; i < d->hero_data.size(); ++i) {
    const herogame_data& h = d->hero_data[i];
    SCOPED_TRACE("kind " + std::to_string(i));
    EXPECT_GE(h.box, 0);
    EXPECT_LE(h.box, 200);
    EXPECT_GE(h.gold, 0);
    EXPECT_LE(h.gold, 10000);
    EXPECT_GE(h.delay, 0);
    EXPECT_LE(h.delay, 10);
    // Heroes are created on every device from "Hero/" + the template's name.
    EXPECT_EQ(h.objHero.path, "Hero/" + h.objHero.name());
    ASSERT_TRUE(w.content().load_template("Hero/" + h.objHero.name())) << h.objHero.path;
  }
  EXPECT_EQ(Scr_GameData::In(), d) << "one asset per world";
}

TEST(GameData, LoadedAgainAfterTheEngineUnloadedItAndSeparatePerWorld) {
  World a, b;
  Scr_GameData* da = Scr_GameData::In(a);
  ASSERT_NE(da, nullptr);
  // Noted before the unload, because da may not be used after it.
  size_t kinds = da->hero_data.size();
  EXPECT_NE(Scr_GameData::In(b), da);
  a.unload_unused_assets();
  Scr_GameData* again = Scr_GameData::In(a);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->hero_data.size(), kinds);
  EXPECT_TRUE(a.log().lines().empty());
}

TEST(GameData, AMissingOrWrongSettingsAssetIsReportedOnceNamingTheResource) {
  // The process id keeps test runs at the same time out of each other's directory.
  fs::path dir = fs::temp_directory_path() / ("rb_gamedata_" + std::to_string(::getpid()));
  fs::create_directories(dir / "resources");
  std::ofstream(dir / "project.json") << R"({"tags": [], "layers": {"0": "Default"}})";
  struct Case {
    const char* content;  // nullptr: no file at all
    const char* expect;
  } cases[] = {
      {nullptr, "not found"},
      {R"({"asset": "Something", "fields": {}})", "expected {\"asset\": \"Scr_GameData\""},
      {R"({"asset": "Scr_GameData", "fields": {"hero_data": [{"box": "ten"}]}})", "field 'box'"},
      {R"({"asset": "Scr_GameData", "fields": {"hero_data": []}})", "at least 16 hero kinds"},
  };
  for (auto& c : cases) {
    // Removed first, so the case without a file does not find one left behind. The stream below is
    // a temporary that closes at the end of its statement, so the file is complete before the
    // world reads it.
    fs::remove(dir / "resources" / "GameSetting.json");
    if (c.content) std::ofstream(dir / "resources" / "GameSetting.json") << c.content;
    WorldOptions o;
    o.content = std::make_shared<Content>(dir);
    World w(o);
    EXPECT_EQ(Scr_GameData::In(w), nullptr);
    // The second call fails too but adds no line: the count of one below covers both calls.
    EXPECT_EQ(Scr_GameData::In(w), nullptr);
    ASSERT_EQ(w.log().lines().size(), 1u) << c.expect;
    const std::string& line = w.log().lines()[0].text;
    EXPECT_NE(line.find("\"GameSetting\""), std::string::npos) << line;
    EXPECT_NE(line.find(c.expect), std::string::npos) << line;
  }
  fs::remove_all(dir);
}
