#include "game/render/gold_celebration.h"

#include <algorithm>
#include <cmath>

#include "game/audio/game_sound.h"
#include "platform/ads/advertisement.h"
#include "platform/render/system/render_service.h"

namespace rb {

namespace {
// The gold the lobby last saw, kept by the world across scene loads (the lobby comes and goes).
constexpr const char* kSeenGold = "GoldCelebration#seen_gold";
constexpr float kTau = 6.2831853f;
}  // namespace

void GoldCelebration::start() {
  if (Camera* c = film.get()) {
    texture_ = RenderService::of(world()).renderer().create_render_texture(std::max(width, 1), std::max(height, 1), 0);
    c->target = texture_;
    c->clear = "solid";
    c->background = {0, 0, 0, 0};
  }
  if (RawImage* v = view.get()) v->texture = texture_;
  if (ProjectileRenderer* pr = sparks.get())
    if (render::Material* m = pr->material.get(world())) m->set_color("_Color", to_render(color));
  show(false);
}

void GoldCelebration::show(bool on) {
  if (on == shown_) return;
  shown_ = on;
  if (Camera* c = film.get()) c->set_enabled(on);
  if (RawImage* v = view.get()) v->game_object().set_active(on);
}

void GoldCelebration::celebrate() {
  Camera* c = film.get();
  if (!sparks || c == nullptr) return;
  const float half_h = c->size, half_w = c->size * static_cast<float>(width) / static_cast<float>(std::max(height, 1));
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  plan_.clear();
  for (int i = 0; i < bursts; ++i)
    plan_.push_back({{u(rng_) * half_w * 0.55f, u(rng_) * half_h * 0.4f}, half_h * (0.45f + 0.15f * u(rng_))});
  elapsed_ = 0;
  show(true);
  play_ui_sound("fireworks");
}

void GoldCelebration::update() {
  SettingsStore& store = world().store();
  const int gold = store.get_int("gold");
  auto seen = std::static_pointer_cast<int>(world().asset(kSeenGold));
  if (!seen) {
    world().keep_asset(kSeenGold, std::make_shared<int>(gold));
  } else if (gold != *seen) {
    if (gold > *seen) {
      rng_.seed(static_cast<uint32_t>(gold - *seen) * 2654435761u + 1);
      owed_ = true;
    }
    *seen = gold;
  }
  // A match's gold arrives with the exit video still over the lobby: the fireworks wait for it.
  if (owed_ && ads::Advertisement::of(world()).showing() == nullptr) {
    owed_ = false;
    celebrate();
  }

  ProjectileRenderer* pr = sparks.get();
  if (!celebrating() || pr == nullptr) return;
  // Each running burst adds one ring of sparks, wider than the last (fast at first, then easing).
  Camera* c = film.get();
  const Vec3 origin = c ? c->transform().position() : Vec3(0);
  const int n = std::max(sparks_per_ring, 1);
  for (size_t b = 0; b < plan_.size(); ++b) {
    const double t = (elapsed_ - static_cast<double>(b) * burst_gap) / std::max(burst_seconds, 0.01f);
    if (t < 0 || t > 1) continue;
    const float k = 1.0f - static_cast<float>((1 - t) * (1 - t));
    const float r = plan_[b].radius * k;
    for (int i = 0; i < n; ++i) {
      const float a = kTau * (static_cast<float>(i) + 0.5f * static_cast<float>(b)) / static_cast<float>(n);
      const Vec3 p{origin.x + plan_[b].centre.x + r * std::cos(a), origin.y + plan_[b].centre.y + r * std::sin(a), 0};
      pr->SpawnProjectile(p, glm::angleAxis(a, Vec3(0, 0, 1)), 0, 1.0f);
    }
  }
  elapsed_ += world().delta_time();
  const double end = static_cast<double>(std::max(bursts - 1, 0)) * burst_gap + burst_seconds;
  if (elapsed_ > end && pr->projectiles.empty()) {
    elapsed_ = -1;
    show(false);
  }
}

RB_COMPONENT(GoldCelebration)

}  // namespace rb
