/*
 * Fills the image by elapsed scene time over `seconds`, clamped to 0..1; zero or negative
 * `seconds` shows it full.
 */
#include "game/render/loading_bar.h"

#include <algorithm>

#include "platform/ui/ui_components.h"

namespace rb {

void LoadingBar::update() {
  if (Image* img = fill.get())
    img->fill_amount = seconds > 0 ? std::clamp(float((world().time() - started_at_) / seconds), 0.0f, 1.0f) : 1.0f;
}

RB_COMPONENT(LoadingBar)

}  // namespace rb
