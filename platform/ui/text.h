// A text label: UTF-8, one or more lines ('\n'), aligned inside its rectangle.
#pragma once

#include <string>

#include "platform/ui/graphic.h"

namespace rb {

class Text : public Graphic {
 public:
  std::string text;
  float font_size = 24;               // line height, canvas units
  std::string alignment = "center";   // upper_left, upper_center, upper_right, middle_left,
                                      // center, middle_right, lower_left, lower_center, lower_right
  int caret = -1;                     // byte index of the input caret, -1: none (input fields)

  Text() { raycast_target = false; }  // labels let the pointer through to what is under them

  static void declare(Declare<Text>& d) {
    d.base<Graphic>()
        .field("text", &Text::text)
        .field("font_size", &Text::font_size)
        .field("alignment", &Text::alignment);
  }

  void draw(UIDraw& d, const UIRectF& r) override;
  // 0, 1, 2 for left, centre, right and for top, middle, bottom; unknown names centre.
  static void parse_alignment(std::string_view a, int& horizontal, int& vertical);
};

}  // namespace rb
