// Glue between a backend and a world's drawing and UI, for the app's frame loop and automation.
//
//   connect_world(world, backend);          // once, after both exist
//   each frame: poll_events -> for every event: forward_to_ui(world, e), feed Input -> step
//
// Mouse events the OS made up from touches (InputEvent::from_touch) should not reach Input as
// a mouse as well, or a tap on a button would press it twice.
#pragma once

#include <string>
#include <string_view>

#include "platform/app/sdl/backend.h"
#include "platform/core/world.h"

namespace rb::app {

// Drawing goes to the backend's renderer at its drawable size; a focused input field asks the
// backend for text entry (the on-screen keyboard on phones) and lets it go again.
void connect_world(World& w, Backend& b);
// Typed text goes to the focused input field at the next frame, in order with the key presses
// (Backspace, arrows, Ctrl+A) the Input takes; other events are the Input's business.
void forward_to_ui(World& w, const InputEvent& e);

// Automation: the current frame as a PNG (windowed builds), and a click on the object at a path
// through the UI's own hit test. False with the reason otherwise.
bool screenshot(World& w, const std::string& path, std::string& error);
bool click(World& w, std::string_view object_path, std::string& error);

}  // namespace rb::app
