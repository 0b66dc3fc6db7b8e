// Drawn widgets: the base class and the drawing context the UI hands them.
//
// Every drawn widget (Text, Image, RawImage) is a Graphic: a colour, whether it catches the
// pointer, and a draw into its rectangle. The UI draws canvases back to front, each canvas's tree
// depth first in child order (later siblings on top), and gives each item the lowest sort order
// that keeps it above everything it overlaps with another texture: widgets that do not overlap
// share an order, so a whole HUD batches into a few draws instead of one per widget.
#pragma once

#include <memory>
#include <vector>

#include "platform/render/draw_list.h"
#include "platform/ui/ui_rect.h"

namespace rb {

namespace render {
class Font;
class Atlas;
}  // namespace render

class Canvas;

struct UIDraw {
  explicit UIDraw(render::DrawList& l) : list(l) {}
  render::DrawList& list;
  render::Font* font = nullptr;
  const render::Atlas* atlas = nullptr;
  const Canvas* canvas = nullptr;
  double time = 0;  // for the caret's blink
  int base_order = 10000;

  render::Rect to_output(const UIRectF& r) const;
  float to_output(float len) const;
  // A style whose sort order keeps this item above what it overlaps; `tex` is what it samples.
  render::DrawStyle style(const render::Rect& out_bounds, const render::Texture* tex, Color c);
  const render::Texture* white_texture() const;

 private:
  struct Placed {
    render::Rect r;
    const render::Texture* tex;
    int order;
  };
  std::vector<Placed> placed_;
};

render::Color to_render(Color c);

class Graphic : public Component {
 public:
  Color color{1, 1, 1, 1};
  bool raycast_target = true;  // catches the pointer (hit testing ignores colour and alpha)
  Color tint{1, 1, 1, 1};      // set by a button for its pressed / hover / disabled look

  static void declare(Declare<Graphic>& d) {
    d.field("color", &Graphic::color).field("raycast_target", &Graphic::raycast_target);
  }

  virtual void draw(UIDraw& d, const UIRectF& r) = 0;
  Color final_color() const { return {color.r * tint.r, color.g * tint.g, color.b * tint.b, color.a * tint.a}; }
};

}  // namespace rb
