// Anchored layout on top of the engine transform.
//
// A widget's rectangle is worked out from its parent's: the anchors pick a sub-rectangle of the
// parent (fractions 0..1, bottom-left origin), `size` is added to that sub-rectangle's size, and
// `anchored_position` places the pivot relative to the anchor point. Equal anchors give a
// fixed-size widget pinned to one point of its parent; anchors (0,0)..(1,1) with size (0,0)
// stretch it over the parent. Rectangles are in canvas units (the canvas's reference pixels), so
// a layout authored for 1280x720 keeps its proportions on any screen. An object under a canvas
// without a UIRect takes its parent's rectangle.
#pragma once

#include "platform/core/reflect.h"
#include "platform/render/types.h"

namespace rb {

using UIRectF = render::Rect;

class UIRect : public Component {
 public:
  Vec2 anchor_min{0.5f, 0.5f};
  Vec2 anchor_max{0.5f, 0.5f};
  Vec2 pivot{0.5f, 0.5f};
  Vec2 size{100, 100};             // added to the anchors' span, canvas units
  Vec2 anchored_position{0, 0};    // pivot offset from the anchor point, canvas units
  bool ignore_layout = false;      // a layout group leaves this one where it is

  static void declare(Declare<UIRect>& d) {
    d.field("anchor_min", &UIRect::anchor_min)
        .field("anchor_max", &UIRect::anchor_max)
        .field("pivot", &UIRect::pivot)
        .field("size", &UIRect::size)
        .field("anchored_position", &UIRect::anchored_position)
        .field("ignore_layout", &UIRect::ignore_layout);
  }

  // This widget's rectangle in canvas units.
  UIRectF rect() const;
  // Places the widget at a rectangle given in its parent's canvas units: pins the anchors to the
  // parent's bottom-left corner, keeps the pivot. Layout groups and dropdown lists use it.
  void set_rect_in_parent(const UIRectF& r);
  void stretch() { anchor_min = {0, 0}, anchor_max = {1, 1}, size = {0, 0}, anchored_position = {0, 0}; }
};

// The rectangle of any object under a canvas, canvas units (its UIRect's, its canvas's, or its
// parent's). Objects outside every canvas get the reference screen.
UIRectF ui_rect_of(const GameObject& go);

}  // namespace rb
