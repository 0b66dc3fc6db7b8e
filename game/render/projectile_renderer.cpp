#include "game/render/projectile_renderer.h"

#include <algorithm>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include "platform/render/system/render_service.h"

namespace rb {

glm::mat4 ProjectileData::renderData() const {
  return glm::scale(glm::translate(glm::mat4(1.0f), pos) * glm::mat4_cast(rot), scale);
}

void ProjectileRenderer::SpawnProjectile(Vec3 position, Quat rotation, int32_t team, float damageScale) {
  ProjectileData p;
  p.pos = position;
  p.rot = rotation;
  p.scale = {1, 1, 1};
  p.experation = life;
  p.team = team;
  p.damage = damage;
  p.damageScale = damageScale;
  projectiles.push_back(p);
}

void ProjectileRenderer::SpawnSplash(Vec3) {}

void ProjectileRenderer::update() {
  age(world().delta_time());
  batch_and_draw();
}

void ProjectileRenderer::age(float dt) {
  for (ProjectileData& p : projectiles) {
    p.experation -= dt;
    if (p.experation > 0) transPoint = p.rot * Vec3(0, 0, 1);
  }
  std::erase_if(projectiles, [](const ProjectileData& p) { return p.experation <= 0; });
}

void ProjectileRenderer::batch_and_draw() {
  if (projectiles.empty()) return;
  // One array while at most 1022 are live, else chunks of 1023 with the rest in the last one:
  // either way ceil(n / 1023) arrays. The arrays keep their storage from frame to frame.
  const size_t n = projectiles.size();
  const size_t arrays = n <= kBatch - 1 ? 1 : (n + kBatch - 1) / kBatch;
  bufferedData.resize(arrays);
  for (size_t a = 0; a < arrays; ++a) {
    const size_t first = a * kBatch, last = std::min(n, first + kBatch);
    std::vector<glm::mat4>& m = bufferedData[a];
    m.clear();
    for (size_t i = first; i < last; ++i) m.push_back(projectiles[i].renderData());
  }

  World& w = world();
  const render::Mesh* me = mesh.get(w);
  render::Material* mat = material.get(w);
  if (me == nullptr || mat == nullptr) {
    if (!warned_)
      w.log().error("ProjectileRenderer on '" + game_object().name + "': no " + (me ? "material" : "mesh") +
                    " set; projectiles are kept but not drawn");
    warned_ = true;
    return;
  }
  RenderService& rs = RenderService::of(w);
  const int layer = game_object().layer();
  for (const auto& m : bufferedData) rs.draw_mesh_instanced(*me, 0, *mat, m, layer);
}

RB_COMPONENT(ProjectileRenderer)

}  // namespace rb
