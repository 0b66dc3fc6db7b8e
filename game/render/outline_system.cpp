#include "game/render/outline_system.h"

#include <cmath>

#include "platform/render/system/render_service.h"

namespace rb {

namespace {
// ⌊upscale × length⌋, or -1 when that is not a usable texture length.
int scaled_length(float upscale, int length) {
  const double v = std::floor(static_cast<double>(upscale) * length);
  if (!std::isfinite(v) || v < 1 || v > OutlineSystem::kMaxTextureSize) return -1;
  return static_cast<int>(v);
}
}  // namespace

void OutlineSystem::awake() {
  if (!mainCamera) mainCamera = Camera::main();
  UpdateRenderTextureSizes();
}

Vec2 OutlineSystem::ScreenDimension() const {
  const glm::ivec2 s = RenderService::of(world()).screen_size();
  return {static_cast<float>(s.x), static_cast<float>(s.y)};
}

void OutlineSystem::free_textures() {
  // The material still points at the old downsample texture until the next chain: let it go now.
  if (outlineMaterial.material) outlineMaterial.material->set_texture("_BlurTex", nullptr);
  for (auto* t : {&renTexInput, &renTexDownsample, &renTexRecolor, &renTexOut, &renTexBlur}) {
    if (*t) (*t)->release();
    t->reset();
  }
}

void OutlineSystem::UpdateRenderTextureSizes() {
  free_textures();
  const Vec2 screen = ScreenDimension();
  const int w = scaled_length(outlineUpscale, static_cast<int>(screen.x));
  const int h = scaled_length(outlineUpscale, static_cast<int>(screen.y));
  if (w < 0 || h < 0) {
    report("OutlineSystem on '" + game_object().name + "': outlineUpscale " + std::to_string(outlineUpscale) +
           " gives no usable texture size for a " + std::to_string(static_cast<int>(screen.x)) + "x" +
           std::to_string(static_cast<int>(screen.y)) + " screen (1 to " + std::to_string(kMaxTextureSize) +
           " pixels a side); the outline is off");
    return;
  }
  render::Renderer& r = RenderService::of(world()).renderer();
  renTexInput = r.create_render_texture(w, h, 1);
  renTexDownsample = r.create_render_texture(w, h, 1);
  renTexRecolor = r.create_render_texture(w, h, 1);
  renTexOut = r.create_render_texture(w, h, 1);
  renTexBlur = r.create_render_texture(w, h, 1);
}

void OutlineSystem::late_update() {
  drawn_ = false;
  problem_ = false;
  const Vec2 screen = ScreenDimension();
  // Also when the textures could not be made before: a fixed setting takes effect at once.
  if (screen != prevSize || !renTexInput) UpdateRenderTextureSizes();
  prevSize = screen;
  RenderService& rs = RenderService::of(world());
  if (rs.drawing()) RunCalcs();  // headless simulation: nothing is filmed, nothing to outline
  if (!problem_) reported_.clear();
}

bool OutlineSystem::RunCalcs() {
  World& w = world();
  render::Material* outline = outlineMaterial.get(w);
  render::Material* blur = blurMaterial.get(w);
  if (!mainCamera) mainCamera = Camera::main();
  Camera* cam = mainCamera.get();
  auto who = [&] { return "OutlineSystem on '" + game_object().name + "': "; };  // only when something is wrong
  // A named material that failed to load was logged by the loader, naming the file.
  auto unusable = [&](render::Material* m, const MaterialRef& ref, int passes, const char* field) {
    if (m != nullptr && m->pass_count() >= passes) return false;
    if (m == nullptr && !ref.name.empty()) problem_ = true;
    else report(who() + field + (m ? " has fewer than " + std::to_string(passes) + " passes" : std::string(" is not set")) +
                "; the outline is off");
    return true;
  };
  if (unusable(outline, outlineMaterial, 2, "outlineMaterial") || unusable(blur, blurMaterial, 3, "blurMaterial"))
    return false;
  if (cam == nullptr) {
    report(who() + "no camera to film the outline layers (mainCamera unset and no main camera); the outline is off");
    return false;
  }
  if (!renTexInput) return false;  // reported when the size was refused
  if (outlineIterations < 1)
    report(who() + "outlineIterations " + std::to_string(outlineIterations) + " is below 1; the outline is not blurred");

  RenderService& rs = RenderService::of(w);
  rs.open_frame();
  render::Renderer& r = rs.renderer();

  outline->set_color("_OutlineCol", to_render(outlineColor));
  outline->set_float("_GradientStrengthModifier", outlineStrength);

  // The outline layers alone, against magenta; the camera's own settings come back afterwards.
  const Color background = cam->background;
  const std::string clear = cam->clear;
  const std::shared_ptr<render::RenderTexture> target = cam->target;
  const int culling_mask = cam->culling_mask;
  std::vector<std::string> culling_layers = std::move(cam->culling_layers);
  cam->culling_layers.clear();
  cam->culling_mask = static_cast<int>(outlineLayer.value(w));
  cam->target = renTexInput;
  cam->clear = "solid";
  cam->background = Color{1, 0, 1, 1};
  cam->render_once();
  cam->background = background;
  cam->clear = clear;
  cam->target = target;
  cam->culling_mask = culling_mask;
  cam->culling_layers = std::move(culling_layers);

  const float f = std::ldexp(1.0f, -downsampleAmount);
  blur->set_vector("_Parameter", {outlineSize * f, -outlineSize * f, 0, 0});
  r.blit(*renTexInput, renTexRecolor.get(), *outline, 0);
  r.blit(*renTexRecolor, renTexDownsample.get(), *blur, 0);
  for (int i = 0; i < outlineIterations; ++i) {
    const float fi = static_cast<float>(i);
    blur->set_vector("_Parameter", {outlineSize * f + fi, -outlineSize * f - fi, 0, 0});
    r.blit(*renTexDownsample, renTexBlur.get(), *blur, 1);
    r.blit(*renTexBlur, renTexDownsample.get(), *blur, 2);
  }
  outline->set_float("_Solid", solidOutline ? 1.0f : 0.0f);
  outline->set_texture("_BlurTex", renTexDownsample);
  r.blit(*renTexRecolor, renTexOut.get(), *outline, 1);
  drawn_ = true;
  return true;
}

void OutlineSystem::on_gui() {
  if (!drawn_ || !renTexOut) return;
  RenderService& rs = RenderService::of(world());
  if (!rs.drawing()) return;
  render::Renderer& r = rs.renderer();
  const Vec2 s = ScreenDimension();
  r.push_matrix();
  r.load_pixel_matrix(0, s.x, s.y, 0);
  r.draw_texture({0, 0, s.x, s.y}, *renTexOut);
  r.pop_matrix();
}

void OutlineSystem::on_destroy() { free_textures(); }

void OutlineSystem::report(const std::string& problem) {
  problem_ = true;
  if (reported_.insert(problem).second) world().log().warning(problem);
}

RB_COMPONENT(OutlineSystem)

}  // namespace rb
