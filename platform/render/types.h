// Small value types shared by every part of the renderer: colours, rectangles, frame statistics.
#pragma once

#include <cstdint>
#include <glm/glm.hpp>

namespace rb::render {

// Straight (not premultiplied) RGBA in 0..1. The batcher premultiplies when it writes vertices.
struct Color {
  float r = 1, g = 1, b = 1, a = 1;

  // 0xRRGGBBAA, the way the art sources write colours.
  static constexpr Color hex(uint32_t rgba) {
    return {((rgba >> 24) & 0xff) / 255.0f, ((rgba >> 16) & 0xff) / 255.0f,
            ((rgba >> 8) & 0xff) / 255.0f, (rgba & 0xff) / 255.0f};
  }
  constexpr Color with_alpha(float alpha) const { return {r, g, b, alpha}; }
  // Packed premultiplied RGBA8 as the vertex format stores it (little-endian: r in the low byte).
  uint32_t premultiplied_rgba8() const;
  glm::vec4 vec4() const { return {r, g, b, a}; }
  bool operator==(const Color&) const = default;
};

namespace colors {
inline constexpr Color white{1, 1, 1, 1};
inline constexpr Color black{0, 0, 0, 1};
inline constexpr Color clear{0, 0, 0, 0};
inline constexpr Color magenta{1, 0, 1, 1};
}  // namespace colors

// Axis-aligned rectangle: x, y is the minimum corner.
struct Rect {
  float x = 0, y = 0, w = 0, h = 0;
  bool contains(glm::vec2 p) const { return p.x >= x && p.y >= y && p.x < x + w && p.y < y + h; }
  bool overlaps(const Rect& o) const {
    return x < o.x + o.w && o.x < x + w && y < o.y + o.h && o.y < y + h;
  }
};

// What one frame cost the GPU side. Automation and the benchmarks read these.
struct FrameStats {
  int draw_calls = 0;     // every glDraw* issued (batches, blits, immediate quads, mesh draws)
  int instances = 0;      // sprites/shapes/glyphs drawn plus mesh instances
  int triangles = 0;      // triangles submitted, all draws
  int camera_renders = 0; // camera passes rendered this frame
};

}  // namespace rb::render
