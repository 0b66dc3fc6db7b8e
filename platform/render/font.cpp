#include "platform/render/font.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>

#include <stb/stb_truetype.h>

#include "platform/render/renderer.h"

namespace rb::render {

// Needs i < s.size(). It moves i forward by at least one byte whatever the input, so loops that
// rely on it to advance will end.
uint32_t decode_utf8(std::string_view s, size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  auto cont = [&](size_t k) -> int {
    if (i + k >= s.size()) return -1;
    const auto b = static_cast<unsigned char>(s[i + k]);
    return (b & 0xc0) == 0x80 ? (b & 0x3f) : -1;
  };
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int n = 0;
  uint32_t cp = 0, min = 0;
  // min is the smallest code point that needs this length, used below to refuse overlong forms.
  // Bytes E0 B8 81 give n = 2 and cp 0, then 0x38, then 0xe01.
  if ((b0 & 0xe0) == 0xc0) n = 1, cp = b0 & 0x1f, min = 0x80;
  else if ((b0 & 0xf0) == 0xe0) n = 2, cp = b0 & 0x0f, min = 0x800;
  else if ((b0 & 0xf8) == 0xf0) n = 3, cp = b0 & 0x07, min = 0x10000;
  else {
    ++i;
    return 0xfffd;
  }
  for (int k = 1; k <= n; ++k) {
    const int c = cont(static_cast<size_t>(k));
    if (c < 0) {
      // Skips only the lead byte, so a valid character right after a truncated sequence is still
      // decoded.
      ++i;
      return 0xfffd;
    }
    cp = (cp << 6) | static_cast<uint32_t>(c);
  }
  i += static_cast<size_t>(n) + 1;
  if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0xfffd;
  return cp;
}

// stb_truetype keeps a pointer into data, so the bytes must stay put for as long as info is used.
struct Font::Face {
  std::vector<unsigned char> data;
  stbtt_fontinfo info{};
};

// Bold Thai is Waree Bold, TLWG's companion to DejaVu: Loma Bold's strokes are hardly heavier than
// Loma's, about those of DejaVu Sans at regular weight, so bold labels read bold only in Latin.
std::vector<std::string> Font::default_paths(bool bold) {
  return {bold ? "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"
               : "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
          bold ? "/usr/share/fonts/truetype/tlwg/Waree-Bold.ttf" : "/usr/share/fonts/truetype/tlwg/Loma.ttf",
          bold ? "/usr/share/fonts/truetype/tlwg/Garuda-Bold.ttf" : "/usr/share/fonts/truetype/tlwg/Garuda.ttf"};
}

// Path order is fallback priority. Unusable files are skipped, and error is written only when no
// face loads. The renderer is kept as a raw pointer and must outlive the font.
std::unique_ptr<Font> Font::load(Renderer& r, const std::vector<std::string>& paths, std::string* error) {
  std::unique_ptr<Font> f(new Font());
  f->renderer_ = &r;
  std::string problems;
  for (const auto& p : paths) {
    std::ifstream in(p, std::ios::binary);
    if (!in) {
      problems += "cannot open font " + p + "; ";
      continue;
    }
    auto face = std::make_unique<Face>();
    face->data.assign(std::istreambuf_iterator<char>(in), {});
    if (face->data.empty() ||
        stbtt_InitFont(&face->info, face->data.data(), stbtt_GetFontOffsetForIndex(face->data.data(), 0)) == 0) {
      problems += "not a TrueType font: " + p + "; ";
      continue;
    }
    f->faces_.push_back(std::move(face));
  }
  if (f->faces_.empty()) {
    if (error) *error = problems + "install fonts-dejavu-core and fonts-thai-tlwg-ttf (scripts/install-deps)";
    return nullptr;
  }
  f->texture_ = r.create_texture(atlas_size, atlas_size, nullptr, {.linear = true, .repeat = false, .premultiply = false});
  return f;
}

// With no faces, glyph() returns before any packing or upload, so a 1x1 texture is enough.
std::unique_ptr<Font> Font::make_empty(Renderer& r) {
  std::unique_ptr<Font> f(new Font());
  f->renderer_ = &r;
  f->texture_ = r.create_texture(1, 1, nullptr, {.linear = false, .repeat = false, .premultiply = false});
  return f;
}

// Defined here because destroying the faces needs the complete Face type.
Font::~Font() = default;

int Font::bucket(float pixel_size) {
  static constexpr int sizes[] = {10, 12, 14, 16, 20, 24, 28, 32, 40, 48, 64, 80, 96, 128};
  // The 5% slack lets a size slightly above a bucket reuse it: 33 gives 32 (limit 33.6), while 34
  // gives 40. Each listed size maps to itself, so bucketing twice is harmless.
  for (int s : sizes)
    if (pixel_size <= static_cast<float>(s) * 1.05f) return s;
  return 128;
}

float Font::ascent(float px) const {
  if (faces_.empty()) return px * 0.8f;
  int a = 0, d = 0, g = 0;
  stbtt_GetFontVMetrics(&faces_[0]->info, &a, &d, &g);
  return static_cast<float>(a) * stbtt_ScaleForPixelHeight(&faces_[0]->info, px);
}

// The font stores descent as a negative number; the sign is flipped to return a distance below the
// baseline.
float Font::descent(float px) const {
  if (faces_.empty()) return px * 0.2f;
  int a = 0, d = 0, g = 0;
  stbtt_GetFontVMetrics(&faces_[0]->info, &a, &d, &g);
  return static_cast<float>(-d) * stbtt_ScaleForPixelHeight(&faces_[0]->info, px);
}

// Shelf packing: fills a row left to right, then opens a new one below the tallest glyph so far.
// One pixel is left between neighbours so linear filtering does not mix them.
bool Font::place(int w, int h, int& x, int& y) {
  if (shelf_x_ + w + 1 > atlas_size) {
    shelf_x_ = 1;
    shelf_y_ += shelf_h_ + 1;
    shelf_h_ = 0;
  }
  if (shelf_y_ + h + 1 > atlas_size || w + 2 > atlas_size) return false;
  x = shelf_x_;
  y = shelf_y_;
  shelf_x_ += w + 1;
  shelf_h_ = std::max(shelf_h_, h);
  return true;
}

const Glyph& Font::glyph(uint32_t cp, int pixel_size) {
  const int px = bucket(static_cast<float>(pixel_size));
  const uint64_t key = (static_cast<uint64_t>(cp) << 8) | static_cast<uint64_t>(px);
  if (auto it = glyphs_.find(key); it != glyphs_.end()) return it->second;

  Glyph g;
  int face = -1, index = 0;
  for (size_t k = 0; k < faces_.size() && face < 0; ++k) {
    index = stbtt_FindGlyphIndex(&faces_[k]->info, static_cast<int>(cp));
    if (index != 0) face = static_cast<int>(k);
  }
  if (face < 0) {
    if (cp != '?') {
      const Glyph q = glyph('?', px);
      return glyphs_[key] = q;
    }
    return glyphs_[key] = g;
  }
  const stbtt_fontinfo& info = faces_[static_cast<size_t>(face)]->info;
  // The primary face sets the size; the others match its em square, not their own line height
  // (Thai faces keep a tall line for stacked marks and would draw their letters much smaller).
  const stbtt_fontinfo& primary = faces_[0]->info;
  const float em_px = stbtt_ScaleForPixelHeight(&primary, static_cast<float>(px)) /
                      stbtt_ScaleForMappingEmToPixels(&primary, 1.0f);
  const float scale = stbtt_ScaleForMappingEmToPixels(&info, em_px);
  int adv = 0, lsb = 0;
  stbtt_GetGlyphHMetrics(&info, index, &adv, &lsb);
  g.advance = static_cast<float>(adv) * scale;
  g.face = face;
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  stbtt_GetGlyphBitmapBox(&info, index, scale, scale, &x0, &y0, &x1, &y1);
  const int w = x1 - x0, h = y1 - y0;
  int ax = 0, ay = 0;
  if (w > 0 && h > 0) {
    if (!place(w, h, ax, ay)) {
      // Full (many sizes on a high-DPI screen): start the atlas over. Text already listed this
      // frame may show wrong glyphs for one frame; from the next frame on all is rasterised anew.
      glyphs_.clear();
      shelf_x_ = shelf_y_ = 1;
      shelf_h_ = 0;
      std::vector<uint8_t> zero(static_cast<size_t>(atlas_size) * atlas_size * 4, 0);
      renderer_->update_texture(*texture_, 0, 0, atlas_size, atlas_size, zero.data());
      if (!full_logged_) std::fprintf(stderr, "render: font atlas was full and has been started over\n");
      full_logged_ = true;
      if (!place(w, h, ax, ay)) return glyphs_[key] = g;  // a glyph larger than the atlas
    }
    std::vector<uint8_t> cov(static_cast<size_t>(w) * static_cast<size_t>(h));
    stbtt_MakeGlyphBitmap(&info, cov.data(), w, h, w, scale, scale, index);
    scratch_.resize(cov.size() * 4);
    for (size_t i = 0; i < cov.size(); ++i) {
      const uint8_t a = cov[i];  // white, premultiplied: every channel is the coverage
      scratch_[i * 4 + 0] = a;
      scratch_[i * 4 + 1] = a;
      scratch_[i * 4 + 2] = a;
      scratch_[i * 4 + 3] = a;
    }
    renderer_->update_texture(*texture_, ax, ay, w, h, scratch_.data());
    const float inv = 1.0f / static_cast<float>(atlas_size);
    g.uv = {static_cast<float>(ax) * inv, static_cast<float>(ay) * inv, static_cast<float>(ax + w) * inv,
            static_cast<float>(ay + h) * inv};
    g.offset = {static_cast<float>(x0), static_cast<float>(y0)};
    g.size = {static_cast<float>(w), static_cast<float>(h)};
  }
  return glyphs_[key] = g;
}

uint32_t Font::presentation(uint32_t prev, uint32_t cp) const {
  if (cp < 0x0E48 || cp > 0x0E4C) return cp;  // tone marks and the thanthakhat
  const bool vowel_above = prev == 0x0E31 || (prev >= 0x0E34 && prev <= 0x0E37) || prev == 0x0E47 || prev == 0x0E4D;
  if (vowel_above) return cp;
  const uint32_t low = 0xF70A + (cp - 0x0E48);  // the lowered forms Thai faces keep in private use
  for (const auto& f : faces_)
    if (stbtt_FindGlyphIndex(&f->info, static_cast<int>(cp)) != 0)
      return stbtt_FindGlyphIndex(&f->info, static_cast<int>(low)) != 0 ? low : cp;
  return cp;
}

float Font::measure(std::string_view utf8, float pixel_size) {
  const int px = bucket(pixel_size);
  // Scales bucket metrics back to the requested size: 36 uses bucket 40, so k is 0.9 and an
  // advance of 20 counts as 18. Measuring also rasterises glyphs not yet cached.
  const float k = pixel_size / static_cast<float>(px);
  float w = 0;
  for (size_t i = 0; i < utf8.size();) w += glyph(decode_utf8(utf8, i), px).advance * k;
  return w;
}

}  // namespace rb::render
