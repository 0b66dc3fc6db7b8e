// Textures and render textures as the game sees them. The renderer that created one owns its
// device side; these objects only carry what game code may ask (size, depth, whether it is live).
#pragma once

#include <atomic>
#include <cstdint>

namespace rb::render {

class Texture {
 public:
  virtual ~Texture() = default;
  Texture(const Texture&) = delete;
  Texture& operator=(const Texture&) = delete;

  int width() const { return width_; }
  int height() const { return height_; }
  // Unique per texture for the life of the process; the batcher groups by it.
  uint32_t id() const { return id_; }

 protected:
  Texture(int w, int h) : width_(w), height_(h), id_(next_id()) {}
  int width_;
  int height_;

 private:
  static uint32_t next_id() {
    static std::atomic<uint32_t> n{1};
    return n++;
  }
  uint32_t id_;
};

// An off-screen colour target with an optional depth buffer. It can be a camera's target and be
// shown as an image. `release()` frees the device memory; the next use as a target or as an
// image creates it again at the same size, with fresh (cleared) contents.
class RenderTexture : public Texture {
 public:
  int depth_bits() const { return depth_bits_; }
  bool is_created() const { return created_; }
  virtual void create() = 0;
  virtual void release() = 0;

 protected:
  RenderTexture(int w, int h, int depth_bits) : Texture(w, h), depth_bits_(depth_bits) {}
  int depth_bits_;
  bool created_ = false;
};

}  // namespace rb::render
