// The minimap: a second camera films the arena into a 256x256 render texture shown in a raw
// image. ReText re-arms it: the camera renders once more and then rests until something turns
// it on again.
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

}  // namespace rb
