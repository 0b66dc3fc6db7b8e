// The minimap: a second camera films the arena into a 256x256 render texture shown in a raw
// image. ReText re-arms it: the camera renders once more and then rests until something turns
// it on again.
//
// At the minimap's scale an avatar's own picture is a pixel or two, so every avatar carries a
// MiniMapMark: a dot on the "Minimap" layer, which only the minimap camera films, a few minimap
// pixels across, in the local avatar's colour on the local avatar and in the others' on the rest.
#pragma once

#include <memory>

#include "platform/render/system/render_components.h"
#include "platform/ui/ui_components.h"

namespace rb {

class MiniMap : public Component {
 public:
  Ref<RawImage> rawimage;
  std::shared_ptr<render::RenderTexture> rt;  // made on the first frame
  Ref<Camera> cam;

  static constexpr int kSize = 256;      // pixels
  static constexpr int kDepthBits = 16;

  static void declare(Declare<MiniMap>& d) {
    d.field("rawimage", &MiniMap::rawimage).field("cam", &MiniMap::cam).method("ReText", &MiniMap::ReText);
  }

  void start() override;
  void ReText();
};

class MiniMapMark : public Component {
 public:
  Color me_color{0.30f, 0.92f, 1.0f, 1};     // the local avatar (its layer is "PlayerMe")
  Color other_color{1.0f, 0.36f, 0.32f, 1};  // everyone else, bots included
  float me_size = 22;                        // world units across
  float other_size = 16;

  static void declare(Declare<MiniMapMark>& d) {
    d.field("me_color", &MiniMapMark::me_color)
        .field("other_color", &MiniMapMark::other_color)
        .field("me_size", &MiniMapMark::me_size)
        .field("other_size", &MiniMapMark::other_size);
  }

  // The avatar learns whose it is on its own first frame; the mark follows its layer.
  void late_update() override;

 private:
  int seen_layer_ = -2;
};

}  // namespace rb
