// The game's built atlas and its fonts, loaded headless.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "platform/render/atlas.h"
#include "platform/render/font.h"
#include "platform/render/image.h"
#include "platform/render/renderer.h"

using namespace rb::render;

namespace {

TEST(GameAtlas, HoldsEveryPictureTheGameDraws) {
  auto r = make_null_renderer();
  std::string err;
  auto atlas = Atlas::load(*r, Atlas::build_dir(), "game", &err);
  ASSERT_TRUE(atlas) << err;
  for (const char* n : {"avatar", "bot", "box", "make", "make_r", "fx_hit", "fx_explosion", "bullet_basic", "rock",
                        "floor_tile", "border_stripe", "joystick_base", "joystick_knob", "button", "panel", "icon_gold",
                        "icon_box", "slider_back", "slider_fill", "cooldown", "white"})
    EXPECT_NE(atlas->find(n), nullptr) << n;
  int heroes = 0;
  for (const auto& n : atlas->names()) heroes += n.rfind("hero/", 0) == 0;
  EXPECT_GE(heroes, 16) << "sixteen or more hero kinds";
  const SpriteFrame& button = atlas->get("button");
  EXPECT_GT(button.border.x, 0) << "buttons are nine-sliced";
  EXPECT_EQ(&atlas->get("no_such_sprite"), &atlas->white()) << "a bad name shows as a plain square";
}

TEST(GameAtlas, MissingFilesNameThePath) {
  auto r = make_null_renderer();
  std::string err;
  EXPECT_EQ(Atlas::load(*r, "/nonexistent", "game", &err), nullptr);
  EXPECT_NE(err.find("/nonexistent/game.json"), std::string::npos) << err;
}

TEST(GameAtlas, DamagedIndexNamesTheField) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("rb-atlas-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  Image img;
  img.width = img.height = 4;
  img.rgba.assign(4 * 4 * 4, 255);
  ASSERT_TRUE(save_png(img, (dir / "a.png").string()));
  const std::pair<const char*, const char*> cases[] = {
      {"[]", "expected {\"sprites\""},
      {R"({"pixels_per_unit": "big", "sprites": {}})", "pixels_per_unit"},
      {R"({"sprites": {"box": 3}})", "sprites.box: expected an object"},
      {R"({"sprites": {"box": {"x": 0, "y": 0, "w": "4", "h": 4}}})", "sprites.box.w"},
      {R"({"sprites": {"box": {"x": 0, "y": 0, "w": 4, "h": 4, "pivot": [1]}}})", "sprites.box.pivot"},
      {R"({"sprites": {"box": {"x": 0, "y": 0, "w": 4, "h": 4, "border": {}}}})", "sprites.box.border"},
  };
  auto r = make_null_renderer();
  for (const auto& [text, says] : cases) {
    std::ofstream(dir / "a.json") << text;
    std::string err;
    EXPECT_EQ(Atlas::load(*r, dir.string(), "a", &err), nullptr) << text;
    EXPECT_NE(err.find(says), std::string::npos) << text << " -> " << err;
  }
  fs::remove_all(dir);
}

TEST(Utf8, DecodesAndReplacesMalformedBytes) {
  struct Case {
    std::string in;
    std::vector<uint32_t> out;
  };
  const Case cases[] = {
      {"Ab", {'A', 'b'}},
      {"\xC3\xA9", {0xE9}},
      {"\xE0\xB8\xAA", {0x0E2A}},  // Thai SO SUA
      {"\xF0\x9F\x8E\xB2", {0x1F3B2}},
      {"\xC3", {0xFFFD}},              // truncated
      {"\x80x", {0xFFFD, 'x'}},        // stray continuation
      {"\xC0\xAFz", {0xFFFD, 'z'}},  // overlong
      {"\xED\xA0\x80", {0xFFFD}},      // surrogate
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> got;
    for (size_t i = 0; i < c.in.size();) got.push_back(decode_utf8(c.in, i));
    EXPECT_EQ(got, c.out) << c.in;
  }
}

TEST(FontChain, ThaiFromTheThaiFaceAndUnknownsAsQuestionMarks) {
  auto r = make_null_renderer();
  std::string err;
  auto f = Font::load(*r, Font::default_paths(), &err);
  ASSERT_TRUE(f) << err;
  EXPECT_EQ(f->glyph('A', 24).face, 0);
  EXPECT_GT(f->glyph(0x0E01, 24).face, 0);
  EXPECT_GT(f->glyph('A', 24).advance, 5);
  const Glyph& unknown = f->glyph(0x10FFFD, 24);
  EXPECT_EQ(unknown.advance, f->glyph('?', 24).advance);
  EXPECT_NEAR(f->measure("AA", 24), 2 * f->glyph('A', 24).advance, 1e-3);
  EXPECT_EQ(f->measure("", 24), 0);
  EXPECT_EQ(Font::load(*r, {"/nonexistent.ttf"}, &err), nullptr);
  EXPECT_NE(err.find("fonts-dejavu-core"), std::string::npos) << "the error says what to install";
  auto none = Font::make_empty(*r);  // what a machine without the fonts falls back to
  EXPECT_EQ(none->glyph('A', 24).size, glm::vec2(0));
  EXPECT_EQ(none->measure("Ringbound", 24), 0);
  EXPECT_GT(none->ascent(24), 0);
}

}  // namespace

namespace {
TEST(FontChain, AFullAtlasStartsOverInsteadOfDroppingGlyphs) {
  auto r = make_null_renderer();
  std::string err;
  auto f = Font::load(*r, Font::default_paths(true), &err);
  ASSERT_TRUE(f) << err;
  // Big glyphs of every Latin letter, digit and Thai consonant: more than one atlas holds.
  size_t asked = 0;
  for (int px : {128, 96, 80})
    for (uint32_t cp = 0x21; cp < 0x7f; ++cp) f->glyph(cp, px), f->glyph(0x0E01 + (cp % 46), px), asked += 2;
  EXPECT_LT(f->glyph_count(), asked) << "the atlas was started over at least once";
  const Glyph& a = f->glyph('W', 128);
  EXPECT_GT(a.size.x, 0) << "still rasterised after the atlas filled up";
  EXPECT_LE(a.uv.z, 1.0f);
}
}  // namespace
