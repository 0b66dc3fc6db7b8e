// Vector types of the engine: GLM underneath, with the few helpers game code leans on.
#pragma once

#define GLM_FORCE_SILENT_WARNINGS
#include <cmath>

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/gtx/quaternion.hpp>

namespace rb {

using Vec2 = glm::vec2;
using Vec3 = glm::vec3;
using Vec4 = glm::vec4;
using Quat = glm::quat;
using Mat4 = glm::mat4;

struct Color {
  float r = 1, g = 1, b = 1, a = 1;
  bool operator==(const Color&) const = default;
};

inline constexpr float kDeg2Rad = 0.017453292519943295f;
inline constexpr float kRad2Deg = 57.29577951308232f;

// Rotation from Euler angles in degrees, applied z, then x, then y (the usual game-engine order).
inline Quat quat_from_euler_deg(Vec3 e) {
  Quat qz = glm::angleAxis(e.z * kDeg2Rad, Vec3(0, 0, 1));
  Quat qx = glm::angleAxis(e.x * kDeg2Rad, Vec3(1, 0, 0));
  Quat qy = glm::angleAxis(e.y * kDeg2Rad, Vec3(0, 1, 0));
  return qy * qx * qz;
}

// Euler angles in degrees, each in [0, 360), inverse of quat_from_euler_deg.
Vec3 euler_deg_from_quat(Quat q);

inline Quat quat_z_deg(float deg) { return glm::angleAxis(deg * kDeg2Rad, Vec3(0, 0, 1)); }

// Angle of a direction in the x-y plane, degrees counter-clockwise from +x.
inline float angle_deg(Vec2 d) { return std::atan2(d.y, d.x) * kRad2Deg; }

inline Vec3 move_towards(Vec3 from, Vec3 to, float max_step) {
  Vec3 d = to - from;
  float len = glm::length(d);
  if (len <= max_step || len == 0.0f) return to;
  return from + d / len * max_step;
}

inline float lerp(float a, float b, float t) { return a + (b - a) * glm::clamp(t, 0.0f, 1.0f); }

}  // namespace rb
