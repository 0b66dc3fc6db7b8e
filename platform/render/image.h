// CPU-side RGBA8 images: PNG load/save (stb_image / stb_image_write) and pixel access for tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rb::render {

struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;  // rows top first

  bool empty() const { return width <= 0 || height <= 0; }
  struct Pixel {
    uint8_t r, g, b, a;
  };
  // (x, y) with y from the top; out of range reads transparent black.
  Pixel at(int x, int y) const;
};

// Error text in `error` on failure.
bool load_png(const std::string& path, Image& out, std::string* error = nullptr);
bool save_png(const Image& img, const std::string& path, std::string* error = nullptr);

}  // namespace rb::render
