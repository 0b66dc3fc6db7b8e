// The UI widgets. A UI is a tree of objects under a Canvas; each object's RectTransform places it
// inside its parent's rectangle (anchors, pivot, offset, size), and the widget components on it
// draw and take pointer input. Everything is in canvas units: a screen canvas scales its reference
// resolution to the window (phone landscape, tablet, any desktop size) and a world canvas hangs
// in the arena (name labels over avatars).
//
// Child order is drawing order: later siblings draw over earlier ones and take the pointer first.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/component.h"
#include "platform/core/math.h"
#include "platform/core/reflect.h"
#include "platform/render/texture.h"
#include "platform/render/types.h"

namespace rb {

class RectTransform : public Component {
 public:
  Vec2 anchor_min{0.5f, 0.5f};
  Vec2 anchor_max{0.5f, 0.5f};
  Vec2 pivot{0.5f, 0.5f};
  Vec2 anchored_position{0, 0};
  Vec2 size_delta{100, 100};

  static void declare(Declare<RectTransform>& d) {
    d.field("anchor_min", &RectTransform::anchor_min)
        .field("anchor_max", &RectTransform::anchor_max)
        .field("pivot", &RectTransform::pivot)
        .field("anchored_position", &RectTransform::anchored_position)
        .field("size_delta", &RectTransform::size_delta);
  }
  // Sets both anchors to one point (fixed size) or stretches over the parent.
  void set_anchor(Vec2 a) { anchor_min = anchor_max = a; }
  void stretch(float inset = 0) {
    anchor_min = {0, 0};
    anchor_max = {1, 1};
    anchored_position = {0, 0};
    size_delta = {-2 * inset, -2 * inset};
  }

  // Canvas-space rectangle from the last layout (y up, origin at the canvas's bottom-left).
  render::Rect rect;
};

class Canvas : public Component {
 public:
  std::string render_mode = "screen";  // screen (overlay, scaled) or world (in the arena)
  Vec2 reference_resolution{1280, 720};
  float match = 0.5f;        // 0: match the width, 1: the height, between: blend (log scale)
  int sort_order = 0;        // screen canvases draw in ascending order
  float world_scale = 0.02f; // world canvases: world units per canvas unit

  static void declare(Declare<Canvas>& d) {
    d.field("render_mode", &Canvas::render_mode)
        .field("reference_resolution", &Canvas::reference_resolution)
        .field("match", &Canvas::match)
        .field("sort_order", &Canvas::sort_order)
        .field("world_scale", &Canvas::world_scale);
  }
  void on_enable() override;
  void on_disable() override;
  void on_destroy() override;

  // From the last layout: screen pixels per canvas unit, and the canvas's size in its units.
  float scale = 1;
  Vec2 size{1280, 720};
};

// A call bound in content: { "target": "Canvas/Lobby", "component": "Connect_Lobby", "method": "Btn_Play" }.
struct UiCall {
  Ref<GameObject> target;
  std::string component;
  std::string method;
  static void declare(Declare<UiCall>& d) {
    d.field("target", &UiCall::target).field("component", &UiCall::component).field("method", &UiCall::method);
  }
  void run() const;
};

class Image : public Component {
 public:
  std::string sprite;          // atlas name; empty: a plain rectangle of `color`
  Color color{1, 1, 1, 1};
  // simple, sliced, filled; auto (the default): sliced when the sprite has nine-slice borders
  // (panels, buttons, fields), simple otherwise (pictures, icons).
  std::string image_type = "auto";
  std::string fill_method = "radial";  // horizontal, vertical, radial (clockwise from the top)
  float fill_amount = 1;
  bool preserve_aspect = false;
  bool raycast_target = true;

  static void declare(Declare<Image>& d) {
    d.field("sprite", &Image::sprite)
        .field("color", &Image::color)
        .field("image_type", &Image::image_type)
        .field("fill_method", &Image::fill_method)
        .field("fill_amount", &Image::fill_amount)
        .field("preserve_aspect", &Image::preserve_aspect)
        .field("raycast_target", &Image::raycast_target);
  }
};

class RawImage : public Component {
 public:
  std::shared_ptr<render::Texture> texture;  // set by code (a render texture, the minimap)
  Color color{1, 1, 1, 1};
  bool raycast_target = true;
  static void declare(Declare<RawImage>& d) {
    d.field("color", &RawImage::color).field("raycast_target", &RawImage::raycast_target);
  }
};

class Text : public Component {
 public:
  std::string text;
  float font_size = 28;
  Color color{1, 1, 1, 1};
  std::string alignment = "middle_center";  // upper/middle/lower _ left/center/right
  bool bold = false;
  bool outline = false;
  bool wrap = true;
  bool raycast_target = false;

  static void declare(Declare<Text>& d) {
    d.field("text", &Text::text)
        .field("font_size", &Text::font_size)
        .field("color", &Text::color)
        .field("alignment", &Text::alignment)
        .field("bold", &Text::bold)
        .field("outline", &Text::outline)
        .field("wrap", &Text::wrap)
        .field("raycast_target", &Text::raycast_target);
  }
};

// Clickable: tints the Image on its object by state and runs its listeners on click.
class Button : public Component {
 public:
  bool interactable = true;
  std::vector<UiCall> on_click;  // bound in content
  static void declare(Declare<Button>& d) {
    d.field("interactable", &Button::interactable).field("on_click", &Button::on_click);
  }
  void add_listener(std::function<void()> fn) { listeners_.push_back(std::move(fn)); }
  void remove_all_listeners() { listeners_.clear(); }
  // Content calls first, then code listeners, in the order they were added.
  void click();

  bool hovered = false, pressed = false;  // set by the UI service

 private:
  std::vector<std::function<void()>> listeners_;
};

// A bar readout (the health bar) that may also be dragged when interactable.
class Slider : public Component {
 public:
  float value = 1;
  float min_value = 0;
  float max_value = 1;
  bool interactable = false;
  std::string background = "slider_back";
  std::string fill = "slider_fill";
  Color fill_color{1, 1, 1, 1};
  static void declare(Declare<Slider>& d) {
    d.field("value", &Slider::value)
        .field("min_value", &Slider::min_value)
        .field("max_value", &Slider::max_value)
        .field("interactable", &Slider::interactable)
        .field("background", &Slider::background)
        .field("fill", &Slider::fill)
        .field("fill_color", &Slider::fill_color);
  }
  float normalized() const;
  void set_normalized(float t);
  std::vector<std::function<void(float)>> on_value_changed;
};

class InputField : public Component {
 public:
  std::string text;
  std::string placeholder = "Enter text...";
  int character_limit = 0;  // 0: none
  float font_size = 28;
  Color text_color{0.114f, 0.137f, 0.208f, 1};        // ink on the light field
  Color placeholder_color{0.42f, 0.467f, 0.565f, 1};
  bool interactable = true;
  static void declare(Declare<InputField>& d) {
    d.field("text", &InputField::text)
        .field("placeholder", &InputField::placeholder)
        .field("character_limit", &InputField::character_limit)
        .field("font_size", &InputField::font_size)
        .field("text_color", &InputField::text_color)
        .field("placeholder_color", &InputField::placeholder_color)
        .field("interactable", &InputField::interactable);
  }
  bool focused() const { return focused_; }
  // Editing (from the UI service). Typing puts UTF-8 in at the caret, over the selection if there is
  // one, respecting the limit; backspace and delete take the selection or one code point before or
  // after the caret. The caret moves by code points; with `extend` the selection grows instead.
  void type(std::string_view utf8);
  void backspace();
  void delete_forward();
  void move_caret(int code_points, bool extend = false);
  void caret_home(bool extend = false);
  void caret_end(bool extend = false);
  void select_all();
  // Byte offsets into `text`, on code point boundaries: the caret, and the selection between it
  // and the anchor (empty when they meet).
  size_t caret() const;
  size_t selection_start() const;
  size_t selection_end() const;
  std::vector<std::function<void(const std::string&)>> on_value_changed;
  std::vector<std::function<void(const std::string&)>> on_end_edit;

 private:
  friend class UiService;
  bool erase_selection();
  void changed();
  bool focused_ = false;
  size_t caret_ = std::string::npos;  // npos: at the end (text set from outside lands there too)
  size_t anchor_ = std::string::npos;
};

class Dropdown : public Component {
 public:
  std::vector<std::string> options;
  int value = 0;
  std::string caption_text;  // shown on the closed dropdown; code may set it to anything
  float font_size = 26;
  bool interactable = true;
  std::vector<UiCall> on_value_changed_calls;  // bound in content
  static void declare(Declare<Dropdown>& d) {
    d.field("options", &Dropdown::options)
        .field("value", &Dropdown::value)
        .field("caption_text", &Dropdown::caption_text)
        .field("font_size", &Dropdown::font_size)
        .field("interactable", &Dropdown::interactable)
        .field("on_value_changed", &Dropdown::on_value_changed_calls);
  }
  void start() override;
  bool expanded() const { return expanded_; }
  void show() { expanded_ = interactable && !options.empty(); }
  void hide() { expanded_ = false; }
  // Sets `value` and the caption to the option's text, closes the list and raises the event.
  // (A tap on the option already chosen only closes the list; it does not come here.)
  void select(int index);
  std::vector<std::function<void(Dropdown&)>> on_value_changed;

 private:
  friend class UiService;
  bool expanded_ = false;
};

// Lays its children out in a row or a column, in child order (the hero bar, the lobby's buttons).
// Hidden children take no room, so the others close up; so does a child that is itself a layout
// group with nothing shown. With `expand` the children fill the group across: in a row they share
// its width, in a column each takes its whole width.
class HorizontalLayoutGroup : public Component {
 public:
  float spacing = 8;
  float padding = 0;
  bool vertical = false;
  bool expand = false;
  std::string child_alignment = "middle_left";  // upper/middle/lower _ left/center/right
  static void declare(Declare<HorizontalLayoutGroup>& d) {
    d.field("spacing", &HorizontalLayoutGroup::spacing)
        .field("padding", &HorizontalLayoutGroup::padding)
        .field("vertical", &HorizontalLayoutGroup::vertical)
        .field("expand", &HorizontalLayoutGroup::expand)
        .field("child_alignment", &HorizontalLayoutGroup::child_alignment);
  }
};

// Lays its children out in a grid of fixed cells, rows filled left to right (the hero shop).
class GridLayoutGroup : public Component {
 public:
  Vec2 cell_size{100, 100};
  Vec2 spacing{8, 8};
  float padding = 0;
  int columns = 0;  // 0: as many as fit the width
  static void declare(Declare<GridLayoutGroup>& d) {
    d.field("cell_size", &GridLayoutGroup::cell_size)
        .field("spacing", &GridLayoutGroup::spacing)
        .field("padding", &GridLayoutGroup::padding)
        .field("columns", &GridLayoutGroup::columns);
  }
};

// An on-screen joystick ("Move", "Atk"). Its rectangle is the zone the thumb may land in; with
// `floating` the base jumps to where the thumb lands, otherwise it stays at `rest`. The knob
// follows the thumb up to `radius` from the base; the world's Input reports the joystick by name
// (each axis in [-1, 1], touched while held). The mouse drives it too, for testing on desktop.
class Joystick : public Component {
 public:
  std::string joystick = "Move";
  float radius = 90;         // canvas units
  bool floating = true;
  Vec2 rest{0.5f, 0.5f};     // where the base waits, as a fraction of the zone
  std::string base_sprite = "joystick_base";
  std::string knob_sprite = "joystick_knob";
  static void declare(Declare<Joystick>& d) {
    d.field("joystick", &Joystick::joystick)
        .field("radius", &Joystick::radius)
        .field("floating", &Joystick::floating)
        .field("rest", &Joystick::rest)
        .field("base_sprite", &Joystick::base_sprite)
        .field("knob_sprite", &Joystick::knob_sprite);
  }
  void on_disable() override;

  bool held() const { return held_; }
  Vec2 value() const;  // knob offset over radius, each axis in [-1, 1]
  Vec2 base() const { return base_; }  // canvas units, valid while held

 private:
  friend class UiService;
  void begin(Vec2 p, const render::Rect& zone);
  void move(Vec2 p);
  void end();
  void publish();
  bool held_ = false;
  Vec2 base_{0, 0}, knob_{0, 0};
};

void register_ui_types();

}  // namespace rb
