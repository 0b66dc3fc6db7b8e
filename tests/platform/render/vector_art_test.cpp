// The art compiler's rasteriser and packer.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/render/vector_art.h"

using namespace rb::render;
using nlohmann::json;

namespace {

// A failed rasterise is reported with its reason but does not stop the test, since a fatal gtest
// assertion cannot be used in a function that returns a value.
Image draw(const json& sprite, const json& palette = json::object()) {
  Image img;
  std::string err;
  EXPECT_TRUE(art::rasterise(sprite, palette, img, &err)) << err;
  return img;
}

// The shapes are placed so that each sampled pixel is decided by one of them: the red rectangle
// fills the left half, the circle and ring share the right half, and the white line crosses the
// red.
TEST(VectorArt, ShapesLandWhereTheSourceSaysWithSoftEdges) {
  const Image img = draw(json::parse(R"({"name": "t", "size": [32, 32], "shapes": [
      {"type": "rect", "x": 0, "y": 0, "w": 16, "h": 32, "fill": "#ff0000"},
      {"type": "circle", "c": [24, 8], "r": 6, "fill": "$g"},
      {"type": "ring", "c": [24, 24], "r": 6, "width": 2, "fill": "#0000ff80"},
      {"type": "line", "a": [0, 16], "b": [16, 16], "width": 2, "fill": "#ffffff", "rotate": 90}]})"),
                         json{{"g", "#00ff00"}});
  EXPECT_EQ(img.at(4, 4).r, 255);
  EXPECT_EQ(img.at(4, 4).a, 255);
  // The circle's colour is written as "$g", so green here also shows that the palette entry was
  // looked up.
  EXPECT_EQ(img.at(24, 8).g, 255);
  EXPECT_EQ(img.at(24, 18).b, 255) << "ring band";
  EXPECT_NEAR(img.at(24, 18).a, 128, 2) << "ring keeps its alpha";
  EXPECT_EQ(img.at(24, 24).a, 0) << "ring hole";
  // The line runs from (0, 16) to (16, 16), so its centre is (8, 16). Turned by 90 degrees it
  // covers x = 8 from y = 8 to 24. White raises the green channel there, while (2, 16), which the
  // unturned line would cover, stays pure red.
  EXPECT_EQ(img.at(8, 10).g, 255) << "the line turned upright about its centre";
  EXPECT_EQ(img.at(2, 16).g, 0);
  const int edge = img.at(18, 8).a;  // one pixel from the circle's edge
  EXPECT_GT(edge, 0);
  EXPECT_LT(edge, 255) << "edges are anti-aliased";
}

TEST(VectorArt, MirrorAndStrokesAndStars) {
  const Image img = draw(json::parse(R"({"name": "t", "size": [40, 20], "shapes": [
      {"type": "circle", "c": [5, 10], "r": 3, "fill": "#ffffff", "mirror": true},
      {"type": "star", "c": [20, 10], "r": 8, "r2": 3, "n": 5, "stroke": "#000000", "stroke_width": 2}]})"));
  EXPECT_EQ(img.at(5, 10).a, 255);
  // The image is 40 wide, so the circle centred at x = 5 is repeated around x = 35. With radius 3
  // that copy reaches from 32 to 38 and covers pixel 34.
  EXPECT_EQ(img.at(34, 10).a, 255) << "mirrored copy";
  EXPECT_EQ(img.at(20, 10).a, 0) << "stroke only: the inside stays clear";
  // y grows downwards, so the first point of a star with radius 8 about y = 10 is at y = 2.
  EXPECT_GT(img.at(20, 2).a, 100) << "the top point's outline";
}

// The web app's icons: a sprite drawn afresh at another size, centred, over a background.
TEST(VectorArt, PlacedSpritesScaleTheirShapesAndStrokes) {
  const json sprite = json::parse(R"({"name": "logo", "size": [32, 32], "shapes": [
      {"type": "circle", "c": [16, 16], "r": 10, "fill": "#ff0000", "stroke": "#000000", "stroke_width": 2},
      {"type": "circle", "c": [6, 16], "r": 2, "fill": "#00ff00", "mirror": true}]})");
  const json palette = {{"back", "#102030"}};
  Image img;
  std::string err;
  // Three times the size on a picture twice as large again: the logo spans the middle 96 pixels.
  ASSERT_TRUE(art::rasterise(sprite, palette, art::Placement{192, 192, 3.0f, "$back"}, img, &err)) << err;
  ASSERT_EQ(img.width, 192);
  ASSERT_EQ(img.height, 192);
  EXPECT_EQ(img.at(96, 96).r, 255) << "the centre stays the centre";
  EXPECT_EQ(img.at(96, 96 + 24).r, 255) << "inside the grown circle";
  EXPECT_EQ(img.at(96 + 30, 96).r, 0) << "on its outline, three times as wide";
  EXPECT_EQ(img.at(96 + 30, 96).a, 255);
  EXPECT_EQ(img.at(96 + 28, 96).r, 0) << "the outline, 6 px wide, reaches 2 px inside and more";
  const Image::Pixel corner = img.at(2, 2);
  EXPECT_EQ(corner.r, 0x10);
  EXPECT_EQ(corner.g, 0x20);
  EXPECT_EQ(corner.b, 0x30);
  EXPECT_EQ(corner.a, 255) << "the background fills the picture";
  EXPECT_EQ(img.at(48 + 18, 96).g, 255) << "a shape beside the centre";
  EXPECT_EQ(img.at(48 + 78, 96).g, 255) << "mirrored about the sprite's own centre line, not the picture's edge";
  // Transparent without a background; refused sizes and colours say why.
  ASSERT_TRUE(art::rasterise(sprite, palette, art::Placement{64, 64, 2.0f, ""}, img, &err)) << err;
  EXPECT_EQ(img.at(1, 1).a, 0);
  EXPECT_FALSE(art::rasterise(sprite, palette, art::Placement{0, 64, 1.0f, ""}, img, &err));
  EXPECT_NE(err.find("cannot be drawn"), std::string::npos) << err;
  EXPECT_FALSE(art::rasterise(sprite, palette, art::Placement{64, 64, 1.0f, "$nope"}, img, &err));
  EXPECT_NE(err.find("background"), std::string::npos) << err;
}

TEST(VectorArt, BadSourcesAreRefusedWithTheReason) {
  // Each case pairs a sprite source with a piece of text that the error must contain, so the
  // wording may change around that piece.
  struct Case {
    const char* src;
    const char* says;
  };
  // Each source has a single fault, so the reason reported does not depend on the order of the
  // checks. Keep new rows that way.
  const Case cases[] = {
      {R"({"name": "a", "shapes": []})", "size"},
      {R"({"name": "a", "size": [0, 4]})", "size"},
      {R"({"name": "a", "size": [4, 4], "shapes": [{"type": "blob", "fill": "#ffffff"}]})", "unknown shape"},
      {R"({"name": "a", "size": [4, 4], "shapes": [{"type": "circle", "c": [1, 1], "r": 1}]})", "neither fill"},
      {R"({"name": "a", "size": [4, 4], "shapes": [{"type": "circle", "r": 1, "fill": "#ffffff"}]})", "missing"},
      {R"({"name": "a", "size": [4, 4], "shapes": [{"type": "circle", "c": [1, 1], "r": 1, "fill": "red"}]})", "bad colour"},
      {R"({"name": "a", "size": [4, 4], "shapes": [{"type": "circle", "c": [1, 1], "r": 1, "fill": "$nope"}]})", "palette"},
      {R"({"name": "a", "size": [4, 4], "shapes": [{"type": "poly", "points": [[0, 0], [1, 1]], "fill": "#ffffff"}]})", "3 points"},
      {R"({"name": "a", "size": [4, 4], "shapes": [{"type": "ngon", "c": [1, 1], "r": 1, "n": 2, "fill": "#ffffff"}]})", "n from 3"},
      {R"({"name": "a", "size": [4, 4], "shapes": [{"type": "circle", "c": [1, 1], "r": 1, "fill": "#ffffff", "scale": 0}]})", "scale"},
  };
  for (const Case& c : cases) {
    Image img;
    std::string err;
    EXPECT_FALSE(art::rasterise(json::parse(c.src), json::object(), img, &err)) << c.src;
    EXPECT_NE(err.find(c.says), std::string::npos) << c.src << " -> " << err;
    EXPECT_NE(err.find("sprite a"), std::string::npos) << "the error names the sprite";
  }
}

// Whole source files with values of the wrong kind: one error naming the sprite, the shape and the
// field; never an exception out of the compiler.
TEST(VectorArt, DamagedSourceFilesNameSpriteShapeAndField) {
  struct Case {
    const char* src;
    std::vector<const char*> says;
  };
  const char* circle = R"("type": "circle", "c": [2, 2], "r": 1)";
  auto with = [&](const std::string& shape_extra, const std::string& sprite_extra = "") {
    return std::string(R"({"sprites": [{"name": "a", "size": [4, 4])") + sprite_extra + R"(, "shapes": [{)" + circle +
           shape_extra + "}]}]}";
  };
  const std::string cases_src[][2] = {
      {"[]", "expected {"},
      {R"({"sprites": {}})", "\"sprites\" array"},
      {R"({"palette": [], "sprites": []})", "\"palette\""},
      {R"({"sprites": [7]})", "sprites[0]: expected a sprite"},
      {R"({"sprites": [{"name": false, "size": [4, 4]}]})", "\"name\""},
      {R"({"sprites": [{"name": "a", "size": [4.5, 4]}]})", "sprite a: \"size\""},
      {R"({"sprites": [{"name": "a", "size": [1e300, 4]}]})", "sprite a: \"size\""},
      {R"({"sprites": [{"name": "a", "size": [4, 4], "pivot": "middle"}]})", "sprite a: \"pivot\""},
      {R"({"sprites": [{"name": "a", "size": [4, 4], "border": [1, 2]}]})", "sprite a: \"border\""},
      {R"({"sprites": [{"name": "a", "size": [4, 4], "shapes": {"type": "circle"}}]})", "sprite a: \"shapes\""},
      {R"({"sprites": [{"name": "a", "size": [4, 4], "shapes": [{"type": 3}]}]})", "shape 0: \"type\""},
      {with(R"(, "fill": "#ffffff", "mirror": 1)"), "shape 0: circle: \"mirror\""},
      {with(R"(, "fill": "#ffffff", "opacity": "half")"), "shape 0: circle: \"opacity\""},
      {with(R"(, "fill": "#ffffff", "rotate": [1])"), "shape 0: circle: \"rotate\""},
      {with(R"(, "fill": "#ffffff", "at": [1])"), "shape 0: circle: \"at\""},
      {with(R"(, "fill": "#ffffff", "stroke": "#000000", "stroke_width": null)"), "\"stroke_width\""},
      {with(R"(, "fill": 5)"), "\"fill\""},
      {with(R"(, "fill": "#ffffzz")"), "bad colour"},
      {R"({"palette": {"a": "$b", "b": "$a"}, "sprites": [{"name": "a", "size": [4, 4], "shapes": [{"type": "circle", "c": [2, 2], "r": 1, "fill": "$a"}]}]})",
       "a circle"},
      {R"({"sprites": [{"name": "a", "size": [4, 4], "shapes": [{"type": "circle", "c": [2, "x"], "r": 1, "fill": "#ffffff"}]}]})",
       "\"c\""},
      {R"({"sprites": [{"name": "a", "size": [4, 4], "shapes": [{"type": "ngon", "c": [2, 2], "r": 1, "n": 1e300, "fill": "#ffffff"}]}]})",
       "\"n\""},
      {R"({"sprites": [{"name": "a", "size": [4, 4], "shapes": [{"type": "poly", "points": [[0, 0], 1, [2, 2]], "fill": "#ffffff"}]}]})",
       "\"points\"[1]"},
  };
  for (const auto& c : cases_src) {
    std::vector<std::pair<art::PackedSprite, Image>> out;
    std::string err;
    EXPECT_FALSE(art::compile_source(json::parse(c[0]), out, &err)) << c[0];
    EXPECT_NE(err.find(c[1]), std::string::npos) << c[0] << " -> " << err;
  }
  std::vector<std::pair<art::PackedSprite, Image>> out;
  std::string err;
  ASSERT_TRUE(art::compile_source(json::parse(with(R"(, "fill": "#ffffff")", R"(, "pivot": [0.5, 0], "border": [1, 1, 1, 1])")), out, &err)) << err;
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].first.name, "a");
  EXPECT_EQ(out[0].first.pivot.y, 0.0f);
  EXPECT_EQ(out[0].second.width, 4);
}

TEST(VectorArt, PackerExtrudesEdgesAndAddsWhite) {
  Image red;
  red.width = red.height = 8;
  red.rgba.assign(8 * 8 * 4, 0);
  // Pixels are four bytes in RGBA order, so bytes i and i + 3 make every pixel opaque red.
  for (size_t i = 0; i < red.rgba.size(); i += 4) red.rgba[i] = red.rgba[i + 3] = 255;
  std::vector<std::pair<art::PackedSprite, Image>> in = {{art::PackedSprite{"red"}, red}};
  Image atlas;
  std::vector<art::PackedSprite> placed;
  std::string err;
  ASSERT_TRUE(art::pack(in, 1024, atlas, placed, &err)) << err;
  // One sprite goes in and two come out, because the packer adds a "white" entry of its own. The
  // lookups below go by name and so do not depend on the order of placement.
  ASSERT_EQ(placed.size(), 2u);
  const auto& r = placed[0].name == "red" ? placed[0] : placed[1];
  const auto& w = placed[0].name == "white" ? placed[0] : placed[1];
  // The sample lies diagonally outside the sprite's top left corner, so the edge must be repeated
  // around corners as well as along the sides.
  EXPECT_EQ(atlas.at(r.x - 1, r.y - 1).r, 255) << "gutter repeats the edge";
  EXPECT_EQ(atlas.at(r.x + 3, r.y + 3).a, 255);
  EXPECT_EQ(atlas.at(w.x, w.y).g, 255);
  EXPECT_EQ(atlas.at(w.x + w.w / 2, w.y + w.h / 2).a, 255);

  Image big;
  big.width = big.height = 600;
  big.rgba.assign(600 * 600 * 4, 0);
  // Two images of 600 already need 1200 pixels, more than the limit of 1024, so they cannot share
  // a row. Five of them must be refused with a reason.
  std::vector<std::pair<art::PackedSprite, Image>> too_big(5, {art::PackedSprite{"b"}, big});
  EXPECT_FALSE(art::pack(too_big, 1024, atlas, placed, &err));
  EXPECT_NE(err.find("does not fit"), std::string::npos);
}

}  // namespace
