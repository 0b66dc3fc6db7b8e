/*
 * Maps between world space and screen pixels for one camera. The picking functions turn the
 * fractional viewport into pixels, then run the combined view and projection matrix forwards or
 * backwards. Both directions need the same screen size for a point to come back to where it
 * started.
 */
#include "platform/render/camera.h"

#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

namespace rb::render {

glm::mat4 Camera::view_matrix() const {
  return glm::lookAtLH(position, position + forward(), up());
}

glm::mat4 Camera::projection_matrix(float aspect) const {
  if (!(aspect > 0.0f)) aspect = 1.0f;
  if (projection == Projection::perspective)
    return glm::perspectiveLH_NO(glm::radians(fov), aspect, near_plane, far_plane);
  const float h = ortho_size, w = ortho_size * aspect;
  return glm::orthoLH_NO(-w, w, -h, h, near_plane, far_plane);
}

Rect Camera::ortho_view_rect(float aspect) const {
  // With ortho_size 5 and aspect 1.6, w is 8: a view 16 wide and 10 high around position.
  const float h = ortho_size, w = ortho_size * aspect;
  return {position.x - w, position.y - h, 2 * w, 2 * h};
}

Ray Camera::screen_point_to_ray(glm::vec2 point, glm::vec2 screen) const {
  const glm::vec2 vp_px{viewport.x * screen.x, viewport.y * screen.y};
  const glm::vec2 vp_size{viewport.w * screen.x, viewport.h * screen.y};
  const float aspect = vp_size.y > 0 ? vp_size.x / vp_size.y : 1.0f;
  const glm::vec2 ndc = (point - vp_px) / glm::max(vp_size, glm::vec2{1}) * 2.0f - 1.0f;
  const glm::mat4 inv = glm::inverse(view_projection(aspect));
  // The same pixel is taken at both depth ends, -1 for near and 1 for far. After the division by w
  // these are two world points, and the ray starts at the near one.
  glm::vec4 n = inv * glm::vec4{ndc, -1, 1};
  glm::vec4 f = inv * glm::vec4{ndc, 1, 1};
  n /= n.w;
  f /= f.w;
  return {glm::vec3(n), glm::normalize(glm::vec3(f - n))};
}

glm::vec3 Camera::screen_to_world_point(glm::vec2 point, glm::vec2 screen, float distance) const {
  const Ray r = screen_point_to_ray(point, screen);
  // Distance is measured along the camera's forward axis, from the camera's plane.
  const float along = glm::dot(r.direction, forward());
  // An orthographic ray starts on the near plane, so its origin is first slid back to the camera's
  // plane.
  const glm::vec3 start = projection == Projection::perspective ? position : r.origin - forward() * glm::dot(r.origin - position, forward());
  // For distance 4 and along 0.8 the ray is followed for 5 units, which ends 4 units ahead of the
  // camera.
  if (projection == Projection::perspective) return start + r.direction * (distance / (along != 0 ? along : 1));
  return start + forward() * distance;
}

glm::vec2 Camera::world_to_screen_point(glm::vec3 world, glm::vec2 screen) const {
  const glm::vec2 vp_px{viewport.x * screen.x, viewport.y * screen.y};
  const glm::vec2 vp_size{viewport.w * screen.x, viewport.h * screen.y};
  const float aspect = vp_size.y > 0 ? vp_size.x / vp_size.y : 1.0f;
  glm::vec4 c = view_projection(aspect) * glm::vec4{world, 1};
  if (c.w != 0) c /= c.w;
  return vp_px + (glm::vec2{c} * 0.5f + 0.5f) * vp_size;
}

}  // namespace rb::render
