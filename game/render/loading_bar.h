// The loading scene's progress bar: fills its image over the seconds the scene waits.
#pragma once

#include "platform/core/world.h"

namespace rb {

class Image;

class LoadingBar : public Component {
 public:
  float seconds = 3;  // how long the bar takes to fill
  Ref<Image> fill;    // a filled image (fill_method "horizontal")

  static void declare(Declare<LoadingBar>& d) { d.field("seconds", &LoadingBar::seconds).field("fill", &LoadingBar::fill); }
  void start() override { started_at_ = world().time(); }
  void update() override;

 private:
  double started_at_ = 0;
};

}  // namespace rb
