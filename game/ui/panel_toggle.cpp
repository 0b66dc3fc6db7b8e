#include "game/ui/panel_toggle.h"

namespace rb {
RB_COMPONENT(PanelToggle)
}  // namespace rb
