// The game's art is authored as vector shapes in JSON (content/art/*.json) and rasterised here at
// build time. Every shape is a signed distance function, so edges come out anti-aliased from the
// distance itself, with no supersampling, and transforms are just a change of the sample point.
//
// A source file:
//   { "palette": { "ink": "#1d2335" },
//     "sprites": [ { "name": "box", "size": [64, 64], "pivot": [0.5, 0.5], "border": [l, b, r, t],
//                    "shapes": [ { "type": "rect", "x": 4, "y": 4, "w": 56, "h": 56, "r": 8,
//                                  "fill": "#c98a4b", "stroke": "$ink", "stroke_width": 3 } ] } ] }
// Coordinates are sprite pixels, y down (as in SVG). Shapes: circle (c, r), ellipse (c, rx, ry),
// rect (x, y, w, h, r), ring (c, r, width), line (a, b, width), poly (points), ngon (c, r, n, rotate),
// star (c, r, r2, n, rotate). Every shape may carry "fill", "stroke", "stroke_width", "opacity",
// "at" (translate), "rotate" (degrees, about "c" or the origin), "scale" (uniform) and
// "mirror": true (also drawn mirrored about the sprite's vertical centre line). Colours are
// "#rrggbb", "#rrggbbaa" or "$name" from the palette.
#pragma once

#include <string>
#include <vector>

#include <glm/glm.hpp>
#include <nlohmann/json_fwd.hpp>

#include "platform/render/image.h"

namespace rb::render::art {

struct SpriteSource {
  std::string name;
  int width = 0, height = 0;
  glm::vec2 pivot{0.5f, 0.5f};
  glm::vec4 border{0};  // nine-slice insets: left, bottom, right, top
  nlohmann::json* shapes = nullptr;  // not owned
};

struct PackedSprite {
  std::string name;
  int x = 0, y = 0, w = 0, h = 0;
  glm::vec2 pivot{0.5f, 0.5f};
  glm::vec4 border{0};
};

// Checks a sprite's own fields (name, size, pivot, border, that "shapes" is a list) into `meta`
// (w and h are the size). False with an error naming the sprite and the field.
bool check_sprite(const nlohmann::json& sprite, PackedSprite& meta, std::string* error);

// Rasterises one sprite's shape list. Returns false and an error naming the sprite, the shape
// and the field on bad input; any JSON value gives one or the other, never an exception.
bool rasterise(const nlohmann::json& sprite, const nlohmann::json& palette, Image& out, std::string* error);

// A sprite drawn onto a picture of its own size (the web app's icons): the sprite scaled by
// `scale` about its centre, centred on a `width` x `height` picture over a `background` colour
// ("#rrggbb[aa]" or "$name"; empty: transparent). The shapes stay distance functions, so a larger
// picture is drawn afresh at its size, never enlarged from the sprite's pixels.
struct Placement {
  int width = 0, height = 0;
  float scale = 1;
  std::string background;
};
bool rasterise(const nlohmann::json& sprite, const nlohmann::json& palette, const Placement& placement, Image& out,
               std::string* error);

// One art source file: {"palette": {"name": "#rrggbb"...}, "sprites": [...]}. Every sprite is
// rasterised into `out` (name, pivot and border filled in). False with an error "sprites[i]:
// sprite <name>, shape <n>: <field>: ..." on the first bad value; `out` may then hold the sprites
// before it.
bool compile_source(const nlohmann::json& doc, std::vector<std::pair<PackedSprite, Image>>& out, std::string* error);

// Packs images into one atlas (2 px gutters, edge pixels extruded into them so filtering never
// bleeds a neighbour in). Adds a plain white "white" sprite for flat shapes. False if they do
// not fit in `max_size`.
bool pack(const std::vector<std::pair<PackedSprite, Image>>& sprites, int max_size, Image& atlas,
          std::vector<PackedSprite>& placed, std::string* error);

}  // namespace rb::render::art
