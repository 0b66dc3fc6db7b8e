#include "platform/core/content.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#ifndef RINGBOUND_CONTENT_DIR
#define RINGBOUND_CONTENT_DIR "content"
#endif

namespace rb {

namespace fs = std::filesystem;

// The part after the last slash: "enemies/bat" gives "bat", and a path without a slash is returned
// whole.
std::string Template::name() const {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Returns -1 for an unknown name. Unnamed slots are skipped, so an empty name does not match the
// first of them.
int ProjectSettings::layer(std::string_view name) const {
  for (int i = 0; i < 32; ++i)
    if (!layers[size_t(i)].empty() && layers[size_t(i)] == name) return i;
  return -1;
}

// Sets one bit for each known layer and leaves unknown names out without an error. Names at
// indices 3 and 5 give 8 + 32 = 40.
uint32_t ProjectSettings::layer_mask(std::initializer_list<std::string_view> names) const {
  uint32_t m = 0;
  for (auto n : names) {
    int l = layer(n);
    if (l >= 0) m |= 1u << l;
  }
  return m;
}

bool ProjectSettings::has_tag(std::string_view t) const {
  for (auto& x : tags)
    if (x == t) return true;
  return false;
}

Result<Json> read_json_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {nullptr, file.string() + ": cannot be read"};
  std::stringstream ss;
  ss << in.rdbuf();
  // The false turns off parse exceptions; bad input yields a discarded value, tested next.
  Json j = Json::parse(ss.str(), nullptr, false);
  if (j.is_discarded()) return {nullptr, file.string() + ": not valid JSON"};
  return {std::make_shared<const Json>(std::move(j)), ""};
}

namespace {
bool is_safe_resource_path(std::string_view p) {
  // Resource paths name files below the content folder; nothing may climb out of it.
  if (p.empty() || p.front() == '/' || p.find('\\') != std::string_view::npos) return false;
  size_t start = 0;
  // The <= lets the loop look once more after a trailing slash: "a/" leaves start at 2, equal to
  // the size, and the empty last part is rejected. A doubled slash fails the same way.
  while (start <= p.size()) {
    size_t slash = p.find('/', start);
    std::string_view part = p.substr(start, slash == std::string_view::npos ? p.npos : slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return true;
}

// Reads a list of strings at `where`; false with `err` naming the bad item.
bool read_strings(const Json& j, const std::string& where, std::vector<std::string>& out, std::string& err) {
  if (!j.is_array()) return err = where + ": expected a list of strings", false;
  for (size_t i = 0; i < j.size(); ++i) {
    if (!j[i].is_string()) return err = where + "[" + std::to_string(i) + "]: expected a string", false;
    out.push_back(j[i].get<std::string>());
  }
  return true;
}

bool read_optional_string(const Json& obj, const char* key, const std::string& where, std::string& out,
                          std::string& err) {
  auto it = obj.find(key);
  if (it == obj.end()) return true;
  if (!it->is_string()) return err = where + "." + key + ": expected a string", false;
  out = it->get<std::string>();
  return true;
}

// Every field is checked; the first bad one gives "<file>: <path>: <what>", and nothing of a
// damaged file is used.
std::string decode_project(const Json& j, ProjectSettings& out) {
  ProjectSettings p;
  std::string err;
  if (!j.is_object()) return "expected an object with \"tags\" and \"layers\"";
  static const char* kKeys[] = {"tags", "layers", "ignore_collisions", "axes", "buttons", "settings"};
  for (auto it = j.begin(); it != j.end(); ++it) {
    const std::string& k = it.key();
    if (std::none_of(std::begin(kKeys), std::end(kKeys), [&k](const char* x) { return k == x; }))
      return "unknown key '" + k + "'";
  }
  if (!j.contains("tags")) return "tags: missing";
  if (!read_strings(j["tags"], "tags", p.tags, err)) return err;
  if (!j.contains("layers")) return "layers: missing";
  const Json& layers = j["layers"];
  if (!layers.is_object()) return "layers: expected an object of index: name";
  for (auto& [k, v] : layers.items()) {
    const bool digits = !k.empty() && k.size() <= 2 && std::all_of(k.begin(), k.end(), [](char c) { return c >= '0' && c <= '9'; });
    const int i = digits ? std::stoi(k) : -1;
    if (i < 0 || i > 31) return "layers." + k + ": layer index out of 0..31";
    if (!v.is_string()) return "layers." + k + ": expected a layer name";
    p.layers[size_t(i)] = v.get<std::string>();
  }
  // By default every layer takes contacts with every layer; "ignore" lists the pairs that don't.
  p.collides.fill(0xffffffffu);
  if (j.contains("ignore_collisions")) {
    const Json& ic = j["ignore_collisions"];
    if (!ic.is_array()) return "ignore_collisions: expected a list of [layer, layer] pairs";
    for (size_t n = 0; n < ic.size(); ++n) {
      const std::string where = "ignore_collisions[" + std::to_string(n) + "]";
      const Json& pair = ic[n];
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
        return where + ": expected a pair of layer names";
      int a = p.layer(pair[0].get<std::string>()), b = p.layer(pair[1].get<std::string>());
      if (a < 0 || b < 0) return where + ": names an unknown layer";
      p.collides[size_t(a)] &= ~(1u << b);
      p.collides[size_t(b)] &= ~(1u << a);
    }
  }
  if (j.contains("axes")) {
    if (!j["axes"].is_array()) return "axes: expected a list";
    for (size_t n = 0; n < j["axes"].size(); ++n) {
      const Json& a = j["axes"][n];
      const std::string where = "axes[" + std::to_string(n) + "]";
      if (!a.is_object()) return where + ": expected an object";
      AxisDef d;
      if (!a.contains("name")) return where + ".name: missing";
      if (!read_optional_string(a, "name", where, d.name, err) || !read_optional_string(a, "negative", where, d.negative, err) ||
          !read_optional_string(a, "positive", where, d.positive, err) ||
          !read_optional_string(a, "alt_negative", where, d.alt_negative, err) ||
          !read_optional_string(a, "alt_positive", where, d.alt_positive, err))
        return err;
      p.axes.push_back(std::move(d));
    }
  }
  if (j.contains("buttons")) {
    if (!j["buttons"].is_array()) return "buttons: expected a list";
    for (size_t n = 0; n < j["buttons"].size(); ++n) {
      const Json& b = j["buttons"][n];
      const std::string where = "buttons[" + std::to_string(n) + "]";
      if (!b.is_object()) return where + ": expected an object";
      ButtonDef d;
      if (!b.contains("name")) return where + ".name: missing";
      if (!read_optional_string(b, "name", where, d.name, err)) return err;
      if (!b.contains("keys")) return where + ".keys: missing";
      if (!read_strings(b["keys"], where + ".keys", d.keys, err)) return err;
      p.buttons.push_back(std::move(d));
    }
  }
  if (j.contains("settings")) {
    if (!j["settings"].is_object()) return "settings: expected an object";
    for (auto& [k, v] : j["settings"].items()) p.settings[k] = v;
  }
  out = std::move(p);
  return "";
}

std::string load_project(const fs::path& file, ProjectSettings& p) {
  auto r = read_json_file(file);
  if (!r) return r.error;
  std::string err = decode_project(*r.value, p);
  return err.empty() ? "" : file.string() + ": " + err;
}
}  // namespace

Content::Content(fs::path root) : root_(std::move(root)) {
  if (fs::exists(root_ / "project.json")) project_error_ = load_project(root_ / "project.json", project_);
  else project_error_ = (root_ / "project.json").string() + ": missing";
}

fs::path Content::default_root() {
  if (const char* env = std::getenv("RINGBOUND_CONTENT"); env && *env) return env;
#ifndef __EMSCRIPTEN__
  // Installed: <prefix>/bin/ringbound reads <prefix>/share/ringbound/content, wherever the
  // prefix is (/usr, /usr/local, an unpacked package). Only a binary with no such folder beside
  // it, one in the build tree, falls back to the source tree it was built from.
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    fs::path installed = exe.parent_path().parent_path() / "share" / "ringbound" / "content";
    if (fs::exists(installed / "project.json", ec)) return installed;
  }
#endif
  return RINGBOUND_CONTENT_DIR;
}

std::shared_ptr<Content> Content::default_content() {
  static std::shared_ptr<Content> c = std::make_shared<Content>(default_root());
  return c;
}

Result<Template> Content::load_template(std::string_view path) {
  // Held through the file read too, so two threads asking for the same path do not both load it.
  std::lock_guard lock(mu_);
  if (auto it = templates_.find(path); it != templates_.end()) return {it->second, ""};
  if (!is_safe_resource_path(path)) return {nullptr, "resource '" + std::string(path) + "': not a resource path"};
  fs::path file = root_ / "resources" / (std::string(path) + ".json");
  if (!fs::exists(file)) return {nullptr, "resource '" + std::string(path) + "' not found (" + file.string() + ")"};
  auto r = read_json_file(file);
  if (!r) return {nullptr, "resource '" + std::string(path) + "': " + r.error};
  auto t = std::make_shared<Template>();
  t->path = std::string(path);
  t->file = file.string();
  // The template gets its own copy of the parsed JSON.
  t->root = *r.value;
  templates_[std::string(path)] = t;
  return {t, ""};
}

// Takes no lock because it looks only at the disk, not at the scene cache.
bool Content::scene_exists(std::string_view name) const {
  return is_safe_resource_path(name) && fs::exists(root_ / "scenes" / (std::string(name) + ".json"));
}

Result<Json> Content::load_scene(std::string_view name) {
  std::lock_guard lock(mu_);
  if (auto it = scenes_.find(name); it != scenes_.end()) return {it->second, ""};
  if (!is_safe_resource_path(name)) return {nullptr, "scene '" + std::string(name) + "': not a scene name"};
  auto r = read_json_file(root_ / "scenes" / (std::string(name) + ".json"));
  // Only a successful read is stored.
  if (r) scenes_[std::string(name)] = r.value;
  return r;
}

// Lists the JSON files directly in one folder, without entering subfolders. Each entry is the
// folder plus the file name without its extension, the form load_template takes.
std::vector<std::string> Content::list(std::string_view folder) const {
  std::vector<std::string> out;
  if (!is_safe_resource_path(folder)) return out;
  fs::path dir = root_ / "resources" / folder;
  std::error_code ec;
  // With the error code, a folder that cannot be opened gives an empty list instead of an
  // exception.
  for (auto& e : fs::directory_iterator(dir, ec))
    if (e.path().extension() == ".json") out.push_back(std::string(folder) + "/" + e.path().stem().string());
  // Directory order is unspecified, so sorting makes the result the same on every system.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace rb
