// An on-screen die of the result panel. It shows a display die, placed in the scene away from the
// board, through its own camera rendering into a 256 x 256 texture (16-bit depth) that a raw image
// shows. The camera sits 2 units from the display die on the side of the face to show, by the
// face axes of Scr_Dice taken from this object's own axes. A tap shows the next face.
//
// The camera's object is active only while this on-screen die is: a hidden result panel costs
// no off-screen renders.
#pragma once

#include <memory>

#include "platform/core/world.h"
#include "platform/render/system/render_components.h"
#include "platform/ui/ui_components.h"

namespace rb {

class UIImageDice : public Component {
 public:
  static constexpr int kTextureSize = 256;   // pixels, square
  static constexpr int kDepthBits = 16;
  static constexpr float kCameraDistance = 2.0f;  // units from the display die

  Ref<GameObject> dice;         // the display die
  Ref<rb::Camera> camera;       // films it
  int point = 2;                // the face to show, 1..6
  Ref<RawImage> rawimg;
  std::shared_ptr<render::RenderTexture> rt;

  static void declare(Declare<UIImageDice>& d) {
    d.field("dice", &UIImageDice::dice)
        .field("Camera", &UIImageDice::camera)
        .field("point", &UIImageDice::point)
        .field("rawimg", &UIImageDice::rawimg)
        .method("btn_Dice", &UIImageDice::btn_Dice);
  }

  void start() override;
  void on_enable() override;
  void on_disable() override;
  void update() override;

  void btn_Dice();
  // Direction of face `face` in this object's axes; outside 1..6 gives face 1's.
  Vec3 CalcSideUp(int face) const;

 private:
  void place_camera();
};

}  // namespace rb
