/*
 * Registers three automation commands that drive and inspect a world's UI without a real pointer
 * or keyboard. Each handler works on the UI service of the world it is given and answers with
 * JSON; a refused click, a bad text argument or a missing focus is raised as an AutomationError.
 */
#include "platform/app/runner/automation.h"
#include "platform/ui/button.h"
#include "platform/ui/dropdown.h"
#include "platform/ui/image.h"
#include "platform/ui/input_field.h"
#include "platform/ui/slider.h"
#include "platform/ui/text.h"
#include "platform/ui/ui.h"

namespace rb {

void register_ui_commands(Automation& a) {
  a.add_command("click", [](const Json& c, World& w) {
    GameObject& go = Automation::target(c, w);
    std::string err = UI::of(w).click(go);
    if (!err.empty()) throw AutomationError(err);
    return Json::object();
  });
  a.add_command("type", [](const Json& c, World& w) {
    if (!c.contains("text") || !c["text"].is_string()) throw AutomationError("\"text\" must be a string");
    UI& ui = UI::of(w);
    if (!ui.focused_field()) throw AutomationError("no input field has the focus (click one first)");
    ui.type_text(c["text"].get<std::string>());
    // Reads the text back from the field, so the reply shows what the field holds after the
    // insert.
    return Json{{"text", ui.focused_field()->text}};
  });
  a.add_command("ui", [](const Json& c, World& w) {
    GameObject& go = Automation::target(c, w);
    World::Scope scope(w);
    UI& ui = UI::of(w);
    // Laying out first makes the rectangle reflect changes made since the last frame.
    ui.layout();
    UIRectF r = ui.screen_rect(go);
    Json out{{"rect", Json::array({r.x, r.y, r.w, r.h})}};
    if (auto* t = go.get_component<Text>()) out["text"] = t->text;
    if (auto* s = go.get_component<Selectable>()) out["interactable"] = s->interactable;
    if (auto* s = go.get_component<Slider>()) out["value"] = s->value;
    // Later components overwrite shared keys: an object with both a Text and an InputField reports
    // the field's text.
    if (auto* f = go.get_component<InputField>()) out["text"] = f->text, out["focused"] = f->focused();
    if (auto* d = go.get_component<Dropdown>()) out["value"] = d->value, out["options"] = d->options;
    if (auto* i = go.get_component<Image>()) out["fill_amount"] = i->fill_amount, out["sprite"] = i->sprite;
    return out;
  });
}

}  // namespace rb
