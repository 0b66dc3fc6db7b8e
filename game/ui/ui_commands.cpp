#include "game/ui/ui_commands.h"

#include "platform/app/runner/automation.h"
#include "platform/ui/ui_service.h"

namespace rb {

void register_ui_commands(Automation& a) {
  a.add_command("click", [](const Json& c, World& w) {
    GameObject& go = Automation::target(c, w);
    World::Scope scope(w);
    std::string err;
    if (!UiService::of(w).click(go, err)) throw AutomationError(err);
    return Json::object();
  });
  // Where an object is on the screen after layout: drawing-buffer pixels, origin bottom-left. Lets
  // a driver press a button with a real pointer instead of "click".
  a.add_command("rect", [](const Json& c, World& w) {
    GameObject& go = Automation::target(c, w);
    World::Scope scope(w);
    const auto r = UiService::of(w).screen_rect(go);
    return Json{{"x", r.x}, {"y", r.y}, {"w", r.w}, {"h", r.h}};
  });
  a.add_command("type", [](const Json& c, World& w) {
    if (!c.contains("text") || !c["text"].is_string()) throw AutomationError("\"text\" must be a string");
    World::Scope scope(w);
    UiService& ui = UiService::of(w);
    InputField* f = ui.focused_field();
    if (!f) throw AutomationError("no input field has the focus (click one first)");
    ui.text_input(c["text"].get<std::string>());
    return Json{{"text", f->text}};
  });
}

}  // namespace rb
