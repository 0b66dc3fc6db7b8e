// Automation commands that go through the UI, for tests and QA scripts:
//   {"cmd":"click","path":"GameCanvas/BtnScan"}   (or "id") presses and releases the pointer at the
//       widget's centre through the UI's own hit test; refused, saying why, when the widget is
//       hidden, not interactable or covered by another one.
//   {"cmd":"type","text":"gust"}                 types into the focused input field.
// The game's main adds them to its automation.
#pragma once

namespace rb {

class Automation;
void register_ui_commands(Automation& a);

}  // namespace rb
