// Content files are outside input (mods, a damaged install). The first byte picks which file the
// rest of the input is; the harness writes it into a scratch content folder and loads it the way
// the game does:
//   '0' a template, placed by a scene and then instantiated at run time
//   '1' a scene (it may include "base" or place the template "T")
//   '2' the project settings, then a scene loaded under them
//   '3' an art source, compiled as the art build step does
//   '4' a material file with its passes
// Any bytes must give objects or one error line, never a crash, a sanitizer report or an
// exception; a scene that fails to load leaves the scene before it in place.
//
// Byte mutations of JSON text mostly give text that is not JSON. Half of the mutations therefore
// work on the parsed file instead: one value anywhere in it becomes a value of another kind (a
// name that is false, a size of 1e300, a list where an object was), a key is added, or a value
// is copied over another. That is where decoders go wrong.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/core/world.h"
#include "platform/render/material_file.h"
#include "platform/render/renderer.h"
#include "platform/render/vector_art.h"

namespace {

enum class Mood { calm, angry, bored };

struct Entry {
  std::string title;
  int price = 0;
  rb::Color tint;
  static void declare(rb::Declare<Entry>& d) {
    d.field("title", &Entry::title).field("price", &Entry::price).field("tint", &Entry::tint);
  }
};

// One field of every kind the loader reads.
class FuzzProbe : public rb::Component {
 public:
  int n = 0;
  float f = 0;
  double d = 0;
  bool b = false;
  std::string s;
  rb::Vec2 v2;
  rb::Vec3 v3;
  rb::Color c;
  Mood mood = Mood::calm;
  std::vector<rb::Vec3> points;
  std::vector<Entry> entries;
  rb::Ref<rb::GameObject> other;
  rb::Ref<FuzzProbe> peer;
  rb::Prefab spawn;
  rb::KeyCode key;
  static void declare(rb::Declare<FuzzProbe>& dcl) {
    dcl.field("n", &FuzzProbe::n)
        .field("f", &FuzzProbe::f)
        .field("d", &FuzzProbe::d)
        .field("b", &FuzzProbe::b)
        .field("s", &FuzzProbe::s)
        .field("v2", &FuzzProbe::v2)
        .field("v3", &FuzzProbe::v3)
        .field("c", &FuzzProbe::c)
        .field("mood", &FuzzProbe::mood)
        .field("points", &FuzzProbe::points)
        .field("entries", &FuzzProbe::entries)
        .field("other", &FuzzProbe::other)
        .field("peer", &FuzzProbe::peer)
        .field("spawn", &FuzzProbe::spawn)
        .field("key", &FuzzProbe::key);
  }
  void update() override {
    // What a component does with loaded fields: follow references, place a prefab.
    if (other) other->transform().set_position(v3);
    if (peer) peer->n += 1;
    if (spawn && ++spawned < 3) world().instantiate(*spawn.get(), v3, rb::Quat(1, 0, 0, 0));
  }
  int spawned = 0;
};

const char* kProject = R"({"tags": ["Player", "Box"], "layers": {"0": "Default", "8": "Player", "9": "Box"},
  "ignore_collisions": [["Player", "Box"]], "axes": [{"name": "Horizontal", "negative": "A", "positive": "D"}],
  "buttons": [{"name": "Fire1", "keys": ["Space"]}]})";
const char* kBase = R"({"objects": [{"name": "Kept", "tag": "Player", "components": [{"type": "FuzzProbe"}]}]})";
const char* kPlacesT = R"({"objects": [{"template": "T", "name": "Placed"}, {"name": "Other"}]})";

struct Scratch {
  std::filesystem::path root;
  Scratch() {
    root = std::filesystem::temp_directory_path() / ("rb-fuzz-content-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root / "resources");
    std::filesystem::create_directories(root / "scenes");
    std::filesystem::create_directories(root / "shaders");
    std::filesystem::create_directories(root / "art");
    put("project.json", kProject);
    put("scenes/base.json", kBase);
    put("scenes/placesT.json", kPlacesT);
    put("resources/T.json", R"({"name": "T", "components": [{"type": "FuzzProbe", "n": 1}]})");
    put("shaders/ok.frag", "void main() {}\n");
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  void put(const std::string& rel, std::string_view text) const {
    std::ofstream out(root / rel, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
};

// Loads `scene` over "base": afterwards either the new scene is in place or the old one is, whole.
void load_over_base(rb::World& w, const char* scene) {
  if (!w.load_scene("base")) return;  // a damaged project may refuse even this: nothing to check
  rb::GameObject* kept = w.find("Kept");
  if (!kept) std::abort();
  const bool loaded = w.load_scene(scene) && w.scene_name() == scene;
  if (!loaded && (w.scene_name() != "base" || w.find("Kept") != kept)) std::abort();
  for (int i = 0; i < 3; ++i) w.step(0.05f);
}

// Rasterising costs width x height x shapes; the fuzzer is after decoding faults, not slow art.
bool cheap_art(const nlohmann::json& doc) {
  if (!doc.is_object() || !doc.contains("sprites") || !doc["sprites"].is_array()) return true;
  double cost = 0;
  for (const auto& s : doc["sprites"]) {
    if (!s.is_object() || !s.contains("size") || !s["size"].is_array() || s["size"].size() != 2) continue;
    const auto& z = s["size"];
    if (!z[0].is_number() || !z[1].is_number()) continue;
    const double shapes = s.contains("shapes") && s["shapes"].is_array() ? double(s["shapes"].size()) + 1 : 1;
    cost += std::abs(z[0].get<double>()) * std::abs(z[1].get<double>()) * shapes;
  }
  return cost <= 1 << 18;
}

void collect(nlohmann::json& j, std::vector<nlohmann::json*>& out) {
  out.push_back(&j);
  if (j.is_structured())
    for (auto& v : j) collect(v, out);
}

// One change of kind to one value of the parsed file; false when the input is not JSON.
[[maybe_unused]] bool mutate_json(std::string& text, std::mt19937& rng) {
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded()) return false;
  std::vector<nlohmann::json*> nodes;
  collect(j, nodes);
  nlohmann::json& n = *nodes[rng() % nodes.size()];
  static const char* kKeys[] = {"name", "x", "template", "components", "children", "type", "size", "shapes",
                                "passes", "include", "layers", "tags", "fill", "n", "ticks", "mood", "key"};
  switch (rng() % 10) {
    case 0: n = false; break;
    case 1: n = nullptr; break;
    case 2: {
      static const double kNumbers[] = {0, -1, 2.5, 1e300, -1e300, 2147483648.0, 4294967296.0, 31, 32, 1024, 1025};
      n = kNumbers[rng() % std::size(kNumbers)];
      break;
    }
    case 3: n = rng() % 2 ? "" : "x"; break;
    case 4: n = nlohmann::json::array({n}); break;
    case 5: n = nlohmann::json::object({{kKeys[rng() % std::size(kKeys)], n}}); break;
    case 6: {  // an extra key on the nearest object
      for (auto it = nodes.rbegin(); it != nodes.rend(); ++it)
        if ((*it)->is_object() && rng() % 3 == 0) {
          (**it)[kKeys[rng() % std::size(kKeys)]] = n;
          break;
        }
      break;
    }
    case 7: n = *nodes[rng() % nodes.size()]; break;
    case 8:
      if (n.is_structured() && !n.empty()) n.erase(n.begin());
      break;
    default: n = static_cast<int64_t>(rng()) - (1LL << 31); break;
  }
  text = j.dump();
  return true;
}

}  // namespace

namespace rb {
RB_COMPONENT(FuzzProbe)
}

#ifdef RB_LIBFUZZER
extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size, unsigned int seed) {
  std::mt19937 rng(seed);
  if (size >= 2 && rng() % 2 == 0) {
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    if (mutate_json(text, rng) && text.size() + 1 <= max_size) {
      std::memcpy(data + 1, text.data(), text.size());
      return text.size() + 1;
    }
  }
  return LLVMFuzzerMutate(data, size, max_size);
}
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Scratch scratch;
  static auto renderer = rb::render::make_null_renderer();
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (static_cast<uint8_t>(data[0] - '0') % 5) {
    case 0: {
      scratch.put("resources/T.json", text);
      rb::WorldOptions o;
      o.content = std::make_shared<rb::Content>(scratch.root);
      rb::World w(o);
      load_over_base(w, "placesT");
      w.instantiate("T", {1, 2, 0}, rb::Quat(1, 0, 0, 0));
      w.step(0.05f);
      break;
    }
    case 1: {
      scratch.put("scenes/fuzz.json", text);
      rb::WorldOptions o;
      o.content = std::make_shared<rb::Content>(scratch.root);
      rb::World w(o);
      load_over_base(w, "fuzz");
      break;
    }
    case 2: {
      scratch.put("project.json", text);
      rb::WorldOptions o;
      o.content = std::make_shared<rb::Content>(scratch.root);
      scratch.put("project.json", kProject);
      rb::World w(o);
      load_over_base(w, "placesT");
      break;
    }
    case 3: {
      const auto doc = nlohmann::json::parse(text, nullptr, false);
      if (doc.is_discarded() || !cheap_art(doc)) break;
      std::vector<std::pair<rb::render::art::PackedSprite, rb::render::Image>> out;
      std::string err;
      const bool ok = rb::render::art::compile_source(doc, out, &err);
      if (!ok && err.empty()) std::abort();  // a refusal always says why
      break;
    }
    default: {
      scratch.put("shaders/m.json", text);
      std::string err;
      auto m = rb::render::load_material(*renderer, (scratch.root / "shaders").string(), "m", &err);
      if (!m && err.empty()) std::abort();
      break;
    }
  }
  return 0;
}
