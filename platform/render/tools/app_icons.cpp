// Build step: the web app's icons, drawn from a sprite of the game's art (the logo) at the sizes
// the page's manifest lists, plus any more the page links by itself (iOS's home-screen icon, the
// browser tab's).
//
//   ringbound-app-icons --art ui.json --sprite logo --manifest manifest.webmanifest --out DIR
//                       [--icon FILE SIZE any|maskable]...
//
// "any": the sprite alone, filling the icon, on transparency. "maskable": full bleed on the
// manifest's background colour, the sprite inside the middle 80 % (the part every launcher's
// mask keeps). Fails (exit 1) naming the file and the entry on anything it cannot draw.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/render/image.h"
#include "platform/render/vector_art.h"

namespace art = rb::render::art;
using nlohmann::json;

namespace {

struct Icon {
  std::string file;
  int size = 0;
  bool maskable = false;
};

bool read_json(const std::string& path, json& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::fprintf(stderr, "%s: cannot be read\n", path.c_str()), false;
  out = json::parse(in, nullptr, false);
  if (out.is_discarded()) return std::fprintf(stderr, "%s: not valid JSON\n", path.c_str()), false;
  return true;
}

// A plain file name in the page's folder, as the manifest and the page refer to it.
bool plain_name(const std::string& s) {
  return !s.empty() && s.size() < 128 && s.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-_.") == std::string::npos &&
         s[0] != '.' && s.ends_with(".png");
}

bool parse_size(const std::string& s, int& size) {
  const auto x = s.find('x');
  if (x == std::string::npos || s.find_first_not_of("0123456789x") != std::string::npos) return false;
  const std::string a = s.substr(0, x), b = s.substr(x + 1);
  if (a.empty() || b.empty() || a != b || a.size() > 4) return false;
  size = std::stoi(a);
  return size >= 16 && size <= 1024;
}

}  // namespace

int main(int argc, char** argv) {
  std::string art_file, sprite_name, manifest_file, out_dir;
  std::vector<Icon> icons;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--art" && i + 1 < argc) art_file = argv[++i];
    else if (a == "--sprite" && i + 1 < argc) sprite_name = argv[++i];
    else if (a == "--manifest" && i + 1 < argc) manifest_file = argv[++i];
    else if (a == "--out" && i + 1 < argc) out_dir = argv[++i];
    else if (a == "--icon" && i + 3 < argc) {
      Icon icon{argv[i + 1], 0, std::string(argv[i + 3]) == "maskable"};
      const std::string purpose = argv[i + 3];
      if (!plain_name(icon.file) || !parse_size(std::string(argv[i + 2]) + "x" + argv[i + 2], icon.size) ||
          (purpose != "any" && purpose != "maskable")) {
        std::fprintf(stderr, "--icon %s %s %s: expected FILE.png SIZE (16..1024) any|maskable\n", argv[i + 1], argv[i + 2],
                     argv[i + 3]);
        return 2;
      }
      icons.push_back(icon);
      i += 3;
    } else {
      std::fprintf(stderr, "unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  if (art_file.empty() || sprite_name.empty() || manifest_file.empty() || out_dir.empty()) {
    std::fprintf(stderr, "usage: %s --art FILE --sprite NAME --manifest FILE --out DIR [--icon FILE SIZE any|maskable]...\n",
                 argv[0]);
    return 2;
  }
  json doc, manifest;
  if (!read_json(art_file, doc) || !read_json(manifest_file, manifest)) return 1;
  if (!manifest.is_object() || !manifest.contains("icons") || !manifest["icons"].is_array()) {
    std::fprintf(stderr, "%s: expected an \"icons\" list\n", manifest_file.c_str());
    return 1;
  }
  const json& listed = manifest["icons"];
  for (size_t i = 0; i < listed.size(); ++i) {
    const json& e = listed[i];
    Icon icon;
    const auto text = [&](const char* key, const char* fallback) {
      return e.is_object() && e.contains(key) && e[key].is_string() ? e[key].get<std::string>() : std::string(fallback);
    };
    icon.file = text("src", "");
    const std::string purpose = text("purpose", "any");
    icon.maskable = purpose == "maskable";
    if (!plain_name(icon.file) || !parse_size(text("sizes", ""), icon.size) || (purpose != "any" && purpose != "maskable") ||
        text("type", "image/png") != "image/png") {
      std::fprintf(stderr, "%s: icons[%zu]: expected {\"src\": FILE.png, \"sizes\": \"NxN\", \"type\": \"image/png\", "
                           "\"purpose\": \"any\" or \"maskable\"}\n", manifest_file.c_str(), i);
      return 1;
    }
    icons.push_back(icon);
  }
  std::string background;
  if (manifest.contains("background_color") && manifest["background_color"].is_string())
    background = manifest["background_color"].get<std::string>();

  const json* sprite = nullptr;
  if (doc.is_object() && doc.contains("sprites") && doc["sprites"].is_array())
    for (const json& s : doc["sprites"])
      if (s.is_object() && s.contains("name") && s["name"] == sprite_name) sprite = &s;
  if (!sprite) {
    std::fprintf(stderr, "%s: no sprite \"%s\"\n", art_file.c_str(), sprite_name.c_str());
    return 1;
  }
  art::PackedSprite meta;
  std::string err;
  if (!art::check_sprite(*sprite, meta, &err)) {
    std::fprintf(stderr, "%s: %s\n", art_file.c_str(), err.c_str());
    return 1;
  }
  const json palette = doc.contains("palette") ? doc["palette"] : json::object();
  std::filesystem::create_directories(out_dir);
  for (const Icon& icon : icons) {
    const float fill = icon.maskable ? 0.8f : 1.0f;
    const art::Placement at{icon.size, icon.size,
                            fill * static_cast<float>(icon.size) / static_cast<float>(std::max(meta.w, meta.h)),
                            icon.maskable ? background : std::string()};
    if (icon.maskable && background.empty()) {
      std::fprintf(stderr, "%s: a maskable icon needs the manifest's \"background_color\"\n", manifest_file.c_str());
      return 1;
    }
    rb::render::Image img;
    if (!art::rasterise(*sprite, palette, at, img, &err)) {
      std::fprintf(stderr, "%s: %s: %s\n", art_file.c_str(), icon.file.c_str(), err.c_str());
      return 1;
    }
    if (!rb::render::save_png(img, out_dir + "/" + icon.file, &err)) {
      std::fprintf(stderr, "%s: %s\n", icon.file.c_str(), err.c_str());
      return 1;
    }
  }
  std::printf("app icons: %zu into %s\n", icons.size(), out_dir.c_str());
  return 0;
}
