// The game from the outside: a real ringbound-rooms and three `ringbound --headless --script -`
// processes, driven through the automation commands at about the pace of real play, with the
// server's default limits. Every assertion reads what the clients answer (`net`, `find`, `get`).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "process.h"
#include "tests/server/exit_check.h"

#ifndef RINGBOUND_GAME_BIN
#error "RINGBOUND_GAME_BIN must name the game binary"
#endif

namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// One game process: a command line in, one answer line out.
class Client {
 public:
  Client(std::string nick, const std::string& name_server, int seed) : nick_(std::move(nick)) {
    dir_ = ringbound::test::temp_path("blackbox-" + nick_ + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      int err = ::open((dir_ + "/stderr.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (err >= 0) ::dup2(err, 2);
      ::close(in[1]);
      ::close(out[0]);
      const std::string seed_s = std::to_string(seed);
      // Android: Play goes straight to the match; the lobby is the first scene.
      ::execl(RINGBOUND_GAME_BIN, RINGBOUND_GAME_BIN, "--headless", "--script", "-", "--data-dir", dir_.c_str(),
              "--seed", seed_s.c_str(), "--name-server", name_server.c_str(), "--platform", "android", "--internet",
              "on", "--scene", "room_name", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~Client() {
    if (pid_ > 0) {
      cmd({{"cmd", "quit"}});
      ::close(to_);
      // The game quits by itself and cleanly: a sanitizer report inside it fails the test.
      int status = 0, code = -1;
      for (int i = 0; i < 1500; ++i) {
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
          code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
          break;
        }
        std::this_thread::sleep_for(20ms);
      }
      if (code == -1) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
      }
      ringbound::test::expect_clean_exit("the game of " + nick_, code, dir_ + "/stderr.log");
    }
    if (from_ >= 0) ::close(from_);
    if (!::testing::Test::HasFailure()) std::filesystem::remove_all(dir_);
    else std::cerr << nick_ << "'s stderr and saved settings are in " << dir_ << "\n";
  }
  const std::string& nick() const { return nick_; }

  // Sends one command and returns its answer ({"ok":false,...} when the process is gone).
  Json cmd(const Json& c) { return send(c) ? answer() : Json{{"ok", false}, {"error", "write"}}; }
  // The two halves, so that several clients can work on their commands at once.
  bool send(const Json& c) {
    std::string line = c.dump() + "\n";
    return ::write(to_, line.data(), line.size()) == ssize_t(line.size());
  }
  Json answer() {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (size_t nl = buf_.find('\n'); nl != std::string::npos) {
        std::string text = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        Json j = Json::parse(text, nullptr, false);
        return j.is_discarded() ? Json{{"ok", false}, {"error", text}} : j;
      }
      pollfd p{from_, POLLIN, 0};
      if (::poll(&p, 1, 100) > 0) {
        char b[4096];
        ssize_t n = ::read(from_, b, sizeof b);
        if (n <= 0) break;
        buf_.append(b, size_t(n));
      }
    }
    return {{"ok", false}, {"error", "no answer"}};
  }

  Json net() { return cmd({{"cmd", "net"}}); }
  std::string scene() { return cmd({{"cmd", "scene"}}).value("scene", ""); }
  Json find(const std::string& component) {
    Json a = cmd({{"cmd", "find"}, {"component", component}});
    return a.contains("objects") ? a["objects"] : Json::array();
  }
  Json get(const Json& id, const std::string& component, const std::string& field) {
    return cmd({{"cmd", "get"}, {"id", id}, {"component", component}, {"field", field}}).value("value", Json());
  }
  Json set(const Json& id, const std::string& component, const std::string& field, const Json& v) {
    return cmd({{"cmd", "set"}, {"id", id}, {"component", component}, {"field", field}, {"value", v}});
  }
  Json call(const Json& id, const std::string& component, const std::string& method) {
    return cmd({{"cmd", "call"}, {"id", id}, {"component", component}, {"method", method}});
  }
  // The names on the avatars this client shows, sorted.
  std::vector<std::string> avatar_names() {
    std::vector<std::string> out;
    for (const Json& o : find("Player_Control")) out.push_back(get(o["id"], "Player_Control", "player_name").get<std::string>());
    std::sort(out.begin(), out.end());
    return out;
  }
  std::set<std::string> bot_names() {
    std::set<std::string> out;
    for (const Json& o : find("AI_Control")) out.insert(get(o["id"], "AI_Control", "player_name").get<std::string>());
    return out;
  }
  // This client's own avatar (on layer "PlayerMe"; copies are on "Player"), or null.
  Json own_avatar() {
    for (const Json& o : find("Player_Control"))
      if (o["layer"] == "PlayerMe") return o;
    return Json();
  }
  Json avatar_named(const std::string& name) {
    for (const Json& o : find("Player_Control"))
      if (get(o["id"], "Player_Control", "player_name") == name) return o;
    return Json();
  }
  Json bot_named(const std::string& name) {
    for (const Json& o : find("AI_Control"))
      if (get(o["id"], "AI_Control", "player_name") == name) return o;
    return Json();
  }
  void press(const std::string& key) {
    cmd({{"cmd", "key"}, {"key", key}, {"state", "down"}});
    cmd({{"cmd", "step"}, {"frames", 1}});
    cmd({{"cmd", "key"}, {"key", key}, {"state", "up"}});
  }
  // Walks the avatar along an axis for whole frames (12 units a second at 30 frames a second).
  void walk(const std::string& axis, float value, int frames) {
    cmd({{"cmd", "axis"}, {"axis", axis}, {"value", value}});
    cmd({{"cmd", "step"}, {"frames", frames}});
    cmd({{"cmd", "axis"}, {"axis", axis}, {"value", nullptr}});
  }
  bool logged(const std::string& text) {
    Json a = cmd({{"cmd", "log"}, {"since", 0}});
    for (const Json& l : a.value("lines", Json::array()))
      if (l.value("text", "") == text) return true;
    return false;
  }
  int local_id() {
    const Json n = net();
    for (const Json& p : n["players"])
      if (p["local"].get<bool>()) return p["id"];
    return 0;
  }

 private:
  std::string nick_, dir_, buf_;
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
};

bool near(const Json& position, double x, double y, double within = 0.1) {
  return position.is_array() && position.size() == 3 &&
         std::hypot(position[0].get<double>() - x, position[1].get<double>() - y) <= within;
}

struct BlackBox : ::testing::Test {
  ringbound::test::RoomsServer server;
  std::vector<std::unique_ptr<Client>> clients;

  double pace = 1;  // game seconds per real second
  Client& client(const std::string& nick) {
    clients.push_back(std::make_unique<Client>(nick, server.url("/"), 100 + int(clients.size())));
    return *clients.back();
  }
  // Every client plays 0.1 * pace game seconds per tenth of a real second (or slower, when the
  // clients are slower), until `done` holds or `timeout` game seconds have been played.
  bool until(const std::function<bool()>& done, double timeout = 10) {
    for (double played = 0; played < timeout; played += 0.1 * pace) {
      auto next = std::chrono::steady_clock::now() + 100ms;
      for (auto& c : clients) c->send({{"cmd", "run"}, {"seconds", 0.1 * pace}});
      for (auto& c : clients) c->answer();
      if (done()) return true;
      std::this_thread::sleep_until(next);
    }
    return false;
  }
  void play_for(double seconds) {
    until([] { return false; }, seconds);
  }
  // The lobby with the given name, connected; then Play (in test mode: at the origin, with a full
  // purse).
  void enter_match(Client& c, bool test_mode = false) {
    c.cmd({{"cmd", "prefs.set"}, {"key", "name"}, {"value", c.nick()}});
    c.cmd({{"cmd", "load"}, {"scene", "room_name"}});
    ASSERT_TRUE(until([&] { return c.net()["state"] == "JoinedLobby"; }, 10 * pace)) << c.net().dump();
    if (test_mode) c.cmd({{"cmd", "prefs.set"}, {"key", "test"}, {"value", 1}});
    Json lobby = c.find("Connect_Lobby");
    ASSERT_EQ(lobby.size(), 1u);
    ASSERT_TRUE(c.call(lobby[0]["id"], "Connect_Lobby", "Btn_Play")["ok"].get<bool>());
    ASSERT_TRUE(until([&] { return c.scene() == "room_game" && c.find("Player_Control").size() >= 1; }, 10 * pace));
    ASSERT_TRUE(until([&] { return c.net()["in_room"].get<bool>(); }, 10 * pace));
  }
};

TEST_F(BlackBox, ThreeClientsPlayOneMatch) {
  ASSERT_TRUE(server.start());  // the default limits, at the pace of real play
  Client& a = client("alice");
  Client& b = client("bob");
  Client& c = client("carol");
  enter_match(a);
  enter_match(b);
  ASSERT_TRUE(until([&] { return !a.bot_names().empty(); }));
  const std::set<std::string> early = a.bot_names();
  // Carol comes late: the bots already in the arena are there for her too.
  enter_match(c);
  ASSERT_TRUE(until([&] {
    std::set<std::string> seen = c.bot_names();
    return seen == a.bot_names() && std::any_of(early.begin(), early.end(), [&](auto& n) { return seen.count(n) > 0; });
  }));
  const std::vector<std::string> all = {"alice", "bob", "carol"};
  ASSERT_TRUE(until([&] { return a.avatar_names() == all && b.avatar_names() == all && c.avatar_names() == all; }))
      << "every client shows the three avatars";

  // Alice walks off at an angle and stops: once the others' copies have glided to rest they stand
  // where her own avatar stands, to within the 1/64 unit grid positions cross the wire on.
  const Json start = a.own_avatar()["position"];
  a.walk("Horizontal", 1, 17);
  a.walk("Vertical", -1, 7);
  play_for(2);
  const Json own = a.own_avatar()["position"];
  ASSERT_FALSE(near(own, start[0].get<double>(), start[1].get<double>(), 1)) << own.dump();
  for (Client* x : {&b, &c}) {
    const Json seen = x->avatar_named("alice")["position"];
    ASSERT_TRUE(seen.is_array()) << x->nick();
    for (int axis : {0, 1})
      EXPECT_LE(std::abs(seen[axis].get<double>() - own[axis].get<double>()), 1.0 / 64)
          << x->nick() << " sees alice at " << seen.dump() << ", her own device at " << own.dump();
  }
  Json na = a.net();
  EXPECT_EQ(na["players"].size(), 3u);
  EXPECT_EQ(na["room"], b.net()["room"]);
  EXPECT_EQ(na["room"], c.net()["room"]);
  EXPECT_EQ(na["master_client"], b.net()["master_client"]);

  // Bots fill the room from the master client: two or three in a few seconds, the same on every
  // client.
  ASSERT_TRUE(until([&] {
    auto n = a.bot_names();
    return n.size() >= 2 && n == b.bot_names() && n == c.bot_names();
  }, 15));

  // A bot's health crosses from the client that runs it.
  const int master = a.net()["master_client"];
  Client* runner = nullptr;
  for (auto& x : clients)
    if (x->local_id() == master) runner = x.get();
  ASSERT_NE(runner, nullptr);
  Json bot = runner->find("AI_Control")[0];
  const std::string bot_name = runner->get(bot["id"], "AI_Control", "player_name");
  runner->set(bot["id"], "AI_Control", "player_hp", 77.0);  // health crosses as a whole number, as bullets deal it
  ASSERT_TRUE(until([&] {
    for (auto& x : clients)
      for (const Json& o : x->find("AI_Control"))
        if (x->get(o["id"], "AI_Control", "player_name") == bot_name && x->get(o["id"], "AI_Control", "player_hp") != 77.0)
          return false;
    return true;
  }));

  // Carol exits: the online lobby, and the others carry on without her.
  Json room = c.find("ConnectAndJoinRandom");
  ASSERT_EQ(room.size(), 1u);
  c.call(room[0]["id"], "ConnectAndJoinRandom", "Btn_Exit");
  ASSERT_TRUE(until([&] { return c.scene() == "room_name" && c.net()["state"] == "JoinedLobby"; })) << c.net().dump();
  ASSERT_TRUE(until([&] {
    return a.avatar_names() == std::vector<std::string>{"alice", "bob"} && b.net()["players"].size() == 2u;
  }));
  EXPECT_EQ(a.scene(), "room_game");
  for (auto& x : clients) EXPECT_FALSE(x->logged("rooms: refused: too many messages")) << x->nick();
}

// A real fight: the shooter's gun heroes fire along +x from the origin; the ring's second and third
// slots sit 2 units off that line on either side, where the target avatar and a bot are put.
// The grace period before the kick is 20 seconds of play: the clients play twice as fast as real
// time (faster makes a loaded 2-core CI machine drop behind), so they send twice as many
// messages a second, and the server allows for it.
TEST_F(BlackBox, AKillCreditCrossesABotChangesHandsAndAPlayerWithoutAnAvatarIsKicked) {
  // The game plays at twice real time, so its 20 s grace period takes 10 s on the server's clock.
  ASSERT_TRUE(server.start(R"({"rate_per_second": 1000, "rate_burst": 2000, "rules": {"kick_grace": 5}})"));
  pace = 2;
  Client& x = client("xavier");
  Client& y = client("yvonne");
  Client& z = client("zoe");
  for (auto* c : {&x, &y, &z}) enter_match(*c, true);
  const std::vector<std::string> all = {"xavier", "yvonne", "zoe"};
  ASSERT_TRUE(until([&] { return x.avatar_names() == all && y.avatar_names() == all && z.avatar_names() == all; }));
  ASSERT_TRUE(until([&] { return x.bot_names().size() >= 1 && x.bot_names() == y.bot_names() && y.bot_names() == z.bot_names(); }, 15));

  // Roles: the master client runs the bots; of the two others one shoots and one is the target.
  play_for(0.5);
  const int master_id = x.net()["master_client"];
  std::vector<Client*> others;
  Client* master = nullptr;
  for (auto& c : clients) (c->local_id() == master_id ? master : others.emplace_back(c.get())) = c.get();
  ASSERT_NE(master, nullptr);
  ASSERT_EQ(others.size(), 2u);
  Client& shooter = *others[0];
  Client& target = *others[1];
  // The master's avatar has to live through the grace period among the bots.
  master->set(master->own_avatar()["id"], "Player_Control", "player_hp", 1e6);

  // The shooter recruits three gun heroes (slots 0 to 2 of the first ring) and cannot die here.
  Json me = shooter.own_avatar();
  ASSERT_FALSE(me.is_null());
  shooter.set(me["id"], "Player_Control", "player_hp", 1e6);
  auto squires = [&] {
    int n = 0;
    for (const Json& h : shooter.find("Hero_Control"))
      if (h["name"] == "Squire" && near(h["position"], 0, 0, 4.1)) ++n;
    return n;
  };
  for (int i = 0; i < 8 && squires() < 3; ++i) {
    shooter.press("Alpha1");
    play_for(1.2);  // the button's cooldown is a second
  }
  ASSERT_EQ(squires(), 3);
  // The target walks to (12, 2), one hit from death and without regeneration.
  Json victim = target.own_avatar();
  target.walk("Horizontal", 1, 30);
  target.walk("Vertical", 1, 5);
  ASSERT_TRUE(near(target.own_avatar()["position"], 12, 2)) << target.own_avatar().dump();
  target.set(victim["id"], "Player_Control", "player_hpmax", -1000);
  target.set(victim["id"], "Player_Control", "player_hp", 1);
  // A bot stands at (30, -2), too strong to die.
  const std::string bot = *master->bot_names().begin();
  Json b = master->bot_named(bot);
  master->set(b["id"], "AI_Control", "player_hp", 1e6);
  master->set(b["id"], "AI_Control", "move_tranform", Json::array({30, -2, 0}));
  master->set(b["id"], "AI_Control", "player_speed", 1e6);
  master->cmd({{"cmd", "step"}, {"frames", 1}});
  master->set(b["id"], "AI_Control", "player_speed", 0);
  ASSERT_TRUE(near(master->bot_named(bot)["position"], 30, -2));
  ASSERT_TRUE(until([&] { return near(shooter.bot_named(bot)["position"], 30, -2); }));

  const int score = shooter.get(me["id"], "Player_Control", "player_score");
  shooter.cmd({{"cmd", "joystick"}, {"name", "Atk"}, {"x", 1}, {"y", 0}, {"touched", true}});
  ASSERT_TRUE(until([&] { return target.own_avatar().is_null(); }, 10)) << "the target dies on its own device";
  ASSERT_TRUE(until([&] { return shooter.get(me["id"], "Player_Control", "player_score").get<int>() >= score + 10; }))
      << "the kill credit reaches the shooter";
  ASSERT_TRUE(until([&] { return master->avatar_named(target.nick()).is_null(); }));
  play_for(3);  // the bullets of the lower gun have reached the bot, 30 units out
  shooter.cmd({{"cmd", "joystick"}, {"name", "Atk"}, {"touched", false}});
  play_for(1);

  // The bot was hit on the shooter's device: the shooter writes its stream now.
  Json sb = shooter.bot_named(bot);
  ASSERT_FALSE(sb.is_null());
  shooter.set(sb["id"], "AI_Control", "player_hp", 555);
  ASSERT_TRUE(until([&] {
    Json mb = master->bot_named(bot);
    return !mb.is_null() && master->get(mb["id"], "AI_Control", "player_hp") == 555;
  })) << "the master's copy follows the shooter's";

  // The master's check finds the target without an avatar; twenty seconds later it is cut off and
  // its match ends in the online lobby.
  Json mine = master->own_avatar();
  master->call(mine["id"], "Player_Control", "setMaster");
  EXPECT_TRUE(master->logged("SenK" + target.nick()));
  play_for(18);
  EXPECT_EQ(master->net()["players"].size(), 3u);
  ASSERT_TRUE(until([&] { return master->net()["players"].size() == 2u; }, 8));
  EXPECT_TRUE(master->logged("Kick" + target.nick()));
  ASSERT_TRUE(until([&] { return target.scene() == "room_name" && target.net()["state"] == "JoinedLobby"; }));
}

}  // namespace
