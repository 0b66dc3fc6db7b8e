/*
 * Checks a camera's conversions between screen points and the world, in orthographic and
 * perspective projection and with a viewport covering part of the screen. Screen points count
 * pixels from the bottom-left corner. The perspective test feeds world_to_screen_point into
 * screen_point_to_ray, so a disagreement between the two shows up as a miss on the ground plane.
 */
#include <gtest/gtest.h>

#include <glm/gtc/quaternion.hpp>

#include "platform/render/camera.h"

using namespace rb::render;

TEST(Camera, OrthographicRayStartsUnderThePointAndLooksForward) {
  Camera c;
  c.position = {3, 4, -10};
  c.ortho_size = 10;
  const glm::vec2 screen{200, 100};  // aspect 2: the view is 40 x 20 units
  const Ray centre = c.screen_point_to_ray({100, 50}, screen);
  EXPECT_NEAR(centre.origin.x, 3, 1e-4);
  EXPECT_NEAR(centre.origin.y, 4, 1e-4);
  EXPECT_NEAR(centre.direction.z, 1, 1e-5);
  const Ray corner = c.screen_point_to_ray({0, 0}, screen);  // bottom-left pixel
  EXPECT_NEAR(corner.origin.x, 3 - 20, 1e-3);
  EXPECT_NEAR(corner.origin.y, 4 - 10, 1e-3);
  // 10 units right is half of the 20 unit half-width, so x = 100 + 50 = 150. 5 units up is half of
  // the 10 unit half-height, so y = 50 + 25 = 75.
  EXPECT_NEAR(c.world_to_screen_point({3 + 10, 4 + 5, 0}, screen).x, 150, 1e-3);
  EXPECT_NEAR(c.world_to_screen_point({3 + 10, 4 + 5, 0}, screen).y, 75, 1e-3);
}

TEST(Camera, PerspectiveRayHitsWhatIsUnderThePixel) {
  Camera c;
  c.projection = Projection::perspective;
  c.position = {0, 10, 0};
  c.rotation = glm::angleAxis(glm::radians(90.0f), glm::vec3{1, 0, 0});  // looking straight down
  const glm::vec2 screen{640, 480};
  const glm::vec3 target{2, 0, 1.5f};
  const glm::vec2 px = c.world_to_screen_point(target, screen);
  const Ray r = c.screen_point_to_ray(px, screen);
  // Solves origin.y + t * direction.y = 0 for the distance t along the ray.
  const float t = -r.origin.y / r.direction.y;  // onto the board plane y = 0
  EXPECT_NEAR(r.at(t).x, target.x, 1e-3);
  EXPECT_NEAR(r.at(t).z, target.z, 1e-3);
  EXPECT_NEAR(glm::length(r.direction), 1, 1e-5);
}

TEST(Camera, ViewportShrinksTheScreenArea) {
  Camera c;
  c.viewport = {0.5f, 0, 0.5f, 1};  // right half
  // The viewport holds fractions of the screen, so it spans x from 100 to 200. Pixel 150 is its
  // middle and the ray starts on the camera's own axis.
  const Ray r = c.screen_point_to_ray({150, 50}, {200, 100});  // centre of the right half
  EXPECT_NEAR(r.origin.x, 0, 1e-4);
  EXPECT_NEAR(r.origin.y, 0, 1e-4);
}
