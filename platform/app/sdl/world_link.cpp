#include "platform/app/sdl/world_link.h"

#include "platform/render/system/render_service.h"
#include "platform/ui/ui_service.h"

namespace rb::app {

// Both callbacks hold the backend by reference, so it must outlive their use. Connect after
// open(), because SdlBackend has no renderer before that. The size is asked for through a
// callback, so resizes are followed.
void connect_world(World& w, Backend& b) {
  RenderService::of(w).attach(&b.renderer(), [&b] { return b.drawable_size(); });
  UiService::of(w).set_text_input_hook([&b](bool on) {
    if (on) b.start_text_input();
    else b.stop_text_input();
  });
}

void forward_to_ui(World& w, const InputEvent& e) {
  // In order with the key presses the Input takes; the focused field gets both at the next frame.
  if (e.type == InputEvent::Type::text) w.input().add_text(e.text);
}

bool screenshot(World& w, const std::string& path, std::string& error) {
  return RenderService::of(w).screenshot(path, error);
}

bool click(World& w, std::string_view object_path, std::string& error) {
  GameObject* o = w.find(object_path);
  if (o == nullptr) {
    error = "no active object at path '" + std::string(object_path) + "'";
    return false;
  }
  return UiService::of(w).click(*o, error);
}

}  // namespace rb::app
