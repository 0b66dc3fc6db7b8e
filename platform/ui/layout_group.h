// Layout groups: the children of a container laid out in child order (the hero bar, the shop,
// the removal panel). Inactive children and those marked ignore_layout are skipped. Children keep
// their own size (the grid gives them its cell size); the group moves them, so a child's anchors
// end up pinned to its parent's corner.
#pragma once

#include <string>

#include "platform/ui/ui_rect.h"

namespace rb {

struct RectOffset {
  float left = 0, right = 0, top = 0, bottom = 0;
  static void declare(Declare<RectOffset>& d) {
    d.field("left", &RectOffset::left)
        .field("right", &RectOffset::right)
        .field("top", &RectOffset::top)
        .field("bottom", &RectOffset::bottom);
  }
};

class LayoutGroup : public Component {
 public:
  RectOffset padding;
  std::string child_alignment = "upper_left";  // as Text alignment

  static void declare(Declare<LayoutGroup>& d) {
    d.field("padding", &LayoutGroup::padding).field("child_alignment", &LayoutGroup::child_alignment);
  }
  // Places the children; the UI runs it every frame before hit testing and drawing, parents first.
  virtual void apply() = 0;

 protected:
  std::vector<UIRect*> layout_children() const;
};

// Left to right (`vertical` false) or top to bottom.
class LinearLayoutGroup : public LayoutGroup {
 public:
  float spacing = 0;
  static void declare(Declare<LinearLayoutGroup>& d) {
    d.base<LayoutGroup>().field("spacing", &LinearLayoutGroup::spacing);
  }
  void apply() override;

 protected:
  explicit LinearLayoutGroup(bool vertical) : vertical_(vertical) {}

 private:
  bool vertical_;
};

class HorizontalLayoutGroup : public LinearLayoutGroup {
 public:
  HorizontalLayoutGroup() : LinearLayoutGroup(false) {}
  static void declare(Declare<HorizontalLayoutGroup>& d) { d.base<LinearLayoutGroup>(); }
};

class VerticalLayoutGroup : public LinearLayoutGroup {
 public:
  VerticalLayoutGroup() : LinearLayoutGroup(true) {}
  static void declare(Declare<VerticalLayoutGroup>& d) { d.base<LinearLayoutGroup>(); }
};

// Rows of cells from the top-left, left to right; `columns` 0 fits as many as the width allows.
class GridLayoutGroup : public LayoutGroup {
 public:
  Vec2 cell_size{100, 100};
  Vec2 spacing{0, 0};
  int columns = 0;

  static void declare(Declare<GridLayoutGroup>& d) {
    d.base<LayoutGroup>()
        .field("cell_size", &GridLayoutGroup::cell_size)
        .field("spacing", &GridLayoutGroup::spacing)
        .field("columns", &GridLayoutGroup::columns);
  }
  void apply() override;
};

}  // namespace rb
