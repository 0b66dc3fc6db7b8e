// TrueType text through stb_truetype. Glyphs are rasterised on first use into one RGBA atlas
// texture (white, premultiplied coverage), so text batches like sprites: one draw per font atlas.
// Several faces form a fallback chain: the first face that has a code point draws it (DejaVu Sans
// for Latin and symbols, a TLWG face for Thai).
//
// Thai is drawn without a shaping engine: TLWG fonts give their combining vowels and tone marks
// zero advance with the outline to the left of the pen, so placing each code point in order puts
// them over or under their consonant. Stacked marks (upper vowel plus tone mark) may touch; the
// game's Thai texts (the dice board's states) are short labels where that reads fine.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <glm/glm.hpp>

#include "platform/render/texture.h"

namespace rb::render {

class Renderer;

// Decodes one code point at `i` and advances `i`; malformed bytes give U+FFFD and skip one byte.
uint32_t decode_utf8(std::string_view s, size_t& i);

struct Glyph {
  glm::vec2 offset{0};  // top-left of the bitmap from the pen on the baseline, pixels, y down
  glm::vec2 size{0};    // bitmap size, pixels
  glm::vec4 uv{0};      // u0, v0, u1, v1 in the atlas
  float advance = 0;    // pixels
  int face = -1;        // which face of the chain drew it; -1: no face has it
};

class Font {
 public:
  static constexpr int atlas_size = 1024;

  // Loads the faces in order (the first is the primary face). Null with `error` if none loads.
  static std::unique_ptr<Font> load(Renderer& r, const std::vector<std::string>& paths, std::string* error = nullptr);
  // A font with no faces: measures plausibly and draws nothing (the game keeps running, and says
  // once in its log, when a machine lacks the font packages).
  static std::unique_ptr<Font> make_empty(Renderer& r);
  // The system faces the game uses: DejaVu Sans (regular or bold) then a Thai face.
  static std::vector<std::string> default_paths(bool bold = false);
  ~Font();

  // The glyph for a code point rasterised at `pixel_size` (rounded up to a size bucket; the
  // returned metrics are for that bucket size, see bucket()). Unknown code points fall back to
  // '?' of the primary face.
  const Glyph& glyph(uint32_t cp, int pixel_size);
  // The code point to draw for `cp` after `prev`. A Thai tone mark over a letter with no vowel
  // above it takes the face's lowered form (its plain form sits high enough to clear a vowel);
  // everything else is drawn as it is.
  uint32_t presentation(uint32_t prev, uint32_t cp) const;
  static int bucket(float pixel_size);
  // Primary face metrics at a pixel size: ascent above the baseline, descent below (positive).
  float ascent(float pixel_size) const;
  float descent(float pixel_size) const;
  // Width in pixels of a UTF-8 line at a pixel size.
  float measure(std::string_view utf8, float pixel_size);

  const std::shared_ptr<Texture>& texture() const { return texture_; }
  size_t glyph_count() const { return glyphs_.size(); }

 private:
  struct Face;
  Font() = default;
  bool place(int w, int h, int& x, int& y);

  Renderer* renderer_ = nullptr;
  std::vector<std::unique_ptr<Face>> faces_;
  std::shared_ptr<Texture> texture_;
  std::unordered_map<uint64_t, Glyph> glyphs_;
  std::vector<uint8_t> scratch_;
  int shelf_x_ = 1, shelf_y_ = 1, shelf_h_ = 0;
  bool full_logged_ = false;
};

}  // namespace rb::render
