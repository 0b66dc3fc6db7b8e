// The game's built atlas and its fonts, loaded headless.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include <stb/stb_truetype.h>

#include "platform/render/atlas.h"
#include "platform/render/font.h"
#include "platform/render/image.h"
#include "platform/render/renderer.h"

using namespace rb::render;

namespace {

// find is used for the listed names because get hides a missing one: it falls back to the white
// square, as the last check shows.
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
  // rfind with position 0 can match only at the start of the name, so this is a prefix test, and
  // its bool adds 0 or 1 to the count.
  for (const auto& n : atlas->names()) heroes += n.rfind("hero/", 0) == 0;
  EXPECT_GE(heroes, 16) << "sixteen or more hero kinds";
  const SpriteFrame& button = atlas->get("button");
  EXPECT_GT(button.border.x, 0) << "buttons are nine-sliced";
  // The addresses are compared, so the fallback has to be the white frame itself and not a copy
  // with equal fields.
  EXPECT_EQ(&atlas->get("no_such_sprite"), &atlas->white()) << "a bad name shows as a plain square";
}

TEST(GameAtlas, HoldsEverySpriteTheScenesAndTemplatesName) {
  // A misspelt sprite name draws a plain white square (white labels on it vanish).
  auto r = make_null_renderer();
  std::string err;
  auto atlas = Atlas::load(*r, Atlas::build_dir(), "game", &err);
  ASSERT_TRUE(atlas) << err;
  const std::regex sprite("\"sprite\"\\s*:\\s*\"([^\"]+)\"");
  size_t named = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(RB_CONTENT_DIR)) {
    if (e.path().extension() != ".json") continue;
    std::ifstream in(e.path());
    std::stringstream text;
    text << in.rdbuf();
    const std::string s = text.str();
    for (std::sregex_iterator m(s.begin(), s.end(), sprite), end; m != end; ++m, ++named)
      EXPECT_NE(atlas->find((*m)[1].str()), nullptr) << (*m)[1].str() << " in " << e.path().string();
  }
  EXPECT_GT(named, 20u);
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

// decode_utf8 moves i forward itself, so the loop below has no increment. It must consume at least
// one byte of any input, malformed bytes included, or the loop would not end.
TEST(Utf8, DecodesAndReplacesMalformedBytes) {
  struct Case {
    std::string in;
    std::vector<uint32_t> out;
  };
  // A malformed sequence gives one U+FFFD as a unit: the two overlong bytes yield one, as do the
  // three surrogate bytes, and decoding resumes at the next character. For a valid case, E0 B8 AA
  // carries the bits 0, 0x38 and 0x2A, and (0x38 << 6) + 0x2A = 0x0E2A.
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
  // face tells which font of the chain supplied the glyph, with 0 for the first path. A Thai
  // letter must therefore come from a later one.
  EXPECT_EQ(f->glyph('A', 24).face, 0);
  EXPECT_GT(f->glyph(0x0E01, 24).face, 0);
  EXPECT_GT(f->glyph('A', 24).advance, 5);
  const Glyph& unknown = f->glyph(0x10FFFD, 24);
  EXPECT_EQ(unknown.advance, f->glyph('?', 24).advance);
  // The width is the plain sum of the advances, so no kerning may be applied between the two
  // letters.
  EXPECT_NEAR(f->measure("AA", 24), 2 * f->glyph('A', 24).advance, 1e-3);
  EXPECT_EQ(f->measure("", 24), 0);
  EXPECT_EQ(Font::load(*r, {"/nonexistent.ttf"}, &err), nullptr);
  EXPECT_NE(err.find("fonts-dejavu-core"), std::string::npos) << "the error says what to install";
  auto none = Font::make_empty(*r);  // what a machine without the fonts falls back to
  EXPECT_EQ(none->glyph('A', 24).size, glm::vec2(0));
  EXPECT_EQ(none->measure("Ringbound", 24), 0);
  // The empty font gives glyphs no size and text no width, yet its ascent stays positive, so line
  // placement still has a height to work with.
  EXPECT_GT(none->ascent(24), 0);
}

TEST(FontChain, ThaiLettersStandAsTallAsLatinOnesOfTheSameSize) {
  // Thai faces reserve a tall line for stacked marks; sizing every face by its line height
  // drew Thai about a third smaller than the Latin text beside it in the same label.
  auto r = make_null_renderer();
  std::string err;
  for (bool bold : {false, true}) {
    auto f = Font::load(*r, Font::default_paths(bold), &err);
    ASSERT_TRUE(f) << err;
    for (int px : {14, 20, 32}) {
      const float latin = f->glyph('o', px).size.y;  // x-height letters of both scripts
      const float thai = f->glyph(0x0E2D, px).size.y;  // อ
      EXPECT_GT(thai, 0.85f * latin) << "bold " << bold << ", " << px << " px";
      EXPECT_LT(thai, 1.35f * latin) << "bold " << bold << ", " << px << " px";
    }
  }
}

// How heavy a face draws a letter: the mean width of its strokes across the middle half of the
// letter, with the letter scaled to 64 pixels high.
double stroke_width(const std::string& path, uint32_t cp) {
  std::ifstream in(path, std::ios::binary);
  std::vector<unsigned char> data((std::istreambuf_iterator<char>(in)), {});
  stbtt_fontinfo info;
  if (data.empty() || !stbtt_InitFont(&info, data.data(), stbtt_GetFontOffsetForIndex(data.data(), 0))) return 0;
  int x0, y0, x1, y1;
  if (!stbtt_GetCodepointBox(&info, int(cp), &x0, &y0, &x1, &y1) || y1 <= y0) return 0;
  int w = 0, h = 0, xo = 0, yo = 0;
  unsigned char* bm = stbtt_GetCodepointBitmap(&info, 0, 64.0f / float(y1 - y0), int(cp), &w, &h, &xo, &yo);
  double total = 0;
  int runs = 0;
  for (int y = h / 4; y < 3 * h / 4; ++y) {
    bool inside = false;
    for (int x = 0; x <= w; ++x) {
      const bool ink = x < w && bm[y * w + x] > 127;
      if (ink) total += 1;
      if (ink && !inside) ++runs;
      inside = ink;
    }
  }
  stbtt_FreeBitmap(bm, nullptr);
  return runs ? total / runs : 0;
}

TEST(FontChain, BoldThaiIsAboutAsHeavyAsTheBoldLatinBesideIt) {
  // A label such as "ลูกเต๋า · Dice board" is bold in both scripts: the Thai face of the bold
  // chain must draw clearly bolder than the regular one, near the weight of the bold Latin.
  const auto regular = Font::default_paths(false), bold = Font::default_paths(true);
  ASSERT_GE(bold.size(), 2u);
  const double latin_bold = stroke_width(bold[0], 'o');
  const double latin_regular = stroke_width(regular[0], 'o');
  ASSERT_GT(latin_bold, latin_regular * 1.5) << "the Latin faces themselves";
  for (uint32_t cp : {0x0E2Du, 0x0E25u, 0x0E01u}) {  // อ ล ก
    SCOPED_TRACE(::testing::Message() << "U+" << std::hex << cp);
    const double thai_bold = stroke_width(bold[1], cp), thai_regular = stroke_width(regular[1], cp);
    ASSERT_GT(thai_regular, 0);
    EXPECT_GT(thai_bold, 1.3 * thai_regular) << bold[1] << " against " << regular[1];
    EXPECT_GT(thai_bold, 0.7 * latin_bold) << bold[1] << " against " << bold[0];
  }
}

TEST(FontChain, AThaiToneMarkSitsLowOverALetterAndHighOverAVowel) {
  auto r = make_null_renderer();
  std::string err;
  auto f = Font::load(*r, Font::default_paths(true), &err);
  ASSERT_TRUE(f) << err;
  const uint32_t to = 0x0E15, sara_ii = 0x0E35, mai_ek = 0x0E48, mai_chattawa = 0x0E4B;
  for (uint32_t mark : {mai_ek, mai_chattawa}) {
    const uint32_t over_letter = f->presentation(to, mark);  // เต๋า: the mark right on ต
    EXPECT_EQ(f->presentation(sara_ii, mark), mark);          // ลี่: above the vowel, as drawn
    ASSERT_NE(over_letter, mark);
    const Glyph& low = f->glyph(over_letter, 32);
    const Glyph& high = f->glyph(mark, 32);
    EXPECT_GT(low.face, 0);
    EXPECT_GT(low.offset.y, high.offset.y + 3) << "lowered (y grows downwards)";
    EXPECT_EQ(low.advance, high.advance);
  }
  EXPECT_EQ(f->presentation(to, 'A'), uint32_t('A'));
  EXPECT_EQ(Font::make_empty(*r)->presentation(to, mai_ek), mai_ek);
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
  // Each size asks for 94 printable ASCII characters and as many Thai code points, with cp % 46
  // keeping the latter within 0x0E01 to 0x0E2E. That makes 3 x 94 x 2 = 564 requests.
  for (int px : {128, 96, 80})
    for (uint32_t cp = 0x21; cp < 0x7f; ++cp) f->glyph(cp, px), f->glyph(0x0E01 + (cp % 46), px), asked += 2;
  EXPECT_LT(f->glyph_count(), asked) << "the atlas was started over at least once";
  // This glyph was first requested in the opening 128 pixel round. Whether it is still held or has
  // to be rasterised again, the caller must get a usable one.
  const Glyph& a = f->glyph('W', 128);
  EXPECT_GT(a.size.x, 0) << "still rasterised after the atlas filled up";
  EXPECT_LE(a.uv.z, 1.0f);
}
}  // namespace
