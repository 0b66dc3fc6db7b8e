/*
 * Moves RGBA8 pixels between PNG files and memory and reads single pixels with a bounds check.
 * Loading asks the decoder for four channels whatever the file holds, so the rest can count on 4
 * bytes per pixel.
 */
#include "platform/render/image.h"

#include <cstring>

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

namespace rb::render {

Image::Pixel Image::at(int x, int y) const {
  if (x < 0 || y < 0 || x >= width || y >= height) return {0, 0, 0, 0};
  // Rows are packed without padding: in an image 10 wide, pixel (3, 2) starts at byte (2 * 10 + 3)
  // * 4 = 92.
  const size_t i = (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4;
  return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
}

bool load_png(const std::string& path, Image& out, std::string* error) {
  int w = 0, h = 0, n = 0;
  unsigned char* data = stbi_load(path.c_str(), &w, &h, &n, 4);
  if (data == nullptr) {
    if (error) *error = "cannot read image " + path + ": " + stbi_failure_reason();
    return false;
  }
  // `out` is touched only after decoding succeeds, so a failed load leaves it as it was.
  out.width = w;
  out.height = h;
  out.rgba.assign(data, data + static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
  stbi_image_free(data);
  return true;
}

bool save_png(const Image& img, const std::string& path, std::string* error) {
  if (img.empty() || img.rgba.size() < static_cast<size_t>(img.width) * static_cast<size_t>(img.height) * 4) {
    if (error) *error = "cannot save an empty image to " + path;
    return false;
  }
  if (stbi_write_png(path.c_str(), img.width, img.height, 4, img.rgba.data(), img.width * 4) == 0) {
    if (error) *error = "cannot write " + path + " (check that the folder exists and is writable)";
    return false;
  }
  return true;
}

}  // namespace rb::render
