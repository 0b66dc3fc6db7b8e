// The game started where there is no display (over ssh, say): it must say so and stop, not play
// on in a window driver that draws nowhere.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

struct Outcome {
  int status = -1;
  std::string output;
};

Outcome run(const std::string& command) {
  Outcome r;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return r;
  std::array<char, 512> buf{};
  while (size_t n = fread(buf.data(), 1, buf.size(), p)) r.output.append(buf.data(), n);
  const int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

TEST(NoDisplay, TheGameSaysSoNamesHeadlessAndExitsWithAnError) {
  const std::filesystem::path data = std::filesystem::temp_directory_path() / "ringbound-no-display-test";
  std::filesystem::create_directories(data);
  // `timeout` ends a game that plays on unseen (status 124), which fails the test as well.
  const Outcome r = run("env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER timeout 20 " RINGBOUND_GAME_BIN
                    " --data-dir " + data.string());
  EXPECT_NE(r.status, 0) << r.output;
  EXPECT_NE(r.status, 124) << "the game ran on without a display";
  EXPECT_NE(r.output.find("no display"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("--headless"), std::string::npos) << r.output;
  std::filesystem::remove_all(data);
}

}  // namespace
