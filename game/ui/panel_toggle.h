// Shows and hides a panel from a button (the hero removal panel's open / close control). The
// panel lists its contents afresh each time it is shown.
#pragma once

#include "platform/core/world.h"

namespace rb {

class PanelToggle : public Component {
 public:
  Ref<GameObject> panel;

  static void declare(Declare<PanelToggle>& d) {
    d.field("panel", &PanelToggle::panel)
        .method("Show", &PanelToggle::Show)
        .method("Hide", &PanelToggle::Hide)
        .method("Toggle", &PanelToggle::Toggle);
  }
  void Show() { if (panel) panel->set_active(true); }
  void Hide() { if (panel) panel->set_active(false); }
  void Toggle() { if (panel) panel->set_active(!panel->active_self()); }
};

}  // namespace rb
