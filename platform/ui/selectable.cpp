/*
 * Tints one graphic by state each late update; disabled outranks pressed, which outranks hovered.
 */
#include "platform/ui/selectable.h"

namespace rb {

void Selectable::late_update() {
  Graphic* g = target_graphic ? target_graphic.get() : game_object().get_component<Graphic>();
  if (!g) return;
  g->tint = !interactable ? disabled_color : pressed ? pressed_color : hovered ? highlighted_color : normal_color;
}

}  // namespace rb
