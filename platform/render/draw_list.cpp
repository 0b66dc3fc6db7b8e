#include "platform/render/draw_list.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/render/font.h"

namespace rb::render {

// Colour is multiplied by alpha before rounding, and red goes in the lowest byte. Example: (1, 0,
// 0, 0.5) gives 127.5, rounded to 128, for both red and alpha, so the result is 0x80000080.
uint32_t Color::premultiplied_rgba8() const {
  auto q = [](float v) { return static_cast<uint32_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
  const float al = std::clamp(a, 0.0f, 1.0f);
  return q(r * al) | (q(g * al) << 8) | (q(b * al) << 16) | (q(al) << 24);
}

namespace {
constexpr float tau = 2.0f * std::numbers::pi_v<float>;
}

// Resets the transform along with the contents, so one set for the last fill does not carry over.
// white_ and ppu_ are left as they were.
void DrawList::clear() {
  vertices_.clear();
  indices_.clear();
  cmds_.clear();
  mesh_draws_.clear();
  matrices_.clear();
  xf_ = glm::mat3(1.0f);
  identity_ = true;
}

// Aims at the middle of the white frame, away from its edges, where texture filtering could blend
// in neighbouring pixels.
glm::vec2 DrawList::white_uv() const {
  if (!white_.valid()) return {0.5f, 0.5f};
  return {(white_.uv.x + white_.uv.z) * 0.5f, (white_.uv.y + white_.uv.w) * 0.5f};
}

uint32_t DrawList::begin_item() { return static_cast<uint32_t>(vertices_.size()); }

void DrawList::push_vertex(glm::vec2 p, glm::vec2 uv, uint32_t color) {
  if (!identity_) p = glm::vec2(xf_ * glm::vec3(p, 1.0f));
  vertices_.push_back({p.x, p.y, uv.x, uv.y, color});
}

// Closes the item that began at first_vertex and first_index. Its indices stay relative to
// first_vertex; plan depends on that. tex and the material are kept as plain pointers and must
// outlive the planned batches.
void DrawList::end_item(const Texture* tex, const DrawStyle& s, uint32_t first_vertex, uint32_t first_index) {
  const auto vn = static_cast<uint32_t>(vertices_.size()) - first_vertex;
  const auto in = static_cast<uint32_t>(indices_.size()) - first_index;
  // An item without triangles, such as text made of blanks, is rolled back so that plan never
  // meets an empty command.
  if (vn == 0 || in == 0) {
    vertices_.resize(first_vertex);
    indices_.resize(first_index);
    return;
  }
  float x0 = vertices_[first_vertex].x, x1 = x0, y0 = vertices_[first_vertex].y, y1 = y0;
  for (uint32_t k = first_vertex + 1; k < first_vertex + vn; ++k) {
    x0 = std::min(x0, vertices_[k].x);
    x1 = std::max(x1, vertices_[k].x);
    y0 = std::min(y0, vertices_[k].y);
    y1 = std::max(y1, vertices_[k].y);
  }
  // The command count serves as submission number, the last tie-breaker in plan. Id 0 stands for
  // no material or no texture.
  cmds_.push_back({s.order, s.material ? s.material->id() : 0u, tex ? tex->id() : 0u,
                   static_cast<uint32_t>(cmds_.size()), tex, s.material, first_vertex, vn, first_index, in,
                   s.layer, Rect{x0, y0, x1 - x0, y1 - y0}});
}

// Vertices are copied as given, without the current transform, and idx must count from the first
// of verts.
void DrawList::submit(const Texture* tex, std::span<const Vertex2D> verts, std::span<const uint32_t> idx,
                      const DrawStyle& s) {
  const uint32_t v0 = begin_item();
  const auto i0 = static_cast<uint32_t>(indices_.size());
  vertices_.insert(vertices_.end(), verts.begin(), verts.end());
  indices_.insert(indices_.end(), idx.begin(), idx.end());
  end_item(tex, s, v0, i0);
}

// ax and ay are the sprite's full edges after a counter-clockwise turn in radians; o is the corner
// that puts the pivot on pos. Size {2, 4}, pivot {0.5, 0.5} and no rotation give ax (2, 0), ay (0,
// 4) and o at pos - (1, 2).
void DrawList::sprite(const SpriteFrame& f, glm::vec2 pos, glm::vec2 size, float rotation, const DrawStyle& s) {
  const float c = std::cos(rotation), sn = std::sin(rotation);
  const glm::vec2 ax{c * size.x, sn * size.x}, ay{-sn * size.y, c * size.y};
  const glm::vec2 o = pos - ax * f.pivot.x - ay * f.pivot.y;
  const uint32_t col = s.color.premultiplied_rgba8();
  const uint32_t v0 = begin_item();
  const auto i0 = static_cast<uint32_t>(indices_.size());
  // The lower corners take uv.w, since v grows downward in the picture while y grows upward.
  push_vertex(o, {f.uv.x, f.uv.w}, col);
  push_vertex(o + ax, {f.uv.z, f.uv.w}, col);
  push_vertex(o + ax + ay, {f.uv.z, f.uv.y}, col);
  push_vertex(o + ay, {f.uv.x, f.uv.y}, col);
  for (uint32_t k : {0u, 1u, 2u, 0u, 2u, 3u}) indices_.push_back(k);
  end_item(f.texture.get(), s, v0, i0);
}

// The pivot is the local origin, so world turns and scales around it. z is dropped after the
// transform: stacking comes from the style's order, not from depth.
void DrawList::sprite(const SpriteFrame& f, const glm::mat4& world, glm::vec2 size, const DrawStyle& s) {
  auto at = [&](float px, float py) {
    const glm::vec4 p = world * glm::vec4{(px - f.pivot.x) * size.x, (py - f.pivot.y) * size.y, 0, 1};
    return glm::vec2{p.x, p.y};
  };
  const uint32_t col = s.color.premultiplied_rgba8();
  const uint32_t v0 = begin_item();
  const auto i0 = static_cast<uint32_t>(indices_.size());
  push_vertex(at(0, 0), {f.uv.x, f.uv.w}, col);
  push_vertex(at(1, 0), {f.uv.z, f.uv.w}, col);
  push_vertex(at(1, 1), {f.uv.z, f.uv.y}, col);
  push_vertex(at(0, 1), {f.uv.x, f.uv.y}, col);
  for (uint32_t k : {0u, 1u, 2u, 0u, 2u, 3u}) indices_.push_back(k);
  end_item(f.texture.get(), s, v0, i0);
}

// Draws the frame as one quad, or as nine cells when it has a border and border_scale is positive,
// so that edges and middle stretch while corners do not.
void DrawList::image(const SpriteFrame& f, const Rect& r, const DrawStyle& s, float border_scale) {
  const bool sliced = border_scale > 0 && (f.border.x > 0 || f.border.y > 0 || f.border.z > 0 || f.border.w > 0);
  const uint32_t col = s.color.premultiplied_rgba8();
  const uint32_t v0 = begin_item();
  const auto i0 = static_cast<uint32_t>(indices_.size());
  if (!sliced) {
    push_vertex({r.x, r.y}, {f.uv.x, f.uv.w}, col);
    push_vertex({r.x + r.w, r.y}, {f.uv.z, f.uv.w}, col);
    push_vertex({r.x + r.w, r.y + r.h}, {f.uv.z, f.uv.y}, col);
    push_vertex({r.x, r.y + r.h}, {f.uv.x, f.uv.y}, col);
    for (uint32_t k : {0u, 1u, 2u, 0u, 2u, 3u}) indices_.push_back(k);
  } else {
    // 4 x 4 grid of vertices; corners keep their pixel size times border_scale, capped to half.
    const float l = std::min(f.border.x * border_scale, r.w / 2), rr = std::min(f.border.z * border_scale, r.w / 2);
    const float b = std::min(f.border.y * border_scale, r.h / 2), t = std::min(f.border.w * border_scale, r.h / 2);
    // Example: width 100, border 10 on both sides and scale 2 give offsets 0, 20, 80, 100. At
    // width 30 both borders are capped to 15 and the middle column shrinks to nothing.
    const float xs[4] = {r.x, r.x + l, r.x + r.w - rr, r.x + r.w};
    const float ys[4] = {r.y, r.y + b, r.y + r.h - t, r.y + r.h};
    // Texture units per sprite pixel. Borders are cut from the picture at their unscaled size;
    // only the drawn size follows border_scale. The floor of 1 avoids a division by zero.
    const float du = (f.uv.z - f.uv.x) / std::max(f.size.x, 1.0f), dv = (f.uv.w - f.uv.y) / std::max(f.size.y, 1.0f);
    const float us[4] = {f.uv.x, f.uv.x + f.border.x * du, f.uv.z - f.border.z * du, f.uv.z};
    const float vs[4] = {f.uv.w, f.uv.w - f.border.y * dv, f.uv.y + f.border.w * dv, f.uv.y};
    for (int j = 0; j < 4; ++j)
      for (int i = 0; i < 4; ++i) push_vertex({xs[i], ys[j]}, {us[i], vs[j]}, col);
    for (uint32_t j = 0; j < 3; ++j)
      for (uint32_t i = 0; i < 3; ++i) {
        // a is the cell's lower left vertex, with four vertices to a row: j 1, i 2 gives 6, and
        // the cell uses 6, 7, 11 and 10.
        const uint32_t a = j * 4 + i;
        for (uint32_t k : {a, a + 1, a + 5, a, a + 5, a + 4}) indices_.push_back(k);
      }
  }
  end_item(f.texture.get(), s, v0, i0);
}

void DrawList::image_filled(const SpriteFrame& f, const Rect& r, float amount, FillMethod m, const DrawStyle& s) {
  amount = std::clamp(amount, 0.0f, 1.0f);
  if (amount <= 0) return;
  // Straight fills shorten the rectangle and the texture range by the same share. The vertical one
  // grows from the bottom: uv.w stays and uv.y moves towards it, so v from 0.2 to 0.6 at amount
  // 0.25 becomes 0.5 to 0.6.
  if (m == FillMethod::horizontal || m == FillMethod::vertical) {
    SpriteFrame part = f;
    Rect rr = r;
    if (m == FillMethod::horizontal) {
      rr.w = r.w * amount;
      part.uv.z = f.uv.x + (f.uv.z - f.uv.x) * amount;
    } else {
      rr.h = r.h * amount;
      part.uv.y = f.uv.w + (f.uv.y - f.uv.w) * amount;
    }
    image(part, rr, s);
    return;
  }
  // Radial, clockwise from twelve o'clock: a fan from the centre to points on the rectangle's edge.
  const glm::vec2 c{r.x + r.w / 2, r.y + r.h / 2};
  auto uv_of = [&](glm::vec2 p) {
    const float tx = (p.x - r.x) / r.w, ty = (p.y - r.y) / r.h;
    return glm::vec2{f.uv.x + (f.uv.z - f.uv.x) * tx, f.uv.w + (f.uv.y - f.uv.w) * ty};
  };
  // Follows the direction until it meets the nearer pair of sides; a component near zero never
  // reaches its sides, hence the huge distance. In a 4 by 2 rectangle a quarter turn gives sx 2, a
  // point 2 right of the centre.
  auto edge = [&](float ang) {  // ang 0 = up, clockwise
    const glm::vec2 d{std::sin(ang), std::cos(ang)};
    const float sx = std::abs(d.x) > 1e-6f ? (r.w / 2) / std::abs(d.x) : 1e30f;
    const float sy = std::abs(d.y) > 1e-6f ? (r.h / 2) / std::abs(d.y) : 1e30f;
    return c + d * std::min(sx, sy);
  };
  const float end = amount * tau;
  const uint32_t col = s.color.premultiplied_rgba8();
  const uint32_t v0 = begin_item();
  const auto i0 = static_cast<uint32_t>(indices_.size());
  push_vertex(c, uv_of(c), col);
  // Corner angles, so the fan follows the rectangle's corners exactly.
  const float ca = std::atan2(r.w / 2, r.h / 2);
  float stops[6] = {0, ca, std::numbers::pi_v<float> - ca, std::numbers::pi_v<float> + ca, tau - ca, tau};
  uint32_t n = 0;
  // Adds the start and each corner passed before end; the end point follows after the loop. For a
  // square at amount 0.5, end is pi and the stops 0, pi/4 and 3pi/4 qualify, so n becomes 4 and
  // the fan has 3 triangles.
  for (float a : stops) {
    if (a >= end) break;
    const glm::vec2 p = edge(a);
    push_vertex(p, uv_of(p), col);
    ++n;
  }
  const glm::vec2 p = edge(end);
  push_vertex(p, uv_of(p), col);
  ++n;
  for (uint32_t k = 1; k < n; ++k) {
    indices_.push_back(0);
    indices_.push_back(k);
    indices_.push_back(k + 1);
  }
  end_item(f.texture.get(), s, v0, i0);
}

void DrawList::texture(const Texture& t, const Rect& r, const DrawStyle& s, glm::vec4 uv) {
  // Render textures hold their picture bottom row first (GL's framebuffer order): flip them.
  if (dynamic_cast<const RenderTexture*>(&t) != nullptr) std::swap(uv.y, uv.w);
  const uint32_t col = s.color.premultiplied_rgba8();
  const uint32_t v0 = begin_item();
  const auto i0 = static_cast<uint32_t>(indices_.size());
  push_vertex({r.x, r.y}, {uv.x, uv.w}, col);
  push_vertex({r.x + r.w, r.y}, {uv.z, uv.w}, col);
  push_vertex({r.x + r.w, r.y + r.h}, {uv.z, uv.y}, col);
  push_vertex({r.x, r.y + r.h}, {uv.x, uv.y}, col);
  for (uint32_t k : {0u, 1u, 2u, 0u, 2u, 3u}) indices_.push_back(k);
  end_item(&t, s, v0, i0);
}

// Samples a white pixel instead of drawing untextured, so solid shapes can share a batch with
// sprites from the same texture.
void DrawList::rect(const Rect& r, const DrawStyle& s) {
  const glm::vec2 uv = white_uv();
  const uint32_t col = s.color.premultiplied_rgba8();
  const uint32_t v0 = begin_item();
  const auto i0 = static_cast<uint32_t>(indices_.size());
  push_vertex({r.x, r.y}, uv, col);
  push_vertex({r.x + r.w, r.y}, uv, col);
  push_vertex({r.x + r.w, r.y + r.h}, uv, col);
  push_vertex({r.x, r.y + r.h}, uv, col);
  for (uint32_t k : {0u, 1u, 2u, 0u, 2u, 3u}) indices_.push_back(k);
  end_item(white_.texture.get(), s, v0, i0);
}

// Aims at about 5 pixels of circumference per segment. A radius of 40 pixels gives 251.3 / 5,
// rounded up to 51; tiny circles get 12 and huge ones stop at 96.
int DrawList::segments_for(float radius) const {
  const float px = radius * ppu_;
  return std::clamp(static_cast<int>(std::ceil(tau * px / 5.0f)), 12, 96);
}

// Vertex 0 is the centre and the rim follows from 1. With 4 rim points the loop makes (0,1,2),
// (0,2,3) and (0,3,4); closed adds (0,4,1).
void DrawList::fan(glm::vec2 centre, std::span<const glm::vec2> rim, const DrawStyle& s, bool closed) {
  const glm::vec2 uv = white_uv();
  const uint32_t col = s.color.premultiplied_rgba8();
  const uint32_t v0 = begin_item();
  const auto i0 = static_cast<uint32_t>(indices_.size());
  push_vertex(centre, uv, col);
  for (const auto& p : rim) push_vertex(p, uv, col);
  const auto n = static_cast<uint32_t>(rim.size());
  for (uint32_t k = 1; k < n; ++k) {
    indices_.push_back(0);
    indices_.push_back(k);
    indices_.push_back(k + 1);
  }
  if (closed && n > 2) {
    indices_.push_back(0);
    indices_.push_back(n);
    indices_.push_back(1);
  }
  end_item(white_.texture.get(), s, v0, i0);
}

void DrawList::circle(glm::vec2 c, float radius, const DrawStyle& s, int segments) {
  if (segments <= 0) segments = segments_for(radius);
  glm::vec2 rim[96];
  // Caps a caller's count too, since rim has room for 96 points.
  segments = std::min(segments, 96);
  for (int i = 0; i < segments; ++i) {
    const float a = tau * static_cast<float>(i) / static_cast<float>(segments);
    rim[i] = c + glm::vec2{std::cos(a), std::sin(a)} * radius;
  }
  fan(c, {rim, static_cast<size_t>(segments)}, s, true);
}

void DrawList::ring(glm::vec2 c, float radius, float thickness, const DrawStyle& s, int segments) {
  if (segments <= 0) segments = segments_for(radius);
  // A thickness of radius or more gives an inner radius of 0, a full disc.
  const float ri = std::max(0.0f, radius - thickness);
  const glm::vec2 uv = white_uv();
  const uint32_t col = s.color.premultiplied_rgba8();
  const uint32_t v0 = begin_item();
  const auto i0 = static_cast<uint32_t>(indices_.size());
  for (int i = 0; i < segments; ++i) {
    const float a = tau * static_cast<float>(i) / static_cast<float>(segments);
    const glm::vec2 d{std::cos(a), std::sin(a)};
    push_vertex(c + d * radius, uv, col);
    push_vertex(c + d * ri, uv, col);
  }
  const auto n = static_cast<uint32_t>(segments);
  for (uint32_t i = 0; i < n; ++i) {
    // Even vertices lie on the outer circle, odd ones on the inner. The modulo joins the last pair
    // to the first: with 12 segments, i 11 gives a 22 and b 0.
    const uint32_t a = i * 2, b = ((i + 1) % n) * 2;
    for (uint32_t k : {a, a + 1, b + 1, a, b + 1, b}) indices_.push_back(k);
  }
  end_item(white_.texture.get(), s, v0, i0);
}

namespace {
// Outline points of a rounded rectangle, counter-clockwise, `per_corner` points per corner.
void rounded_points(const Rect& r, float radius, int per_corner, std::vector<glm::vec2>& out) {
  radius = std::clamp(radius, 0.0f, std::min(r.w, r.h) / 2);
  const glm::vec2 centres[4] = {{r.x + r.w - radius, r.y + radius},
                                {r.x + r.w - radius, r.y + r.h - radius},
                                {r.x + radius, r.y + r.h - radius},
                                {r.x + radius, r.y + radius}};
  const float starts[4] = {-std::numbers::pi_v<float> / 2, 0, std::numbers::pi_v<float> / 2, std::numbers::pi_v<float>};
  out.clear();
  // Both ends of each quarter arc are included, so a corner yields per_corner + 1 points: 16 in
  // all for 3. The straight sides are the gaps between arcs.
  for (int c = 0; c < 4; ++c)
    for (int i = 0; i <= per_corner; ++i) {
      const float a = starts[c] + (std::numbers::pi_v<float> / 2) * static_cast<float>(i) / static_cast<float>(per_corner);
      out.push_back(centres[c] + glm::vec2{std::cos(a), std::sin(a)} * radius);
    }
}
}  // namespace

void DrawList::rounded_rect(const Rect& r, float radius, const DrawStyle& s) {
  if (radius <= 0) return rect(r, s);
  std::vector<glm::vec2> pts;
  // Each corner gets a quarter of a full circle's segments, so 51 becomes 12.
  rounded_points(r, radius, std::clamp(segments_for(radius) / 4, 3, 16), pts);
  fan({r.x + r.w / 2, r.y + r.h / 2}, pts, s, true);
}

// Two outlines with the same count per corner are paired index by index and joined like a ring.
// While radius is at least width, the smaller inner radius keeps both arcs around one centre and
// the band evenly thick.
void DrawList::rounded_rect_outline(const Rect& r, float radius, float width, const DrawStyle& s) {
  std::vector<glm::vec2> outer, inner;
  const int per = std::clamp(segments_for(std::max(radius, 1.0f)) / 4, 3, 16);
  rounded_points(r, radius, per, outer);
  rounded_points({r.x + width, r.y + width, r.w - 2 * width, r.h - 2 * width}, std::max(0.0f, radius - width), per, inner);
  const glm::vec2 uv = white_uv();
  const uint32_t col = s.color.premultiplied_rgba8();
  const uint32_t v0 = begin_item();
  const auto i0 = static_cast<uint32_t>(indices_.size());
  for (size_t i = 0; i < outer.size(); ++i) {
    push_vertex(outer[i], uv, col);
    push_vertex(inner[i], uv, col);
  }
  const auto n = static_cast<uint32_t>(outer.size());
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t a = i * 2, b = ((i + 1) % n) * 2;
    for (uint32_t k : {a, a + 1, b + 1, a, b + 1, b}) indices_.push_back(k);
  }
  end_item(white_.texture.get(), s, v0, i0);
}

void DrawList::line(glm::vec2 a, glm::vec2 b, float width, const DrawStyle& s) {
  glm::vec2 d = b - a;
  const float len = glm::length(d);
  // Leaves before the division below; a line of no length draws nothing.
  if (len <= 0) return;
  d /= len;
  // Half the width, at right angles to the line. From (0, 0) to (10, 0) with width 2, n is (0, 1)
  // and the corners have y -1 and 1.
  const glm::vec2 n{-d.y * width / 2, d.x * width / 2};
  const glm::vec2 uv = white_uv();
  const uint32_t col = s.color.premultiplied_rgba8();
  const uint32_t v0 = begin_item();
  const auto i0 = static_cast<uint32_t>(indices_.size());
  push_vertex(a - n, uv, col);
  push_vertex(b - n, uv, col);
  push_vertex(b + n, uv, col);
  push_vertex(a + n, uv, col);
  for (uint32_t k : {0u, 1u, 2u, 0u, 2u, 3u}) indices_.push_back(k);
  end_item(white_.texture.get(), s, v0, i0);
}

void DrawList::triangle(glm::vec2 a, glm::vec2 b, glm::vec2 c, const DrawStyle& s) {
  const glm::vec2 uv = white_uv();
  const uint32_t col = s.color.premultiplied_rgba8();
  const uint32_t v0 = begin_item();
  const auto i0 = static_cast<uint32_t>(indices_.size());
  push_vertex(a, uv, col);
  push_vertex(b, uv, col);
  push_vertex(c, uv, col);
  for (uint32_t k : {0u, 1u, 2u}) indices_.push_back(k);
  end_item(white_.texture.get(), s, v0, i0);
}

// Fans out from the first point, so n points give n - 2 triangles. On a shape that is not convex
// some of them would fall outside it.
void DrawList::polygon(std::span<const glm::vec2> convex, const DrawStyle& s) {
  if (convex.size() < 3) return;
  const glm::vec2 uv = white_uv();
  const uint32_t col = s.color.premultiplied_rgba8();
  const uint32_t v0 = begin_item();
  const auto i0 = static_cast<uint32_t>(indices_.size());
  for (const auto& p : convex) push_vertex(p, uv, col);
  for (uint32_t k = 1; k + 1 < convex.size(); ++k) {
    indices_.push_back(0);
    indices_.push_back(k);
    indices_.push_back(k + 1);
  }
  end_item(white_.texture.get(), s, v0, i0);
}

float DrawList::text(Font& font, std::string_view utf8, glm::vec2 pos, float size, const DrawStyle& s,
                     TextAlign align, TextBaseline baseline) {
  if (utf8.empty() || size <= 0) return 0;
  const int px = Font::bucket(size * ppu_);
  const float k = size / static_cast<float>(px);
  const float width = font.measure(utf8, static_cast<float>(px)) * k;
  float x = pos.x;
  if (align == TextAlign::center) x -= width / 2;
  if (align == TextAlign::right) x -= width;
  const float asc = font.ascent(static_cast<float>(px)) * k, desc = font.descent(static_cast<float>(px)) * k;
  float base = pos.y;
  if (baseline == TextBaseline::top) base = pos.y - asc;
  if (baseline == TextBaseline::middle) base = pos.y - (asc - desc) / 2;
  if (baseline == TextBaseline::bottom) base = pos.y + desc;

  // All glyphs of one call form one item: one command, one entry in the sort.
  const uint32_t col = s.color.premultiplied_rgba8();
  const uint32_t v0 = begin_item();
  const auto i0 = static_cast<uint32_t>(indices_.size());
  uint32_t q = 0, prev = 0;
  for (size_t i = 0; i < utf8.size();) {
    const uint32_t cp = decode_utf8(utf8, i);
    const Glyph& g = font.glyph(font.presentation(prev, cp), px);
    prev = cp;
    if (g.size.x > 0) {
      const float gx = x + g.offset.x * k, top = base - g.offset.y * k;
      const float gw = g.size.x * k, gh = g.size.y * k;
      push_vertex({gx, top - gh}, {g.uv.x, g.uv.w}, col);
      push_vertex({gx + gw, top - gh}, {g.uv.z, g.uv.w}, col);
      push_vertex({gx + gw, top}, {g.uv.z, g.uv.y}, col);
      push_vertex({gx, top}, {g.uv.x, g.uv.y}, col);
      for (uint32_t t : {0u, 1u, 2u, 0u, 2u, 3u}) indices_.push_back(q * 4 + t);
      ++q;
    }
    x += g.advance * k;
  }
  end_item(font.texture().get(), s, v0, i0);
  return width;
}

bool DrawList::mesh(const Mesh& m, const Material& mat, const glm::mat4& world, int layer, int submesh) {
  return mesh_instanced(m, submesh, mat, {&world, 1}, layer);
}

// False means that nothing was recorded. The mesh and the material are kept by address and must
// outlive the recorded draw; the matrices are copied.
bool DrawList::mesh_instanced(const Mesh& m, int submesh, const Material& mat, std::span<const glm::mat4> matrices,
                              int layer) {
  if (matrices.empty() || matrices.size() > max_instances_per_draw) return false;
  if ((submesh < 0 && submesh != Mesh::whole) || submesh >= m.submesh_count()) return false;
  // Recorded before the insert below, while matrices_.size() is still the index of this draw's
  // first matrix.
  mesh_draws_.push_back({&m, submesh, &mat, static_cast<uint32_t>(matrices_.size()),
                         static_cast<uint32_t>(matrices.size()), layer});
  matrices_.insert(matrices_.end(), matrices.begin(), matrices.end());
  return true;
}

void DrawList::plan(const Camera& cam, float aspect, BatchPlan& out) const {
  out.clear();
  // Bounds are tested only for a flat view; other cameras filter by layer alone. The sign of w is
  // ignored because a quaternion and its negative are the same rotation. The limit accepts turns
  // of up to about half a degree.
  const bool cull_rect = cam.projection == Projection::orthographic &&
                         std::abs(cam.rotation.w) > 0.99999f;  // unrotated 2D camera
  const Rect view = cam.ortho_view_rect(aspect);
  // A member reused to save allocations, so two threads must not plan the same list at once.
  auto& idx = order_scratch_;
  idx.clear();
  for (uint32_t i = 0; i < cmds_.size(); ++i) {
    const Cmd& c = cmds_[i];
    // Only the low five bits of the layer count: 33 tests the same bit as 1.
    if ((cam.culling_mask & (1u << (static_cast<unsigned>(c.layer) & 31u))) == 0) continue;
    if (cull_rect && !view.overlaps(Rect{c.bounds.x, c.bounds.y, std::max(c.bounds.w, 1e-6f), std::max(c.bounds.h, 1e-6f)}))
      continue;
    idx.push_back(i);
  }
  // Within one order, items are grouped by material and texture to make batches longer, not by
  // submission. Items with different textures that must stack in a set way need different orders.
  // seq settles the remaining ties, so the unstable sort gives a repeatable result.
  std::sort(idx.begin(), idx.end(), [&](uint32_t a, uint32_t b) {
    const Cmd& x = cmds_[a];
    const Cmd& y = cmds_[b];
    if (x.order != y.order) return x.order < y.order;
    if (x.material_id != y.material_id) return x.material_id < y.material_id;
    if (x.texture_id != y.texture_id) return x.texture_id < y.texture_id;
    return x.seq < y.seq;
  });
  for (uint32_t i : idx) {
    const Cmd& c = cmds_[i];
    const auto base = static_cast<uint32_t>(out.vertices.size());
    out.vertices.insert(out.vertices.end(), vertices_.begin() + c.first_vertex,
                        vertices_.begin() + c.first_vertex + c.vertex_count);
    const auto first = static_cast<uint32_t>(out.indices.size());
    // Indices change from item-relative to plan-wide: with 8 vertices already copied, index 2
    // becomes 10.
    for (uint32_t k = 0; k < c.index_count; ++k) out.indices.push_back(base + indices_[c.first_index + k]);
    // Joins only the last batch, whatever the order value, so the drawing sequence is kept.
    // Textures A, A, B, A with one material give three batches of 2, 1 and 1 items.
    if (!out.batches.empty() && out.batches.back().texture == c.texture && out.batches.back().material == c.material) {
      out.batches.back().index_count += c.index_count;
      ++out.batches.back().items;
    } else {
      out.batches.push_back({c.texture, c.material, first, c.index_count, 1});
    }
  }
}

}  // namespace rb::render
