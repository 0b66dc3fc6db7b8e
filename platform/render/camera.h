// Cameras. The world is left-handed the way 2D games lay it out: x to the right, y up, and the
// camera looks along +z from a negative z (the default camera sits at z = -10). Screen points are
// in pixels with the origin at the bottom-left corner of the target, as game code measures them;
// windowing code flips the window's top-left mouse y before asking.
#pragma once

#include <cstdint>
#include <memory>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "platform/render/texture.h"
#include "platform/render/types.h"

namespace rb::render {

struct Ray {
  glm::vec3 origin{0};
  glm::vec3 direction{0, 0, 1};  // unit length
  glm::vec3 at(float t) const { return origin + direction * t; }
};

enum class Projection { orthographic, perspective };
enum class ClearMode { solid_color, depth_only, nothing };

struct Camera {
  Projection projection = Projection::orthographic;
  glm::vec3 position{0, 0, -10};
  glm::quat rotation{1, 0, 0, 0};
  float ortho_size = 5.0f;  // half of the visible height, world units (orthographic)
  float fov = 60.0f;        // vertical field of view, degrees (perspective)
  float near_plane = 0.3f;
  float far_plane = 1000.0f;
  uint32_t culling_mask = 0xffffffffu;  // bit n set: objects on layer n are drawn
  ClearMode clear = ClearMode::solid_color;
  Color background = Color::hex(0x1b2133ff);
  std::shared_ptr<RenderTexture> target;  // empty: the screen
  Rect viewport{0, 0, 1, 1};              // fraction of the target
  int depth = 0;                          // cameras render in ascending depth

  glm::vec3 forward() const { return rotation * glm::vec3{0, 0, 1}; }
  glm::vec3 up() const { return rotation * glm::vec3{0, 1, 0}; }
  glm::mat4 view_matrix() const;
  glm::mat4 projection_matrix(float aspect) const;
  glm::mat4 view_projection(float aspect) const { return projection_matrix(aspect) * view_matrix(); }

  // The world rectangle an unrotated orthographic camera shows; used to cull 2D items.
  Rect ortho_view_rect(float aspect) const;
  // `screen` is the pixel size of what the camera renders into (target or window).
  Ray screen_point_to_ray(glm::vec2 point, glm::vec2 screen) const;
  glm::vec3 screen_to_world_point(glm::vec2 point, glm::vec2 screen, float distance) const;
  glm::vec2 world_to_screen_point(glm::vec3 world, glm::vec2 screen) const;
};

}  // namespace rb::render
