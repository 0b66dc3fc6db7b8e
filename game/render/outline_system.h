// A soft or solid coloured outline around everything on chosen layers.
//
// Every frame, after the updates, the camera films the outline layers alone into a texture
// against magenta; full-screen passes then recolour that silhouette, blur it (two copies per
// iteration, the offset widening by one texel each time) and keep only the blurred rim outside
// the silhouette. The GUI phase draws the result over the whole screen.
//
// Cost: one more render of the camera restricted to the outline layers, then 4 + 2 x iterations
// full-screen copies at the working size (outlineUpscale x the screen): an upscale of 0.5 does a
// quarter of the pixel work. Five working textures of that size live as long as the component.
#pragma once

#include <memory>
#include <set>
#include <string>

#include "game/render/render_refs.h"
#include "platform/core/world.h"
#include "platform/render/system/render_components.h"
#include "platform/render/texture.h"

namespace rb {

class OutlineSystem : public Component {
 public:
  // Settings (editing ranges in brackets; values outside them are used as they are).
  bool solidOutline = false;      // a solid band instead of one that fades out
  float outlineStrength = 1.0f;   // [0, 10] strength multiplier
  LayerMask outlineLayer;         // the layers that get an outline; none by default
  Color outlineColor{0, 0, 0, 0};
  int32_t downsampleAmount = 2;   // [0, 4] divides the blur offset by 2 to this power
  float outlineSize = 1.5f;       // [0, 10] base blur offset, texels
  int32_t outlineIterations = 2;  // [1, 10] blur iterations
  float outlineUpscale = 1.0f;    // [0.1, 5] working textures relative to the screen

  Ref<Camera> mainCamera;  // films the outline layers; the scene's main camera when unset
  std::shared_ptr<render::RenderTexture> renTexInput;       // the outline layers alone
  std::shared_ptr<render::RenderTexture> renTexRecolor;     // recoloured silhouette
  std::shared_ptr<render::RenderTexture> renTexDownsample;  // downsampled and blurred
  std::shared_ptr<render::RenderTexture> renTexBlur;        // scratch of the blur iterations
  std::shared_ptr<render::RenderTexture> renTexOut;         // the outline drawn on screen
  MaterialRef blurMaterial;     // passes 0 downsample, 1 and 2 blur by "_Parameter"
  MaterialRef outlineMaterial;  // passes 0 recolour, 1 compose with "_BlurTex" (soft or "_Solid")
  Vec2 prevSize{0, 0};          // screen size at the last frame

  // Larger working textures are refused: beyond what many phones' GPUs can make.
  static constexpr int kMaxTextureSize = 8192;

  static void declare(Declare<OutlineSystem>& d) {
    d.field("solidOutline", &OutlineSystem::solidOutline)
        .field("outlineStrength", &OutlineSystem::outlineStrength)
        .field("outlineLayer", &OutlineSystem::outlineLayer)
        .field("outlineColor", &OutlineSystem::outlineColor)
        .field("downsampleAmount", &OutlineSystem::downsampleAmount)
        .field("outlineSize", &OutlineSystem::outlineSize)
        .field("outlineIterations", &OutlineSystem::outlineIterations)
        .field("outlineUpscale", &OutlineSystem::outlineUpscale)
        .field("mainCamera", &OutlineSystem::mainCamera)
        .field("blurMaterial", &OutlineSystem::blurMaterial)
        .field("outlineMaterial", &OutlineSystem::outlineMaterial)
        .field("prevSize", &OutlineSystem::prevSize);
  }

  void awake() override;
  void late_update() override;
  void on_gui() override;
  void on_destroy() override;

  // Creates the five working textures at outlineUpscale x the screen (the old ones are freed).
  void UpdateRenderTextureSizes();
  Vec2 ScreenDimension() const;
  // The pass chain. False (and one log line per new problem) when a setting stops it.
  bool RunCalcs();

 private:
  void report(const std::string& problem);
  void free_textures();

  std::set<std::string> reported_;  // problems logged since the last clean frame: each logs once
  bool problem_ = false;             // a problem was met this frame
  bool drawn_ = false;     // the chain produced renTexOut this frame
};

}  // namespace rb
