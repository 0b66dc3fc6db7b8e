#include "platform/ads/page_bridge.h"

#include <cctype>
#include <cstdlib>

#include "platform/ads/advertisement.h"

#ifdef __EMSCRIPTEN__
#include <emscripten.h>
#endif

namespace rb::ads {

namespace {

#ifdef __EMSCRIPTEN__
// The argument goes into page script as a JSON string literal, so no text can break out of it.
std::string script_call(std::string_view fn, std::string_view arg) {
  return std::string(fn) + "(" + Json(std::string(arg)).dump() + ")";
}

// A page function that is missing or throws must not stop the game's frame: the failure is the
// page's, reported on its console as a warning.
EM_JS(void, rb_run_in_page, (const char* script), {
  var s = UTF8ToString(script);
  try { (0, eval)(s); } catch (e) { console.warn('Page script ' + s + ' failed: ' + e); }
});
void run_in_page(const std::string& script) { rb_run_in_page(script.c_str()); }

// The answer in memory the game frees; 0 for none.
EM_JS(char*, rb_ask_page, (const char* fn_name), {
  var name = UTF8ToString(fn_name);
  var f = globalThis[name];
  if (typeof f !== 'function') return 0;
  var s;
  try { s = String(f()); } catch (e) { console.warn('Page script ' + name + '() failed: ' + e); return 0; }
  if (s.length > 256) s = s.slice(0, 256);
  var n = lengthBytesUTF8(s) + 1;
  var p = _malloc(n);
  if (p) stringToUTF8(s, p, n);
  return p;
});
#endif

bool page_function_name(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
  return true;
}

}  // namespace

PageBridge& PageBridge::of(World& w) {
  if (auto* b = w.service<PageBridge>()) return *b;
  return w.add_service(std::make_unique<PageBridge>(w));
}

bool PageBridge::in_browser() {
#ifdef __EMSCRIPTEN__
  return true;
#else
  return false;
#endif
}

void PageBridge::eval(std::string_view script) {
  journal_.emplace_back(script);
#ifdef __EMSCRIPTEN__
  run_in_page(std::string(script));
#else
  if (script != "adinplayAds()") {
    world_.log().warning("Page: script '" + std::string(script) + "' is not hosted on this build");
    return;
  }
  // The hosted page's ad: whatever its outcome, the page hands back to the game, as the real page
  // does once its own ad is over.
  World* w = &world_;
  std::string method = callback_method;
  Advertisement::of(world_).show(page_placement, ShowOptions{[w, method](ShowResult) {
    World::Scope scope(*w);
    PageBridge::of(*w).send_message(method);
  }});
#endif
}

void PageBridge::call(std::string_view function, std::string_view argument) {
  journal_.push_back(std::string(function) + "(" + std::string(argument) + ")");
  if (!page_function_name(function)) {
    world_.log().error("Page: refused to call '" + std::string(function) + "': not a function name");
    return;
  }
#ifdef __EMSCRIPTEN__
  run_in_page(script_call(function, argument));
#else
  if (function == "offVideoAds") video_ads_on_ = false;
  else if (function == "onVideoAds") video_ads_on_ = true;
  else world_.log().warning("Page: function '" + std::string(function) + "' is not hosted on this build");
#endif
}

std::string PageBridge::ask(std::string_view function) {
  if (!page_function_name(function)) {
    world_.log().error("Page: refused to ask '" + std::string(function) + "': not a function name");
    return {};
  }
#ifdef __EMSCRIPTEN__
  const std::string name(function);
  char* answer = rb_ask_page(name.c_str());
  if (!answer) return {};
  std::string out(answer);
  std::free(answer);
  return out;
#else
  auto it = hosted_answers_.find(function);
  return it == hosted_answers_.end() ? std::string() : it->second;
#endif
}

void PageBridge::net_dispatch() {
  std::vector<std::string> now;
  now.swap(posted_);
  for (const auto& m : now) send_message(m);
}

int PageBridge::send_message(std::string_view method) {
  std::vector<Ref<Component>> targets;
  for (GameObject* o : world_.objects())
    if (o && o->active_in_hierarchy() && !o->destroy_pending())
      for (auto& c : o->components())
        if (c->is_active_and_enabled() && c->type().method(method)) targets.emplace_back(c.get());
  int n = 0;
  for (auto& r : targets)
    if (Component* c = r.get()) {
      c->call(method);
      ++n;
    }
  if (n == 0) world_.log().warning("Page: nothing in the scene answers '" + std::string(method) + "'");
  return n;
}

}  // namespace rb::ads

#ifdef __EMSCRIPTEN__
// The page's way back in: Module.ccall("ringbound_page_message", null, ["string"], ["videocompleted"]).
// The page may call the one method its ads answer with, nothing else of the game.
extern "C" EMSCRIPTEN_KEEPALIVE int ringbound_page_message(const char* method) {
  rb::World* w = rb::World::current();
  if (!w) return 0;
  auto& bridge = rb::ads::PageBridge::of(*w);
  const std::string m = method ? method : "";
  if (m != bridge.callback_method) {
    w->log().warning("Page: refused the call of '" + m.substr(0, 64) + "' (the page may call only '" + bridge.callback_method + "')");
    return 0;
  }
  bridge.post_message(m);
  return 1;
}
#endif
