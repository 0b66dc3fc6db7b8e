// Many short-lived projectiles without a scene object each: plain records in one list, aged every
// frame and drawn with instanced mesh drawing, up to 1023 instances per draw (the most one
// instanced draw takes). n live projectiles cost ceil(n / 1023) draws and no object creation.
//
// Projectiles stay where they were spawned until they expire; the renderer neither moves them nor
// tests hits. `speed`, `splashPool`, `rayHitBuffer`, `transPoint`, `worldPoint` and SpawnSplash
// are kept for scenes and future behaviour that may want them; the steps below do not read them.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include <glm/glm.hpp>

#include "game/render/render_refs.h"
#include "platform/core/world.h"
#include "platform/physics2d/physics2d.h"

namespace rb {

struct ProjectileData {
  Vec3 pos{0};
  Quat rot{1, 0, 0, 0};
  Vec3 scale{1, 1, 1};
  float experation = 0;  // seconds of life left; removed once 0 or less
  int32_t team = 0;      // the shooter's team
  float damage = 0;      // the renderer's damage at spawn
  float damageScale = 1;

  // translation x rotation x scale
  glm::mat4 renderData() const;
};

class ProjectileRenderer : public Component {
 public:
  MeshRef mesh;          // drawn for every projectile (submesh 0)
  MaterialRef material;  // must take the instanced model matrix (the "mesh" vertex shader)
  float life = 1;        // seconds given to each new projectile
  float speed = 0;       // units per second; not used by the renderer's own steps
  float damage = 0;      // copied into each new projectile

  std::vector<ProjectileData> projectiles;      // live, in spawn order
  std::vector<Ref<GameObject>> splashPool;
  std::array<RaycastHit2D, 1> rayHitBuffer{};
  std::vector<std::vector<glm::mat4>> bufferedData;  // this frame's batches
  Vec3 transPoint{0};  // forward direction of the last projectile aged
  Vec3 worldPoint{0};

  static constexpr size_t kBatch = 1023;

  static void declare(Declare<ProjectileRenderer>& d) {
    d.field("mesh", &ProjectileRenderer::mesh)
        .field("material", &ProjectileRenderer::material)
        .field("life", &ProjectileRenderer::life)
        .field("speed", &ProjectileRenderer::speed)
        .field("damage", &ProjectileRenderer::damage);
  }

  void SpawnProjectile(Vec3 position, Quat rotation, int32_t team, float damageScale);
  void SpawnSplash(Vec3 worldPoint);

  void update() override;
  // The two steps of a frame, for callers that drive the clock themselves.
  void age(float dt);
  void batch_and_draw();

 private:
  bool warned_ = false;
};

}  // namespace rb
