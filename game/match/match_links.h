// Where the match meets the rest of the match scene: the hero bar, the camera follower, the room
// controller, name labels and the pointer. Those live in other subsystems (game/ui, game/net,
// platform/ui); the match reaches them through these few calls, each of which does nothing when
// its counterpart is absent from the scene (tests and benchmarks run the arena on its own).
#pragma once

#include <optional>
#include <string_view>

#include "platform/core/world.h"

namespace rb {

class Player_Control;

namespace match {

// The hero bar's `player` becomes this avatar.
void register_with_hero_bar(Player_Control& avatar);
// The hero bar's end panel `panel_end` is shown.
void show_end_panel();
// The camera follower's target becomes `target`.
void follow_with_camera(Transform& target);
// The room controller runs `exitgmae` after `delay` seconds.
void schedule_match_end(float delay);
// Sets the text of the label on `label` (its text component's "text" field).
void set_label(GameObject* label, std::string_view text);
// Where the mouse pointer is in the arena, through the main camera; empty without one.
std::optional<Vec2> pointer_in_world(World& w);

}  // namespace match
}  // namespace rb
