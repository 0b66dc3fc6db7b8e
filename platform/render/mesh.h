// Triangle meshes for the 3D parts of the game (the dice board: dice, board, piece) and for
// instanced drawing. A mesh is CPU data; the renderer uploads it on first draw and again after
// `touch()`. Meshes are few and long lived, so the renderer keeps their device buffers until it
// is destroyed itself.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include <glm/glm.hpp>

namespace rb::render {

struct MeshVertex {
  glm::vec3 position;
  glm::vec3 normal;
  glm::vec2 uv;
};

struct Submesh {
  uint32_t first_index = 0;
  uint32_t index_count = 0;
};

class Mesh {
 public:
  Mesh() : id_(next_id()) {}
  std::vector<MeshVertex> vertices;
  std::vector<uint32_t> indices;
  std::vector<Submesh> submeshes;  // empty means one submesh covering every index

  uint32_t id() const { return id_; }
  uint32_t version() const { return version_; }
  void touch() { ++version_; }  // call after editing the arrays
  static constexpr int whole = -1;  // every index at once, whatever the submeshes
  Submesh submesh(int i) const;
  int submesh_count() const { return submeshes.empty() ? 1 : static_cast<int>(submeshes.size()); }

 private:
  static uint32_t next_id() {
    static std::atomic<uint32_t> n{1};
    return n++;
  }
  uint32_t id_;
  uint32_t version_ = 1;
};

// A unit-centred cube of edge `size`. Each face maps to one cell of a 3 x 2 grid in the texture
// (faces +X, -X, +Y in the top row, -Y, +Z, -Z in the bottom row), so one picture can hold the six
// faces of a die. One submesh per face, in that order, for per-face materials if wanted.
// `uv` places the grid inside a part of the texture (u0, v0, u1, v1), e.g. the atlas's "dice_faces".
Mesh make_cube(float size = 1.0f, glm::vec4 uv = {0, 0, 1, 1});
// A flat board: a box of `width` x `depth` and `thickness`, top face at y = 0, the top face
// mapped to the whole texture (the track picture).
Mesh make_board(float width, float depth, float thickness, glm::vec4 uv = {0, 0, 1, 1});
// A game piece: a cylinder base with a ball on top, standing on y = 0, `height` tall.
Mesh make_piece(float radius, float height, int segments = 24);
// A quad in the XY plane, centred, facing -Z (towards the default camera).
Mesh make_quad(float width = 1.0f, float height = 1.0f);

}  // namespace rb::render
