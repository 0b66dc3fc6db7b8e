// The 2D batcher and the per-frame list of everything a camera may draw.
//
// Game code (through the render system) fills one DrawList per frame: sprites, flat shapes and
// text become textured triangles in one vertex array, each submission remembering its sort order,
// layer, texture and material. When a camera renders, `plan` drops what the camera does not see
// (culling mask, then the view rectangle), sorts by (order, material, texture) and merges runs
// with the same texture and material into one draw. Shapes sample the atlas's white texel, so
// shapes and sprites from the atlas share batches; a match frame comes out at a handful of draws.
//
// The trade-off: inside one `order` value items are regrouped by material and texture, so two
// overlapping items of the same order but different textures may swap. Give things that must
// overlap in a fixed way different orders (floor < boxes < avatars < bullets < effects < labels).
//
// Meshes (the dice board, instanced projectiles) are listed beside the 2D items and drawn first,
// with depth testing, in submission order.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include <glm/glm.hpp>

#include "platform/render/camera.h"
#include "platform/render/material.h"
#include "platform/render/mesh.h"
#include "platform/render/sprite.h"
#include "platform/render/types.h"

namespace rb::render {

class Font;

struct Vertex2D {
  float x, y;
  float u, v;
  uint32_t color;  // premultiplied RGBA8
};

struct DrawStyle {
  Color color = colors::white;
  int order = 0;  // back to front
  int layer = 0;  // 0..31, tested against the camera's culling mask
  const Material* material = nullptr;  // null: the renderer's sprite material
};

enum class TextAlign { left, center, right };
enum class TextBaseline { top, middle, bottom, baseline };

enum class FillMethod { horizontal, vertical, radial };

struct Batch {
  const Texture* texture = nullptr;
  const Material* material = nullptr;
  uint32_t first_index = 0;
  uint32_t index_count = 0;
  int items = 0;  // sprites/shapes/glyphs merged into this draw
};

struct BatchPlan {
  std::vector<Vertex2D> vertices;
  std::vector<uint32_t> indices;
  std::vector<Batch> batches;
  void clear() {
    vertices.clear();
    indices.clear();
    batches.clear();
  }
};

struct MeshDraw {
  const Mesh* mesh = nullptr;
  int submesh = 0;
  const Material* material = nullptr;
  uint32_t first_matrix = 0;
  uint32_t count = 0;
  int layer = 0;
};

class DrawList {
 public:
  static constexpr uint32_t max_instances_per_draw = 1023;

  void clear();

  // The texture region shapes are filled with. Set it to the atlas's "white" frame so shapes batch
  // with the sprites; by default the renderer's own white texture is used.
  void set_white(const SpriteFrame& white) { white_ = white; }
  const SpriteFrame& white() const { return white_; }
  // Pixels per world unit, a hint for how finely circles are cut and text is rasterised.
  void set_pixels_per_unit(float ppu) { ppu_ = ppu > 0 ? ppu : 1.0f; }
  float pixels_per_unit() const { return ppu_; }
  // Affine transform applied to everything submitted after it (e.g. a world-space canvas).
  void set_transform(const glm::mat3& m) { xf_ = m; identity_ = (m == glm::mat3(1.0f)); }
  const glm::mat3& transform() const { return xf_; }

  // Sprites. `size` is in world units; the frame's pivot sits at `pos`; `rotation` in radians.
  void sprite(const SpriteFrame& f, glm::vec2 pos, glm::vec2 size, float rotation, const DrawStyle& s);
  // A sprite placed by a full world matrix (the object's transform); the quad spans `size`.
  void sprite(const SpriteFrame& f, const glm::mat4& world, glm::vec2 size, const DrawStyle& s);
  // Stretches a frame over a rectangle (UI images); nine-slice when the frame has borders and
  // `border_scale` > 0 (world units per border pixel).
  void image(const SpriteFrame& f, const Rect& r, const DrawStyle& s, float border_scale = 0.0f);
  // An image filled up to `amount` (0..1): left to right, bottom to top, or clockwise from the top.
  void image_filled(const SpriteFrame& f, const Rect& r, float amount, FillMethod m, const DrawStyle& s);
  // A whole texture (a render texture shown as an image) over a rectangle.
  void texture(const Texture& t, const Rect& r, const DrawStyle& s, glm::vec4 uv = {0, 0, 1, 1});

  // Flat shapes.
  void rect(const Rect& r, const DrawStyle& s);
  void rounded_rect(const Rect& r, float radius, const DrawStyle& s);
  void rounded_rect_outline(const Rect& r, float radius, float width, const DrawStyle& s);
  void circle(glm::vec2 c, float radius, const DrawStyle& s, int segments = 0);
  void ring(glm::vec2 c, float radius, float thickness, const DrawStyle& s, int segments = 0);
  void line(glm::vec2 a, glm::vec2 b, float width, const DrawStyle& s);
  void triangle(glm::vec2 a, glm::vec2 b, glm::vec2 c, const DrawStyle& s);
  void polygon(std::span<const glm::vec2> convex, const DrawStyle& s);

  // Text in UTF-8. `size` is the line height in world units; returns the advance width drawn.
  float text(Font& font, std::string_view utf8, glm::vec2 pos, float size, const DrawStyle& s,
             TextAlign align = TextAlign::left, TextBaseline baseline = TextBaseline::baseline);

  // Meshes. Instanced draws take 1 to 1023 matrices; anything else is refused (returns false).
  // `submesh` may be Mesh::whole for all of the mesh in one draw.
  bool mesh(const Mesh& m, const Material& mat, const glm::mat4& world, int layer = 0, int submesh = 0);
  bool mesh_instanced(const Mesh& m, int submesh, const Material& mat, std::span<const glm::mat4> matrices,
                      int layer = 0);

  // What one camera draws of this list. `aspect` is the camera's target aspect ratio.
  void plan(const Camera& cam, float aspect, BatchPlan& out) const;
  std::span<const MeshDraw> meshes() const { return mesh_draws_; }
  std::span<const glm::mat4> matrices() const { return matrices_; }

  size_t item_count() const { return cmds_.size(); }
  size_t vertex_count() const { return vertices_.size(); }
  std::span<const Vertex2D> vertices() const { return vertices_; }

  // Low level: one textured item from caller-made vertices (already transformed) and triangle
  // indices relative to the first vertex.
  void submit(const Texture* tex, std::span<const Vertex2D> verts, std::span<const uint32_t> idx,
              const DrawStyle& s);

 private:
  struct Cmd {
    int order;
    uint32_t material_id;
    uint32_t texture_id;
    uint32_t seq;
    const Texture* texture;
    const Material* material;
    uint32_t first_vertex, vertex_count;
    uint32_t first_index, index_count;
    int layer;
    Rect bounds;
  };

  // Begins an item: returns the index of its first vertex.
  uint32_t begin_item();
  void push_vertex(glm::vec2 p, glm::vec2 uv, uint32_t color);
  void end_item(const Texture* tex, const DrawStyle& s, uint32_t first_vertex, uint32_t first_index);
  void fan(glm::vec2 centre, std::span<const glm::vec2> rim, const DrawStyle& s, bool closed);
  int segments_for(float radius) const;
  glm::vec2 white_uv() const;

  std::vector<Vertex2D> vertices_;
  std::vector<uint32_t> indices_;  // relative to each item's first vertex
  std::vector<Cmd> cmds_;
  std::vector<MeshDraw> mesh_draws_;
  std::vector<glm::mat4> matrices_;
  SpriteFrame white_;
  float ppu_ = 1.0f;
  glm::mat3 xf_{1.0f};
  bool identity_ = true;
  mutable std::vector<uint32_t> order_scratch_;
};

}  // namespace rb::render
