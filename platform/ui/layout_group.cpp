/*
 * Places a container's eligible children inside its padded rectangle, either along one axis or in
 * a grid. Both layouts work in coordinates where y grows upward, so they start at the top edge and
 * subtract, and a child's y is its bottom edge.
 */
#include "platform/ui/layout_group.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/text.h"

namespace rb {

std::vector<UIRect*> LayoutGroup::layout_children() const {
  std::vector<UIRect*> out;
  for (Transform* t : transform().children()) {
    GameObject& g = t->game_object();
    // Children awaiting destruction are skipped so they leave no gap.
    if (!g.active_self() || g.destroy_pending()) continue;
    if (auto* r = g.get_component<UIRect>(); r && !r->ignore_layout) out.push_back(r);
  }
  return out;
}

void LinearLayoutGroup::apply() {
  std::vector<UIRect*> kids = layout_children();
  if (kids.empty()) return;
  UIRectF p = ui_rect_of(game_object());
  int ha = 0, va = 0;
  Text::parse_alignment(child_alignment, ha, va);
  std::vector<Vec2> sizes;
  float main_total = 0;
  for (UIRect* k : kids) {
    UIRectF r = k->rect();
    sizes.push_back({r.w, r.h});
    main_total += vertical_ ? r.h : r.w;
  }
  // n children have n - 1 gaps; the early return for an empty list keeps the unsigned subtraction
  // from wrapping.
  main_total += spacing * float(kids.size() - 1);
  float inner_w = p.w - padding.left - padding.right, inner_h = p.h - padding.top - padding.bottom;
  float left = p.x + padding.left, top = p.y + p.h - padding.top;
  float slack = (vertical_ ? inner_h : inner_w) - main_total;
  int main_align = vertical_ ? va : ha;
  // Leftover space goes before the first child. With 300 inside and 260 used, the cursor starts at
  // 0, 20 or 40; when the children overflow, slack is negative and centred or end-aligned ones
  // spill past the start.
  float cursor = main_align == 0 ? 0 : main_align == 1 ? slack / 2 : slack;
  for (size_t i = 0; i < kids.size(); ++i) {
    Vec2 s = sizes[i];
    UIRectF r;
    r.w = s.x, r.h = s.y;
    if (vertical_) {
      r.y = top - cursor - s.y;
      r.x = ha == 0 ? left : ha == 1 ? left + (inner_w - s.x) / 2 : left + inner_w - s.x;
      cursor += s.y + spacing;
    } else {
      r.x = left + cursor;
      r.y = va == 0 ? top - s.y : va == 1 ? top - (inner_h + s.y) / 2 : top - inner_h;
      cursor += s.x + spacing;
    }
    kids[i]->set_rect_in_parent(r);
  }
}

void GridLayoutGroup::apply() {
  std::vector<UIRect*> kids = layout_children();
  if (kids.empty()) return;
  UIRectF p = ui_rect_of(game_object());
  float inner_w = p.w - padding.left - padding.right;
  int cols = columns;
  // Adding one spacing to the width makes up for the last cell having no gap: (320 + 10) / 110
  // gives 3 columns. The two max calls prevent a zero divisor and zero columns.
  if (cols <= 0) cols = std::max(1, int(std::floor((inner_w + spacing.x) / std::max(1.0f, cell_size.x + spacing.x))));
  float left = p.x + padding.left, top = p.y + p.h - padding.top;
  for (size_t i = 0; i < kids.size(); ++i) {
    // With 3 columns, child 4 lands in column 1, row 1.
    int c = int(i) % cols, row = int(i) / cols;
    UIRectF r{left + float(c) * (cell_size.x + spacing.x), top - float(row) * (cell_size.y + spacing.y) - cell_size.y,
              cell_size.x, cell_size.y};
    kids[i]->set_rect_in_parent(r);
  }
}

}  // namespace rb
