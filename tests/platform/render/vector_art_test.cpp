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
