/*
 * Draws a label line by line inside its rectangle, plus a blinking caret when one is set. The
 * alignment name becomes two indices, the string is split at newlines, and each line is then
 * measured and placed in output units, so lines of different width are aligned separately.
 */
#include "platform/ui/text.h"

#include <cmath>

#include "platform/render/font.h"

namespace rb {

void Text::parse_alignment(std::string_view a, int& h, int& v) {
  h = 1, v = 1;
  if (a.starts_with("upper")) v = 0;
  else if (a.starts_with("lower")) v = 2;
  if (a.ends_with("left")) h = 0;
  else if (a.ends_with("right")) h = 2;
}

void Text::draw(UIDraw& d, const UIRectF& r) {
  if (!d.font || font_size <= 0) return;
  bool show_caret = caret >= 0 && std::fmod(d.time, 1.0) < 0.55;
  if (text.empty() && !show_caret) return;
  int h = 1, v = 1;
  parse_alignment(alignment, h, v);
  render::Rect o = d.to_output(r);
  float size = d.to_output(font_size);
  float line_h = size * 1.15f;

  std::vector<std::string_view> lines;
  std::string_view all = text;
  for (size_t at = 0;;) {
    size_t nl = all.find('\n', at);
    lines.push_back(all.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at));
    if (nl == std::string_view::npos) break;
    at = nl + 1;
  }
  float block = line_h * float(lines.size());
  // y grows upward, so top is the upper edge of the block and lines step down from it. Two lines
  // of height 23 centred in a box from 0 to 100 give top 73 and line middles at 61.5 and 38.5.
  float top = v == 0 ? o.y + o.h : v == 2 ? o.y + block : o.y + o.h / 2 + block / 2;
  render::Color col = to_render(final_color());
  const render::Texture* tex = d.font->texture().get();

  size_t line_start = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    float w = d.font->measure(line, size);
    float x = h == 0 ? o.x : h == 2 ? o.x + o.w - w : o.x + o.w / 2 - w / 2;
    float mid = top - line_h * (float(i) + 0.5f);
    render::Rect bounds{x, mid - line_h / 2, w, line_h};
    render::DrawStyle s = d.style(bounds, tex, final_color());
    if (!line.empty()) d.list.text(*d.font, line, {x, mid}, size, s, render::TextAlign::left, render::TextBaseline::middle);
    size_t line_end = line_start + line.size();
    if (show_caret && size_t(caret) >= line_start && size_t(caret) <= line_end) {
      float cx = x + d.font->measure(line.substr(0, size_t(caret) - line_start), size);
      render::Rect cr{cx, mid - size * 0.45f, std::max(1.0f, size * 0.07f), size * 0.9f};
      render::DrawStyle cs = d.style(cr, d.white_texture(), final_color());
      cs.color = col;
      d.list.rect(cr, cs);
    }
    // The extra 1 skips the newline, keeping offsets in bytes of the whole string like caret. In
    // "ab\ncd", caret 2 stands at the end of the first line and caret 3 at the start of the
    // second.
    line_start = line_end + 1;
  }
}

}  // namespace rb
