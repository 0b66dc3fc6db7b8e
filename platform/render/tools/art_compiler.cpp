// Build step: rasterises the vector art sources (content/art/*.json) and packs them into the
// game's atlas, `<out>/<name>.png` plus `<out>/<name>.json`.
//
//   ringbound-art-compiler --out DIR [--name game] [--preview DIR] SOURCE.json...
//
// Fails (exit 1) naming the file, the sprite and the shape on any bad source, so a broken art
// file breaks the build instead of shipping a hole in the atlas.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/render/image.h"
#include "platform/render/vector_art.h"

namespace art = rb::render::art;
using nlohmann::json;

int main(int argc, char** argv) {
  std::string out_dir, name = "game", preview;
  std::vector<std::string> sources;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--out" && i + 1 < argc) out_dir = argv[++i];
    else if (a == "--name" && i + 1 < argc) name = argv[++i];
    else if (a == "--preview" && i + 1 < argc) preview = argv[++i];
    else sources.push_back(a);
  }
  if (out_dir.empty() || sources.empty()) {
    std::fprintf(stderr, "usage: %s --out DIR [--name NAME] [--preview DIR] SOURCE.json...\n", argv[0]);
    return 2;
  }
  std::vector<std::pair<art::PackedSprite, rb::render::Image>> images;
  std::set<std::string> seen;
  for (const auto& path : sources) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "%s: cannot be read\n", path.c_str());
      return 1;
    }
    const json doc = json::parse(in, nullptr, false);
    if (doc.is_discarded()) {
      std::fprintf(stderr, "%s: not valid JSON\n", path.c_str());
      return 1;
    }
    std::vector<std::pair<art::PackedSprite, rb::render::Image>> here;
    std::string err;
    if (!art::compile_source(doc, here, &err)) {
      std::fprintf(stderr, "%s: %s\n", path.c_str(), err.c_str());
      return 1;
    }
    for (auto& [meta, img] : here) {
      if (!seen.insert(meta.name).second) {
        std::fprintf(stderr, "%s: sprite name \"%s\" is used twice\n", path.c_str(), meta.name.c_str());
        return 1;
      }
      if (!preview.empty()) {
        const std::filesystem::path file = std::filesystem::path(preview) / (meta.name + ".png");
        std::filesystem::create_directories(file.parent_path());
        rb::render::save_png(img, file.string());
      }
      images.push_back({meta, std::move(img)});
    }
  }
  rb::render::Image atlas;
  std::vector<art::PackedSprite> placed;
  std::string err;
  if (!art::pack(images, 4096, atlas, placed, &err)) {
    std::fprintf(stderr, "art: %s\n", err.c_str());
    return 1;
  }
  std::filesystem::create_directories(out_dir);
  if (!rb::render::save_png(atlas, out_dir + "/" + name + ".png", &err)) {
    std::fprintf(stderr, "art: %s\n", err.c_str());
    return 1;
  }
  json index;
  index["image"] = name + ".png";
  index["width"] = atlas.width;
  index["height"] = atlas.height;
  index["pixels_per_unit"] = 32;
  json sprites = json::object();
  for (const auto& p : placed) {
    json e = {{"x", p.x}, {"y", p.y}, {"w", p.w}, {"h", p.h}, {"pivot", {p.pivot.x, p.pivot.y}}};
    if (p.border != glm::vec4(0)) e["border"] = {p.border.x, p.border.y, p.border.z, p.border.w};
    sprites[p.name] = e;
  }
  index["sprites"] = sprites;
  std::ofstream(out_dir + "/" + name + ".json") << index.dump(1) << "\n";
  std::printf("art: %zu sprites into %s/%s.png (%dx%d)\n", placed.size(), out_dir.c_str(), name.c_str(), atlas.width,
              atlas.height);
  return 0;
}
