/*
 * Connects the render components to their world's RenderService and turns the Camera component
 * into the plain render::Camera that drawing and coordinate conversion use. Enabling a component
 * adds it to the service; disabling or destroying removes it. Camera's conversions each build a
 * new view(), so they follow the transform and fields as they are at the call.
 */
#include "platform/render/system/render_components.h"

#include "platform/core/world.h"
#include "platform/render/system/render_service.h"

namespace rb {

void SpriteRenderer::on_enable() { RenderService::of(world()).add(this); }
void SpriteRenderer::on_disable() { RenderService::of(world()).remove(this); }
// Removal is also done in on_disable, so the service's remove() has to accept a component it no
// longer holds whenever both run.
void SpriteRenderer::on_destroy() { RenderService::of(world()).remove(this); }
void ShapeRenderer::on_enable() { RenderService::of(world()).add(this); }
void ShapeRenderer::on_disable() { RenderService::of(world()).remove(this); }
void ShapeRenderer::on_destroy() { RenderService::of(world()).remove(this); }
void TextRenderer::on_enable() { RenderService::of(world()).add(this); }
void TextRenderer::on_disable() { RenderService::of(world()).remove(this); }
void TextRenderer::on_destroy() { RenderService::of(world()).remove(this); }

void ArenaFloor::on_enable() { RenderService::of(world()).add(this); }
void ArenaFloor::on_disable() { RenderService::of(world()).remove(this); }
void ArenaFloor::on_destroy() { RenderService::of(world()).remove(this); }

void MeshRenderer::on_enable() { RenderService::of(world()).add(this); }
void MeshRenderer::on_disable() { RenderService::of(world()).remove(this); }
void MeshRenderer::on_destroy() { RenderService::of(world()).remove(this); }

void Camera::awake() {}
void Camera::on_enable() { RenderService::of(world()).add(this); }
void Camera::on_disable() { RenderService::of(world()).remove(this); }
void Camera::on_destroy() { RenderService::of(world()).remove(this); }

render::Camera Camera::view() const {
  render::Camera c;
  c.projection = orthographic ? render::Projection::orthographic : render::Projection::perspective;
  c.position = transform().position();
  c.rotation = transform().rotation();
  c.ortho_size = size;
  c.fov = fov;
  c.near_plane = near_plane;
  c.far_plane = far_plane;
  uint32_t mask = static_cast<uint32_t>(culling_mask);
  // Layer names replace culling_mask entirely rather than adding to it: names on layers 3 and 5
  // give 8 + 32 = 40. Names are looked up on each call, and one that resolves outside 0..31 is
  // skipped, so a list with no usable name draws nothing.
  if (!culling_layers.empty()) {
    mask = 0;
    for (const auto& n : culling_layers) {
      const int l = world().layer(n);
      if (l >= 0 && l < 32) mask |= 1u << l;
    }
  }
  c.culling_mask = mask;
  // Any other string, misspelt ones included, means a solid clear.
  c.clear = clear == "depth" ? render::ClearMode::depth_only
            : clear == "nothing" ? render::ClearMode::nothing : render::ClearMode::solid_color;
  c.background = to_render(background);
  c.target = target;
  c.viewport = {viewport_position.x, viewport_position.y, viewport_size.x, viewport_size.y};
  c.depth = depth;
  return c;
}

void Camera::render_once() { RenderService::of(world()).render_camera(*this); }

// The target's size wins over the screen's, so pixel coordinates for a camera with a target are in
// that texture's pixels.
glm::ivec2 Camera::pixel_size() const {
  if (target) return {target->width(), target->height()};
  return RenderService::of(world()).screen_size();
}

render::Ray Camera::screen_point_to_ray(Vec2 pixel) const { return view().screen_point_to_ray(pixel, glm::vec2(pixel_size())); }

Vec3 Camera::screen_to_world_point(Vec3 p) const {
  return view().screen_to_world_point({p.x, p.y}, glm::vec2(pixel_size()), p.z);
}

Vec3 Camera::world_to_screen_point(Vec3 w) const {
  const render::Camera v = view();
  const glm::vec2 s = v.world_to_screen_point(w, glm::vec2(pixel_size()));
  // z is the distance along the view direction, not from the eye: a camera at z = -10 looking
  // along +z gives 10 for any point at z = 0, and points behind it come out negative.
  // screen_to_world_point takes its distance in the same z slot.
  return {s.x, s.y, glm::dot(w - v.position, v.forward())};
}

// Null when no world is current, so callers must check before use.
Camera* Camera::main() {
  World* w = World::current();
  return w ? RenderService::of(*w).main_camera() : nullptr;
}

void register_render_types() {
  register_component<SpriteRenderer>("SpriteRenderer");
  register_component<ShapeRenderer>("ShapeRenderer");
  register_component<TextRenderer>("TextRenderer");
  register_component<Camera>("Camera");
  register_component<ArenaFloor>("ArenaFloor");
  register_component<MeshRenderer>("MeshRenderer");
}

}  // namespace rb
