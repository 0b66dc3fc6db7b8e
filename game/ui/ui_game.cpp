#include "game/ui/ui_game.h"

#include "platform/render/system/render_components.h"
#include "platform/ui/ui_components.h"

namespace rb {

RB_COMPONENT(UI_Game)

namespace {
// The game's scenes name the widget and render classes; the engine must know them before the
// first scene loads, whether or not a UI service exists yet in that world.
[[maybe_unused]] const bool game_widget_types = (register_ui_types(), register_render_types(), true);
}  // namespace

}  // namespace rb
