// Fireworks over the lobby's gold counter whenever the saved gold has grown since the lobby last
// looked (the score of a match converted on exit, a login bringing the account's gold), as soon as
// no video ad covers the lobby.
//
// The sparks are records of a ProjectileRenderer: each frame of a burst spawns a ring of short-lived
// sparks a little wider than the last, so the bursts open up and fade without anything moving.
// A camera of its own films them into a render texture that a RawImage shows over the counter;
// camera and image are switched on only while sparks are alive, so an idle lobby pays nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <random>

#include "game/render/projectile_renderer.h"
#include "platform/render/system/render_components.h"
#include "platform/ui/ui_components.h"

namespace rb {

class GoldCelebration : public Component {
 public:
  Ref<ProjectileRenderer> sparks;
  Ref<Camera> film;      // films the sparks' layer into the view's texture
  Ref<RawImage> view;    // shows them over the counter
  int width = 400;       // pixels of the filmed picture
  int height = 240;
  int bursts = 4;        // fireworks per celebration
  float burst_gap = 0.4f;      // seconds between bursts
  float burst_seconds = 0.55f; // how long one burst opens
  int sparks_per_ring = 14;
  Color color{1.0f, 0.77f, 0.24f, 1.0f};  // the sparks' rim colour (the gold label's)

  static void declare(Declare<GoldCelebration>& d) {
    d.field("sparks", &GoldCelebration::sparks)
        .field("film", &GoldCelebration::film)
        .field("view", &GoldCelebration::view)
        .field("width", &GoldCelebration::width)
        .field("height", &GoldCelebration::height)
        .field("bursts", &GoldCelebration::bursts)
        .field("burst_gap", &GoldCelebration::burst_gap)
        .field("burst_seconds", &GoldCelebration::burst_seconds)
        .field("sparks_per_ring", &GoldCelebration::sparks_per_ring)
        .field("color", &GoldCelebration::color);
  }

  void start() override;
  void update() override;

  // Starts a celebration now (also what a gold increase does).
  void celebrate();
  bool celebrating() const { return elapsed_ >= 0; }

 private:
  void show(bool on);

  std::shared_ptr<render::RenderTexture> texture_;
  double elapsed_ = -1;  // seconds into the current celebration; < 0 when idle
  struct Burst {
    Vec2 centre;
    float radius;
  };
  std::vector<Burst> plan_;
  std::minstd_rand rng_{7};
  bool shown_ = true;
  bool owed_ = false;  // gold grew while a video ad covered the lobby
};

}  // namespace rb
