// The bridge to the web page that hosts the game.
//
// In the browser the page is real: it defines "adinplayAds()", "offVideoAds" and "onVideoAds",
// shows its own ad and calls the game back by method name (`videocompleted`). On every other
// build the app hosts those page functions itself, so the Play path of a non-Android build works
// the same everywhere: "adinplayAds()" shows a page-style ad through the advertising service and,
// when it is over (watched, or failed for want of an ad), calls `videocompleted` back.
//
// A call back by name reaches every active component whose class declares a method of that name,
// as a page message addressed to the game would.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/world.h"

namespace rb::ads {

class PageBridge : public Service {
 public:
  explicit PageBridge(World& w) : world_(w) {}
  static PageBridge& of(World& w);  // created on first use
  static PageBridge& get() { return of(world()); }

  // Evaluates a script in the page. Hosted: only "adinplayAds()" is known.
  void eval(std::string_view script);
  // Calls a page function with one string argument.
  void call(std::string_view function, std::string_view argument);
  // Asks a page function that takes no argument for a short text (up to 256 bytes), what the page
  // can offer for one. A function the page lacks answers ""; one that throws answers "" with a
  // warning on the page's console. Hosted: the answer set by host_answer, "" for the rest.
  std::string ask(std::string_view function);
  void host_answer(std::string function, std::string answer) { hosted_answers_[std::move(function)] = std::move(answer); }
  // The page calls a method of the game by name; returns how many components ran it.
  int send_message(std::string_view method);
  // A page message that arrived between frames (the browser's event loop), delivered at the start
  // of the next frame like every other outside event.
  void post_message(std::string_view method) { posted_.emplace_back(method); }
  void net_dispatch() override;

  // Hosted page state: whether the page's own video ads are switched on (the page's default).
  bool video_ads_on() const { return video_ads_on_; }
  // Every script and call the game made, as the page saw it ("adinplayAds()", "offVideoAds(offVideo)").
  const std::vector<std::string>& journal() const { return journal_; }
  // True when a real browser page is on the other side.
  static bool in_browser();

  // Placement the hosted page uses for its own ad.
  std::string page_placement = "video";
  std::string callback_method = "videocompleted";

 private:
  World& world_;
  bool video_ads_on_ = true;
  std::vector<std::string> journal_;
  std::vector<std::string> posted_;
  std::map<std::string, std::string, std::less<>> hosted_answers_;
};

}  // namespace rb::ads
