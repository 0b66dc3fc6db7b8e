/*
 * Builds the vertex and index arrays of the built-in shapes and resolves which index range a draw
 * covers. Boxes and the quad go through add_face, which gives each face four vertices of its own
 * so that its normal stays flat up to the edge; the piece fills the arrays itself, with normals
 * that vary around its curves. Indices count from the start of the mesh's single vertex array, so
 * a part appended later must offset its own by the vertices already there.
 */
#include "platform/render/mesh.h"

#include <cmath>
#include <numbers>

namespace rb::render {

Submesh Mesh::submesh(int i) const {
  // With no submeshes, any i, even 7, gives the full range. Otherwise `whole` (-1) must be caught
  // before the range check, which answers other bad values with an empty range.
  if (submeshes.empty() || i == whole) return {0, static_cast<uint32_t>(indices.size())};
  if (i < 0 || i >= static_cast<int>(submeshes.size())) return {};
  return submeshes[static_cast<size_t>(i)];
}

namespace {

// Adds one quad with corners a, b, c, d (counter-clockwise seen from outside) and uv rectangle.
void add_face(Mesh& m, glm::vec3 a, glm::vec3 b, glm::vec3 c, glm::vec3 d, glm::vec3 n, glm::vec4 uv,
              bool new_submesh) {
  // Taken before the four pushes: on a cube's second face base is 4, so its indices are 4 5 6, 4 6
  // 7. Corner a takes the bottom left of the uv rectangle (u0, v1), since v grows downwards.
  const auto base = static_cast<uint32_t>(m.vertices.size());
  m.vertices.push_back({a, n, {uv.x, uv.w}});
  m.vertices.push_back({b, n, {uv.z, uv.w}});
  m.vertices.push_back({c, n, {uv.z, uv.y}});
  m.vertices.push_back({d, n, {uv.x, uv.y}});
  const auto first = static_cast<uint32_t>(m.indices.size());
  for (uint32_t k : {0u, 1u, 2u, 0u, 2u, 3u}) m.indices.push_back(base + k);
  if (new_submesh) m.submeshes.push_back({first, 6});
}

void add_box(Mesh& m, glm::vec3 lo, glm::vec3 hi, const glm::vec4 (&uv)[6], bool submesh_per_face) {
  const float x0 = lo.x, y0 = lo.y, z0 = lo.z, x1 = hi.x, y1 = hi.y, z1 = hi.z;
  // Left-handed world (x right, y up, z away from the viewer): "outside" winding below.
  add_face(m, {x1, y0, z0}, {x1, y0, z1}, {x1, y1, z1}, {x1, y1, z0}, {1, 0, 0}, uv[0], submesh_per_face);
  add_face(m, {x0, y0, z1}, {x0, y0, z0}, {x0, y1, z0}, {x0, y1, z1}, {-1, 0, 0}, uv[1], submesh_per_face);
  add_face(m, {x0, y1, z0}, {x1, y1, z0}, {x1, y1, z1}, {x0, y1, z1}, {0, 1, 0}, uv[2], submesh_per_face);
  add_face(m, {x0, y0, z1}, {x1, y0, z1}, {x1, y0, z0}, {x0, y0, z0}, {0, -1, 0}, uv[3], submesh_per_face);
  add_face(m, {x1, y0, z1}, {x0, y0, z1}, {x0, y1, z1}, {x1, y1, z1}, {0, 0, 1}, uv[4], submesh_per_face);
  add_face(m, {x0, y0, z0}, {x1, y0, z0}, {x1, y1, z0}, {x0, y1, z0}, {0, 0, -1}, uv[5], submesh_per_face);
}

}  // namespace

Mesh make_cube(float size, glm::vec4 area) {
  Mesh m;
  const float h = size * 0.5f;
  const float cw = (area.z - area.x) / 3.0f, ch = (area.w - area.y) / 2.0f;
  glm::vec4 uv[6];
  for (int f = 0; f < 6; ++f) {
    // Column is f % 3 and row f / 3. With the default area, face 4 (+Z) gets column 1, row 1: u
    // from 1/3 to 2/3, v from 1/2 to 1.
    const float u0 = area.x + static_cast<float>(f % 3) * cw, v0 = area.y + static_cast<float>(f / 3) * ch;
    uv[f] = {u0, v0, u0 + cw, v0 + ch};
  }
  add_box(m, {-h, -h, -h}, {h, h, h}, uv, true);
  return m;
}

Mesh make_board(float width, float depth, float thickness, glm::vec4 area) {
  Mesh m;
  const float su = (area.z - area.x) * 0.02f, sv = (area.w - area.y) * 0.02f;
  const glm::vec4 edge{area.x, area.y, area.x + su, area.y + sv};  // sides take a sliver of the corner
  // Slot 2 is +Y in add_box's face order, so only the top shows the full area.
  glm::vec4 uv[6] = {edge, edge, area, edge, edge, edge};
  add_box(m, {-width / 2, -thickness, -depth / 2}, {width / 2, 0, depth / 2}, uv, false);
  return m;
}

Mesh make_piece(float radius, float height, int segments) {
  Mesh m;
  // Three segments still leave one ring (3 / 2), so no division below is by zero.
  if (segments < 3) segments = 3;
  const float base_h = height * 0.55f;
  // For radius 0.3 and height 1 the base is 0.55 high and the ball's radius is min(0.24, 0.27) =
  // 0.24.
  const float ball_r = std::min(radius * 0.8f, (height - base_h) * 0.6f);
  const float pi2 = 2.0f * std::numbers::pi_v<float>;
  // Cylinder side.
  for (int i = 0; i <= segments; ++i) {
    // The loop runs to i == segments, repeating the first position with u = 1; without that extra
    // column the last strip would run the texture backwards to u = 0. Each column adds a bottom
    // vertex (even index) and a top one (odd), at 70% of the radius.
    const float a = pi2 * static_cast<float>(i) / static_cast<float>(segments);
    const glm::vec3 n{std::cos(a), 0, std::sin(a)};
    const float u = static_cast<float>(i) / static_cast<float>(segments);
    m.vertices.push_back({n * radius, n, {u, 1}});
    m.vertices.push_back({n * (radius * 0.7f) + glm::vec3{0, base_h, 0}, n, {u, 0.5f}});
  }
  for (int i = 0; i < segments; ++i) {
    const auto a = static_cast<uint32_t>(i * 2);
    for (uint32_t k : {0u, 1u, 3u, 0u, 3u, 2u}) m.indices.push_back(a + k);
  }
  // Ball: a UV sphere.
  const int rings = segments / 2;
  // The ball's rows start after the cylinder's vertices: 50 of them for 24 segments.
  const auto ball0 = static_cast<uint32_t>(m.vertices.size());
  const glm::vec3 centre{0, base_h + ball_r * 0.8f, 0};
  for (int r = 0; r <= rings; ++r) {
    // phi runs from the top pole to the bottom one. The ball's v covers 0 to 0.5 and the
    // cylinder's 0.5 to 1, so the two share one texture without overlapping.
    const float phi = std::numbers::pi_v<float> * static_cast<float>(r) / static_cast<float>(rings);
    for (int i = 0; i <= segments; ++i) {
      const float th = pi2 * static_cast<float>(i) / static_cast<float>(segments);
      const glm::vec3 n{std::sin(phi) * std::cos(th), std::cos(phi), std::sin(phi) * std::sin(th)};
      m.vertices.push_back({centre + n * ball_r, n,
                            {static_cast<float>(i) / static_cast<float>(segments), 0.5f * static_cast<float>(r) / static_cast<float>(rings)}});
    }
  }
  // A row holds segments + 1 vertices because of the repeated seam column, so a + row is the
  // vertex directly below a. At the poles a whole row sits on one point, and one triangle of each
  // quad there has no area.
  const auto row = static_cast<uint32_t>(segments + 1);
  for (int r = 0; r < rings; ++r) {
    for (int i = 0; i < segments; ++i) {
      const uint32_t a = ball0 + static_cast<uint32_t>(r) * row + static_cast<uint32_t>(i);
      for (uint32_t k : {0u, row, row + 1, 0u, row + 1, 1u}) m.indices.push_back(a + k);
    }
  }
  return m;
}

Mesh make_quad(float width, float height) {
  Mesh m;
  const float w = width / 2, h = height / 2;
  add_face(m, {-w, -h, 0}, {w, -h, 0}, {w, h, 0}, {-w, h, 0}, {0, 0, -1}, {0, 0, 1, 1}, false);
  return m;
}

}  // namespace rb::render
