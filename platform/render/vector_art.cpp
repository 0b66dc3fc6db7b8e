#include "platform/render/vector_art.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <optional>

#include <nlohmann/json.hpp>

#include <stb/stb_rect_pack.h>

namespace rb::render::art {
namespace {

using json = nlohmann::json;

struct Rgba {
  float r = 0, g = 0, b = 0, a = 0;
};

bool parse_color(const json& v, const json& palette, Rgba& out, std::string& err, int depth = 0) {
  if (!v.is_string()) {
    err = "colour must be a string like \"#ff8800\"";
    return false;
  }
  std::string s = v.get<std::string>();
  if (!s.empty() && s[0] == '$') {
    const std::string key = s.substr(1);
    if (!palette.is_object() || !palette.contains(key)) {
      err = "unknown palette colour " + s;
      return false;
    }
    // Palette entries may name each other, but not in a circle.
    if (depth >= 8) {
      err = "palette colour " + s + " names other palette colours more than 8 deep (a circle?)";
      return false;
    }
    return parse_color(palette[key], palette, out, err, depth + 1);
  }
  if ((s.size() != 7 && s.size() != 9) || s[0] != '#' ||
      s.find_first_not_of("0123456789abcdefABCDEF", 1) != std::string::npos) {
    err = "bad colour " + s + " (expected #rrggbb or #rrggbbaa)";
    return false;
  }
  unsigned long x = std::stoul(s.substr(1), nullptr, 16);
  if (s.size() == 7) x = (x << 8) | 0xff;
  out = {static_cast<float>((x >> 24) & 0xff) / 255.f, static_cast<float>((x >> 16) & 0xff) / 255.f,
         static_cast<float>((x >> 8) & 0xff) / 255.f, static_cast<float>(x & 0xff) / 255.f};
  return true;
}

// Field readers: each names the field it refuses. Numbers must be finite.
bool number(const json& v, float& out) {
  if (!v.is_number()) return false;
  const double d = v.get<double>();
  if (!std::isfinite(d) || std::abs(d) > 1e9) return false;
  out = static_cast<float>(d);
  return true;
}

bool num(const json& s, const char* key, float& out, std::string& err, std::optional<float> fallback = {}) {
  auto it = s.find(key);
  if (it == s.end()) {
    if (fallback) return out = *fallback, true;
    return err = std::string("\"") + key + "\" is missing", false;
  }
  if (!number(*it, out)) return err = std::string("\"") + key + "\": expected a number", false;
  return true;
}

bool integer(const json& v, int lo, int hi, int& out) {
  float f = 0;
  if (!number(v, f) || f != std::floor(f) || f < static_cast<float>(lo) || f > static_cast<float>(hi)) return false;
  out = static_cast<int>(f);
  return true;
}

bool floats(const json& v, float* out, size_t n) {
  if (!v.is_array() || v.size() != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (!number(v[i], out[i])) return false;
  return true;
}

bool point(const json& s, const char* key, glm::vec2& out, std::string& err) {
  auto it = s.find(key);
  if (it == s.end()) return err = std::string("\"") + key + "\" is missing", false;
  float f[2];
  if (!floats(*it, f, 2)) return err = std::string("\"") + key + "\": expected [x, y]", false;
  out = {f[0], f[1]};
  return true;
}

float sd_segment(glm::vec2 p, glm::vec2 a, glm::vec2 b) {
  const glm::vec2 pa = p - a, ba = b - a;
  // h is the position of the nearest point along the segment, 0 at a and 1 at b. The 1e-9 floor
  // avoids dividing by zero when a equals b, which then measures as a single point.
  const float h = std::clamp(glm::dot(pa, ba) / std::max(glm::dot(ba, ba), 1e-9f), 0.0f, 1.0f);
  return glm::length(pa - ba * h);
}

// Takes the smallest squared distance to an edge, with one square root at the end, and finds the
// sign by counting edge crossings, so either winding order works. v must not be empty.
float sd_polygon(glm::vec2 p, const std::vector<glm::vec2>& v) {
  float d = glm::dot(p - v[0], p - v[0]);
  float s = 1.0f;
  // j trails i and starts at the last vertex, so the closing edge is covered without repeating the
  // first point.
  for (size_t i = 0, j = v.size() - 1; i < v.size(); j = i, ++i) {
    const glm::vec2 e = v[j] - v[i], w = p - v[i];
    const glm::vec2 b = w - e * std::clamp(glm::dot(w, e) / std::max(glm::dot(e, e), 1e-9f), 0.0f, 1.0f);
    d = std::min(d, glm::dot(b, b));
    const bool c1 = p.y >= v[i].y, c2 = p.y < v[j].y, c3 = e.x * w.y > e.y * w.x;
    // Flips the sign for an edge that spans p's row and passes on one particular side of p. An odd
    // number of flips leaves s at -1, meaning inside. The >= and < pair keeps a vertex shared by
    // two edges from counting twice.
    if ((c1 && c2 && c3) || (!c1 && !c2 && !c3)) s = -s;
  }
  return s * std::sqrt(d);
}

float sd_round_rect(glm::vec2 p, glm::vec2 lo, glm::vec2 hi, float r) {
  const glm::vec2 c = (lo + hi) * 0.5f, half = (hi - lo) * 0.5f;
  // A radius above half the shorter side is reduced to it: a 20x10 rectangle with r = 8 uses 5 and
  // gets fully round ends.
  r = std::min(r, std::min(half.x, half.y));
  const glm::vec2 q = glm::abs(p - c) - half + r;
  // The first term measures from outside the inner corner box, the second from inside it;
  // subtracting r moves the edge out to the rounded outline.
  return glm::length(glm::max(q, glm::vec2(0))) + std::min(std::max(q.x, q.y), 0.0f) - r;
}

// One shape, compiled from JSON into something quick to sample.
struct Shape {
  enum Kind { circle, ellipse, rect, ring, line, poly } kind = circle;
  // a and b are opposite corners for a rect and the end points for a line.
  glm::vec2 c{0}, a{0}, b{0};
  // r is the radius of a circle or ring, the x radius of an ellipse and the corner radius of a
  // rect; r2 is only the ellipse's y radius.
  float r = 0, r2 = 0, width = 0;
  std::vector<glm::vec2> pts;
  Rgba fill, stroke;
  bool has_fill = false, has_stroke = false;
  float stroke_width = 0, opacity = 1;
  // Sample-space transform: p_local = inv_rot * ((p - at) / scale), mirrored first if asked.
  glm::vec2 at{0}, pivot{0};
  float cos_r = 1, sin_r = 0, scale = 1;
  bool mirrored = false;
  float mirror_axis = 0;

  // Returns the distance from p to the outline in sprite pixels, negative inside. The sample point
  // is carried back through the transforms in reverse, so the mirror is undone first and a
  // mirrored copy also reflects its translation and rotation.
  float distance(glm::vec2 p) const {
    if (mirrored) p.x = 2 * mirror_axis - p.x;
    p = (p - at - pivot) / scale;
    // Rotates by the negative angle, because the point moves instead of the shape.
    p = glm::vec2{cos_r * p.x + sin_r * p.y, -sin_r * p.x + cos_r * p.y} + pivot;
    float d = 0;
    switch (kind) {
      case circle: d = glm::length(p - c) - r; break;
      case ellipse: {
        const glm::vec2 q = (p - c) / glm::vec2{r, r2};
        // An approximation that is exact only for equal radii. With radii 20 and 10, a point 2
        // pixels beyond the long end reads as 1, so the edge is softer there.
        d = (glm::length(q) - 1.0f) * std::min(r, r2);
        break;
      }
      case rect: d = sd_round_rect(p, a, b, r); break;
      // The band is centred on r: radius 10 and width 4 cover 8 to 12.
      case ring: d = std::abs(glm::length(p - c) - r) - width / 2; break;
      case line: d = sd_segment(p, a, b) - width / 2; break;
      case poly: d = sd_polygon(p, pts); break;
    }
    // Undoes the division by scale, so edges stay one pixel soft at any scale. Stroke width is
    // compared with this result and therefore does not grow with scale, while ring and line widths
    // do.
    return d * scale;
  }
};

bool compile_shape(const json& s, const json& palette, float sprite_w, std::vector<Shape>& out, std::string& err) {
  if (!s.is_object()) return err = "expected an object", false;
  Shape sh;
  auto t = s.find("type");
  if (t == s.end() || !t->is_string()) return err = "\"type\": expected a shape name", false;
  const std::string type = t->get<std::string>();
  auto fail = [&](const std::string& what) { return err = type + ": " + what, false; };
  std::string why;
  if (type == "circle") {
    sh.kind = Shape::circle;
    if (!point(s, "c", sh.c, why) || !num(s, "r", sh.r, why)) return fail(why);
  } else if (type == "ellipse") {
    sh.kind = Shape::ellipse;
    if (!point(s, "c", sh.c, why) || !num(s, "rx", sh.r, why) || !num(s, "ry", sh.r2, why)) return fail(why);
  } else if (type == "rect") {
    sh.kind = Shape::rect;
    float x = 0, y = 0, w = 0, h = 0;
    if (!num(s, "x", x, why) || !num(s, "y", y, why) || !num(s, "w", w, why) || !num(s, "h", h, why) ||
        !num(s, "r", sh.r, why, 0.0f))
      return fail(why);
    sh.a = {x, y};
    sh.b = {x + w, y + h};
    sh.c = (sh.a + sh.b) * 0.5f;
  } else if (type == "ring") {
    sh.kind = Shape::ring;
    if (!point(s, "c", sh.c, why) || !num(s, "r", sh.r, why) || !num(s, "width", sh.width, why)) return fail(why);
  } else if (type == "line") {
    sh.kind = Shape::line;
    if (!point(s, "a", sh.a, why) || !point(s, "b", sh.b, why) || !num(s, "width", sh.width, why, 2.0f)) return fail(why);
    sh.c = (sh.a + sh.b) * 0.5f;
  } else if (type == "poly") {
    sh.kind = Shape::poly;
    auto pts = s.find("points");
    if (pts == s.end() || !pts->is_array()) return fail("\"points\": expected a list of [x, y]");
    for (size_t i = 0; i < pts->size(); ++i) {
      float f[2];
      if (!floats((*pts)[i], f, 2)) return fail("\"points\"[" + std::to_string(i) + "]: expected [x, y]");
      sh.pts.push_back({f[0], f[1]});
    }
    if (sh.pts.size() < 3 || sh.pts.size() > 256) return fail("poly needs 3 points at least and 256 at most");
    glm::vec2 sum{0};
    for (auto& p : sh.pts) sum += p;
    sh.c = sum / static_cast<float>(sh.pts.size());
  } else if (type == "ngon" || type == "star") {
    sh.kind = Shape::poly;
    glm::vec2 c{0};
    float r = 0, r2 = 0, rot_deg = 0;
    int n = 0;
    if (!point(s, "c", c, why) || !num(s, "r", r, why) || !num(s, "rotate", rot_deg, why, 0.0f)) return fail(why);
    if (!s.contains("n") || !integer(s["n"], 3, 64, n)) return fail("\"n\": needs n from 3 to 64, a whole number");
    if (type == "star") {
      if (!num(s, "r2", r2, why)) return fail(why);
    } else {
      r2 = r;
    }
    const float rot = rot_deg * std::numbers::pi_v<float> / 180.0f;
    const int k = type == "star" ? 2 * n : n;
    for (int i = 0; i < k; ++i) {
      const float ang = rot - std::numbers::pi_v<float> / 2 + 2 * std::numbers::pi_v<float> * static_cast<float>(i) / static_cast<float>(k);
      const float rr = (type == "star" && i % 2 == 1) ? r2 : r;
      sh.pts.push_back(c + glm::vec2{std::cos(ang), std::sin(ang)} * rr);
    }
    sh.c = c;
  } else {
    err = "unknown shape type \"" + type + "\" (circle, ellipse, rect, ring, line, poly, ngon, star)";
    return false;
  }
  if (s.contains("fill")) {
    if (!parse_color(s["fill"], palette, sh.fill, why)) return fail("\"fill\": " + why);
    sh.has_fill = true;
  }
  if (s.contains("stroke")) {
    if (!parse_color(s["stroke"], palette, sh.stroke, why)) return fail("\"stroke\": " + why);
    sh.has_stroke = true;
    if (!num(s, "stroke_width", sh.stroke_width, why, 2.0f)) return fail(why);
  }
  if (!sh.has_fill && !sh.has_stroke) return fail("has neither fill nor stroke");
  if (!num(s, "opacity", sh.opacity, why, 1.0f)) return fail(why);
  if (s.contains("at") && !point(s, "at", sh.at, why)) return fail(why);
  if (!num(s, "scale", sh.scale, why, 1.0f)) return fail(why);
  if (sh.scale <= 0) return fail("\"scale\" must be positive");
  // ngon/star take "rotate" as their own start angle, not as a transform.
  if (s.contains("rotate") && type != "ngon" && type != "star") {
    float deg = 0;
    if (!num(s, "rotate", deg, why)) return fail(why);
    const float ang = deg * std::numbers::pi_v<float> / 180.0f;
    sh.cos_r = std::cos(ang);
    sh.sin_r = std::sin(ang);
  }
  sh.pivot = sh.c;  // rotation and scale act about the shape's own centre
  bool mirror = false;
  if (auto m = s.find("mirror"); m != s.end()) {
    if (!m->is_boolean()) return fail("\"mirror\": expected true or false");
    mirror = m->get<bool>();
  }
  out.push_back(sh);
  if (mirror) {
    sh.mirrored = true;
    sh.mirror_axis = sprite_w / 2;
    out.push_back(sh);
  }
  return true;
}

// Source-over blending: c is straight alpha, while dst holds premultiplied colour.
void over(float* dst, const Rgba& c, float coverage) {
  const float a = c.a * coverage;
  dst[0] = c.r * a + dst[0] * (1 - a);
  dst[1] = c.g * a + dst[1] * (1 - a);
  dst[2] = c.b * a + dst[2] * (1 - a);
  dst[3] = a + dst[3] * (1 - a);
}

}  // namespace

bool check_sprite(const json& sprite, PackedSprite& meta, std::string* error) {
  auto fail = [&](const std::string& what) {
    if (error) *error = what;
    return false;
  };
  if (!sprite.is_object()) return fail("expected a sprite object");
  auto nm = sprite.find("name");
  if (nm == sprite.end() || !nm->is_string() || nm->get<std::string>().empty())
    return fail("\"name\": expected a non-empty string");
  meta.name = nm->get<std::string>();
  const std::string where = "sprite " + meta.name + ": ";
  auto size = sprite.find("size");
  if (size == sprite.end() || !size->is_array() || size->size() != 2 || !integer((*size)[0], 1, 1024, meta.w) ||
      !integer((*size)[1], 1, 1024, meta.h))
    return fail(where + "\"size\" must be [width, height], 1..1024 pixels each way");
  if (auto p = sprite.find("pivot"); p != sprite.end()) {
    float f[2];
    if (!floats(*p, f, 2)) return fail(where + "\"pivot\": expected [x, y]");
    meta.pivot = {f[0], f[1]};
  }
  if (auto b = sprite.find("border"); b != sprite.end()) {
    float f[4];
    if (!floats(*b, f, 4)) return fail(where + "\"border\": expected [left, bottom, right, top]");
    meta.border = {f[0], f[1], f[2], f[3]};
  }
  if (auto sh = sprite.find("shapes"); sh != sprite.end() && !sh->is_array())
    return fail(where + "\"shapes\": expected a list");
  for (auto& [k, v] : sprite.items())
    if (k != "name" && k != "size" && k != "pivot" && k != "border" && k != "shapes")
      return fail(where + "unknown key \"" + k + "\"");
  return true;
}

bool rasterise(const json& sprite, const json& palette, Image& out, std::string* error) {
  PackedSprite meta;
  if (!check_sprite(sprite, meta, error)) return false;
  return rasterise(sprite, palette, Placement{meta.w, meta.h, 1.0f, ""}, out, error);
}

bool rasterise(const json& sprite, const json& palette, const Placement& placement, Image& out, std::string* error) {
  PackedSprite meta;
  if (!check_sprite(sprite, meta, error)) return false;
  const std::string& name = meta.name;
  std::string err;
  if (!palette.is_object()) {
    if (error) *error = "\"palette\": expected an object of colours";
    return false;
  }
  const int w = placement.width, h = placement.height;
  if (w < 1 || h < 1 || w > 2048 || h > 2048 || !std::isfinite(placement.scale) || placement.scale <= 0) {
    if (error) *error = "sprite " + name + ": a picture of " + std::to_string(w) + " x " + std::to_string(h) +
                        " at scale " + std::to_string(placement.scale) + " cannot be drawn";
    return false;
  }
  Rgba background;
  if (!placement.background.empty() && !parse_color(json(placement.background), palette, background, err)) {
    if (error) *error = "sprite " + name + ": background: " + err;
    return false;
  }
  // Picture pixel p samples the sprite at (p - offset) / scale; distances grow by the scale.
  const float k = placement.scale;
  const glm::vec2 offset = glm::vec2(static_cast<float>(w), static_cast<float>(h)) * 0.5f -
                           glm::vec2(static_cast<float>(meta.w), static_cast<float>(meta.h)) * (0.5f * k);
  std::vector<Shape> shapes;
  const json empty = json::array();
  const json& list = sprite.contains("shapes") ? sprite["shapes"] : empty;
  for (size_t i = 0; i < list.size(); ++i) {
    if (!compile_shape(list[i], palette, static_cast<float>(meta.w), shapes, err)) {
      if (error) *error = "sprite " + name + ", shape " + std::to_string(i) + ": " + err;
      return false;
    }
  }
  std::vector<float> acc(static_cast<size_t>(w) * static_cast<size_t>(h) * 4, 0.0f);
  for (size_t i = 0; i < acc.size(); i += 4) {  // premultiplied, as the shapes add up
    acc[i] = background.r * background.a;
    acc[i + 1] = background.g * background.a;
    acc[i + 2] = background.b * background.a;
    acc[i + 3] = background.a;
  }
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      float* px = &acc[(static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 4];
      const glm::vec2 p = (glm::vec2{static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f} - offset) / k;
      for (const Shape& s : shapes) {
        const float d = s.distance(p) * k;
        if (s.has_fill) {
          const float cov = std::clamp(0.5f - d, 0.0f, 1.0f) * s.opacity;
          if (cov > 0) over(px, s.fill, cov);
        }
        if (s.has_stroke) {
          const float cov = std::clamp(0.5f - (std::abs(d) - s.stroke_width * k / 2), 0.0f, 1.0f) * s.opacity;
          if (cov > 0) over(px, s.stroke, cov);
        }
      }
    }
  }
  out.width = w;
  out.height = h;
  out.rgba.resize(acc.size());
  for (size_t i = 0; i < acc.size(); i += 4) {
    const float a = acc[i + 3];
    for (int c = 0; c < 3; ++c)  // back to straight alpha for the PNG
      out.rgba[i + static_cast<size_t>(c)] =
          static_cast<uint8_t>(std::lround(std::clamp(a > 0 ? acc[i + static_cast<size_t>(c)] / a : 0.0f, 0.0f, 1.0f) * 255));
    out.rgba[i + 3] = static_cast<uint8_t>(std::lround(std::clamp(a, 0.0f, 1.0f) * 255));
  }
  return true;
}

bool compile_source(const json& doc, std::vector<std::pair<PackedSprite, Image>>& out, std::string* error) {
  auto fail = [&](const std::string& what) {
    if (error) *error = what;
    return false;
  };
  if (!doc.is_object()) return fail("expected {\"palette\": {...}, \"sprites\": [...]}");
  for (auto& [k, v] : doc.items())
    if (k != "palette" && k != "sprites") return fail("unknown key \"" + k + "\"");
  const json no_palette = json::object();
  const json& palette = doc.contains("palette") ? doc["palette"] : no_palette;
  if (!palette.is_object()) return fail("\"palette\": expected an object of colours");
  auto sprites = doc.find("sprites");
  if (sprites == doc.end() || !sprites->is_array()) return fail("expected a \"sprites\" array");
  for (size_t i = 0; i < sprites->size(); ++i) {
    const json& s = (*sprites)[i];
    PackedSprite meta;
    Image img;
    std::string err;
    if (!check_sprite(s, meta, &err) || !rasterise(s, palette, img, &err))
      return fail("sprites[" + std::to_string(i) + "]: " + err);
    meta.w = meta.h = 0;  // the packer places it
    out.push_back({meta, std::move(img)});
  }
  return true;
}

bool pack(const std::vector<std::pair<PackedSprite, Image>>& sprites, int max_size, Image& atlas,
          std::vector<PackedSprite>& placed, std::string* error) {
  constexpr int gutter = 2;
  std::vector<std::pair<PackedSprite, Image>> all = sprites;
  Image white;
  white.width = white.height = 6;
  white.rgba.assign(6 * 6 * 4, 255);
  all.push_back({PackedSprite{"white", 0, 0, 6, 6, {0.5f, 0.5f}, {0, 0, 0, 0}}, white});

  // Tries 256, 512 and so on, keeping the first size that holds everything. A max_size of 1000
  // therefore stops at 512, and one below 256 fails at once.
  for (int size = 256; size <= max_size; size *= 2) {
    std::vector<stbrp_rect> rects(all.size());
    for (size_t i = 0; i < all.size(); ++i) {
      // The id leads back to the image and its metadata when the placements are read.
      rects[i].id = static_cast<int>(i);
      rects[i].w = all[i].second.width + 2 * gutter;
      rects[i].h = all[i].second.height + 2 * gutter;
    }
    // One node per pixel of width is what stb_rect_pack needs to pack without coarsening widths.
    std::vector<stbrp_node> nodes(static_cast<size_t>(size));
    stbrp_context ctx;
    stbrp_init_target(&ctx, size, size, nodes.data(), size);
    if (!stbrp_pack_rects(&ctx, rects.data(), static_cast<int>(rects.size()))) continue;

    atlas.width = atlas.height = size;
    atlas.rgba.assign(static_cast<size_t>(size) * static_cast<size_t>(size) * 4, 0);
    placed.clear();
    for (const auto& r : rects) {
      const auto& [meta, img] = all[static_cast<size_t>(r.id)];
      // Name, pivot and border come from the caller; position and size are overwritten here.
      PackedSprite p = meta;
      p.x = r.x + gutter;
      p.y = r.y + gutter;
      p.w = img.width;
      p.h = img.height;
      // Copy with the edge pixels extruded into the gutter.
      for (int y = -gutter; y < img.height + gutter; ++y) {
        // Clamping repeats the border pixels: for 64 rows, y = -2 reads row 0 and y = 65 reads row
        // 63. Images must be at least 1x1.
        const int sy = std::clamp(y, 0, img.height - 1);
        for (int x = -gutter; x < img.width + gutter; ++x) {
          const int sx = std::clamp(x, 0, img.width - 1);
          const size_t src = (static_cast<size_t>(sy) * static_cast<size_t>(img.width) + static_cast<size_t>(sx)) * 4;
          const size_t dst = (static_cast<size_t>(p.y + y) * static_cast<size_t>(size) + static_cast<size_t>(p.x + x)) * 4;
          std::memcpy(&atlas.rgba[dst], &img.rgba[src], 4);
        }
      }
      // The white sprite is sampled at its centre: shrink its advertised rectangle to the middle.
      if (p.name == "white") {
        // Must follow the copy, which uses p.x and p.y as its destination. The 6x6 block leaves 2
        // white pixels around this 2x2 centre.
        p.x += 2;
        p.y += 2;
        p.w = 2;
        p.h = 2;
      }
      placed.push_back(p);
    }
    // Orders the result by name rather than by where the packer put things.
    std::sort(placed.begin(), placed.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return true;
  }
  if (error) *error = "the art does not fit in a " + std::to_string(max_size) + " pixel atlas";
  return false;
}

}  // namespace rb::render::art
