// A cluster laid out as several hosts, each process on a loopback address of its own: Redis (with
// a password and an ACL user held to one key prefix) and the name server on 127.0.0.2, the "eu"
// master on 127.0.0.3 and the "us" master on 127.0.0.4, two "eu" game servers on 127.0.0.5 and
// 127.0.0.6 and one "us" game server on 127.0.0.7. Players pick a region at the name server and
// meet only players of that region; one region losing a game server leaves the other playing;
// a game server started later takes the next rooms. Beside it, Redis's password: read from a
// file, said again on every reconnection, and a wrong one stops the start with Redis's words.
#include "hosts_cluster.h"
#include "rooms_client.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <thread>

namespace ringbound::test {
namespace {

using namespace wire;

bool eventually(const std::function<bool()>& ok, double seconds = 10) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!ok()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

constexpr const char* kPrefix = kHostsPrefix;
constexpr const char* kUserPassword = kHostsUserPassword;

class RoomsHosts : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string err = c_.start();
    ASSERT_TRUE(err.empty()) << err;
  }

  void TearDown() override {
    for (const RoomsServer* s : {&master_eu_, &master_us_, &game_eu1_, &game_eu2_, &game_us1_, &game_us2_})
      if (s->port) {  // Redis refused none of our scripts nor any key (the ACL user sees its prefix only)
        EXPECT_EQ(read_file(s->log).find("redis_script_error"), std::string::npos) << read_file(s->log);
      }
    // Nothing of ours outside the prefix.
    std::string keys = c_.redis.cli("--scan");
    for (std::size_t at = 0; at < keys.size();) {
      std::size_t end = keys.find('\n', at);
      std::string key = keys.substr(at, end == std::string::npos ? std::string::npos : end - at);
      EXPECT_EQ(key.rfind(kPrefix, 0), 0u) << key;
      at = end == std::string::npos ? keys.size() : end + 1;
    }
  }

  // Players of `region` who walk in through the name server, one by one.
  std::vector<Seat> enter(std::vector<std::unique_ptr<RoomsClient>>& players, int region, int n,
                          const std::string& nick) {
    std::vector<Seat> seats;
    for (int i = 0; i < n; ++i) {
      players.push_back(std::make_unique<RoomsClient>("1.0", region, nick + std::to_string(i)));
      auto s = players.back()->enter_room(name_.url("/"));
      EXPECT_TRUE(s) << nick << i;
      if (s) seats.push_back(*s);
    }
    return seats;
  }

  static std::set<std::string> nicks(const Seat& s) {
    std::set<std::string> out;
    for (const auto* p : *open(s.joined).body_as_Joined()->players()) out.insert(p->nick()->str());
    return out;
  }

  HostsCluster c_;
  RoomsServer &name_ = c_.name, &master_eu_ = c_.master_eu, &master_us_ = c_.master_us, &game_eu1_ = c_.game_eu1,
              &game_eu2_ = c_.game_eu2, &game_us1_ = c_.game_us1;
  RoomsServer game_us2_;
};

TEST_F(RoomsHosts, PlayersOfARegionMeetOnlyEachOther) {
  // The name server hands out each region's own master.
  RoomsClient ask("1.0", 0, "ask");
  ASSERT_TRUE(ask.open(name_.url("/")));
  ask.send(CreateGetRegions(ask.fbb));
  const Envelope* r = ask.wait(Body::Regions);
  ASSERT_TRUE(r);
  std::map<int, std::string> masters;
  for (const auto* reg : *r->body_as_Regions()->regions()) masters[reg->code()] = reg->master_url()->str();
  EXPECT_EQ(masters, (std::map<int, std::string>{{0, master_eu_.url("/master")}, {1, master_us_.url("/master")}}));

  std::vector<std::unique_ptr<RoomsClient>> players;
  auto eu = enter(players, 0, 4, "eu");
  auto us = enter(players, 1, 4, "us");
  ASSERT_EQ(eu.size(), 4u);
  ASSERT_EQ(us.size(), 4u);
  for (const auto& s : eu) {
    EXPECT_EQ(s.room, eu[0].room);
    EXPECT_TRUE(s.game_url == game_eu1_.url("/game") || s.game_url == game_eu2_.url("/game")) << s.game_url;
  }
  for (const auto& s : us) {
    EXPECT_EQ(s.room, us[0].room);
    EXPECT_EQ(s.game_url, game_us1_.url("/game"));
  }
  EXPECT_EQ(nicks(eu[3]), (std::set<std::string>{"eu0", "eu1", "eu2", "eu3"}));
  EXPECT_EQ(nicks(us[3]), (std::set<std::string>{"us0", "us1", "us2", "us3"}));

  // Each master's lobby counts its own region.
  for (auto [master, region] : {std::pair{&master_eu_, 0}, std::pair{&master_us_, 1}}) {
    RoomsClient c("1.0", region, "lobby");
    ASSERT_TRUE(c.open(master->url("/master")));
    c.send(CreateJoinLobby(c.fbb));
    const Envelope* e = c.wait(Body::LobbyJoined);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->body_as_LobbyJoined()->rooms(), 1);
    EXPECT_EQ(e->body_as_LobbyJoined()->players(), 4);
  }

  // A player of "us" who knocks on the "eu" master, or on an "eu" game server, is sent away
  // with the reason.
  for (const RoomsServer* wrong : {&master_eu_, &game_eu1_}) {
    RoomsClient c("1.0", 1, "lost");
    ASSERT_TRUE(c.say_hello(wrong->url(wrong == &master_eu_ ? "/master" : "/game")));
    const Envelope* e = c.wait(Body::Error);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->body_as_Error()->code(), ErrorCode::NotAllowed);
    EXPECT_NE(e->body_as_Error()->message()->str().find("region 1 is not served here"), std::string::npos);
    EXPECT_TRUE(c.wait_closed());
  }
  // The name server runs no master and no game server.
  for (const char* path : {"/master", "/game"}) {
    RoomsClient c("1.0", 0, "lost");
    EXPECT_FALSE(c.say_hello(name_.url(path), 1)) << path;
  }
}

TEST_F(RoomsHosts, AGameServerLostInOneRegionLeavesTheOtherPlayingAndANewOneTakesTheNextRooms) {
  std::vector<std::unique_ptr<RoomsClient>> players;
  auto eu = enter(players, 0, 16, "eu");  // two full rooms, one on each eu game server
  auto us = enter(players, 1, 8, "us");   // one full room
  ASSERT_EQ(eu.size(), 16u);
  ASSERT_EQ(us.size(), 8u);
  std::set<std::string> eu_servers;
  for (const auto& s : eu) eu_servers.insert(s.game_url);
  ASSERT_EQ(eu_servers, (std::set<std::string>{game_eu1_.url("/game"), game_eu2_.url("/game")}));

  game_eu2_.proc.signal(SIGKILL);
  game_eu2_.proc.wait(5);
  game_eu2_.port = 0;  // nothing left to stop
  // The us room plays on: its players are all still there, and a property one sets reaches the others.
  RoomsClient& us0 = *players[16];
  for (int i = 16; i < 24; ++i) players[static_cast<std::size_t>(i)]->drain(0.2);
  auto key = us0.fbb.CreateString("score");
  auto value = make_int(us0.fbb, 3);
  std::vector<flatbuffers::Offset<Property>> prop = {CreateProperty(us0.fbb, key, value)};
  auto props = us0.fbb.CreateVector(prop);
  us0.send(CreateSetProperties(us0.fbb, 0, props));
  for (int i = 16; i < 24; ++i) {
    EXPECT_TRUE(players[static_cast<std::size_t>(i)]->wait(Body::PropertiesChanged)) << "us player " << i - 16;
    EXPECT_FALSE(players[static_cast<std::size_t>(i)]->closed);
  }
  // Past the heartbeat's TTL, new eu rooms go to the eu game server left.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  auto eu_late = enter(players, 0, 9, "late");
  ASSERT_EQ(eu_late.size(), 9u);
  for (const auto& s : eu_late) EXPECT_EQ(s.game_url, game_eu1_.url("/game"));

  // A second us game server joins (another host) and takes the next us room: it has no players yet.
  ASSERT_TRUE(c_.start_game(game_us2_, "127.0.0.8", 1, "us", "us-2"));
  auto us_late = enter(players, 1, 1, "new");
  ASSERT_EQ(us_late.size(), 1u);
  EXPECT_EQ(us_late[0].game_url, game_us2_.url("/game"));
  EXPECT_TRUE(us_late[0].created);
}

// Redis's password, from the settings' file or the URL; a wrong or missing one stops the start
// with what Redis said, and a password on the command line is refused before anything starts.
TEST(RoomsRedisPassword, AWrongPasswordStopsTheStartAndTheRightOneIsSaidAgainAfterARestart) {
  ProtectedRedis redis;
  ASSERT_TRUE(redis.start());
  std::string wrong = secret_file("hosts-wrong-password", "not-the-password");
  std::string right = secret_file("hosts-right-password", kUserPassword);
  const std::string common = R"({"ticket_secret": "hosts-test-secret-0123456789", "redis_key_prefix": ")" +
                             std::string(kPrefix) + R"(", )";
  struct Row {
    std::string settings;
    std::vector<std::string> flags;
    int exit;
    std::string says;
  };
  const std::vector<Row> rows = {
      {R"("redis": "redis://rooms@)" + redis.address() + R"(", "redis_password_file": ")" + wrong + "\"}", {}, 1,
       "refused the user and password: WRONGPASS"},
      {R"("redis": ")" + redis.address() + "\"}", {}, 1, "refused PING: NOAUTH"},
      {R"("redis": "redis://:x@)" + redis.address() + R"(", "redis_password_file": ")" + right + "\"}", {}, 2,
       "the Redis password is given twice"},
      {R"("redis_password_file": ")" + right + "\"}", {"--redis", "redis://rooms:secret@" + redis.address()}, 2,
       "--redis must not carry the password"},
      {R"("redis": "rediss://)" + redis.address() + "\"}", {}, 2, "no TLS"},
      {R"("redis": "redis://rooms@)" + redis.address() + R"(/x"})", {}, 2, "bad database number"},
      {R"("redis": ")" + redis.address() + R"(", "redis_key_prefix": "a b"})", {}, 2, "redis_key_prefix must be"},
  };
  for (const Row& r : rows) {
    std::string cfg = temp_path("hosts-bad.json");
    std::ofstream(cfg) << common << r.settings;
    std::string log = temp_path("hosts-bad.log");
    std::vector<std::string> argv = {RINGBOUND_ROOMS_BIN, "--port", "0", "--role", "master", "--config", cfg};
    argv.insert(argv.end(), r.flags.begin(), r.flags.end());
    Process p;
    ASSERT_TRUE(p.start(argv, log));
    EXPECT_EQ(p.wait(5), r.exit) << r.settings;
    std::string said = read_file(log);
    EXPECT_NE(said.find(r.says), std::string::npos) << r.settings << " said: " << said;
    EXPECT_EQ(said.find("not-the-password"), std::string::npos) << "the log shows the password";
    std::remove(cfg.c_str());
    std::remove(log.c_str());
  }

  // The right password, in the URL this time; Redis restarts and the master authenticates again.
  RoomsServer master;
  ASSERT_TRUE(master.start(common + R"("heartbeat_period": 0.2, "redis": "redis://rooms:)" + kUserPassword + "@" +
                               redis.address() + "\"}",
                           {"--role", "master"}))
      << read_file(master.log);
  EXPECT_EQ(http_get(master.port, "/readyz").substr(0, 3), "200");
  EXPECT_NE(read_file(master.log).find("redis=\"redis://rooms:***@"), std::string::npos) << read_file(master.log);
  int port = redis.port;
  redis.proc.signal(SIGKILL);
  redis.proc.wait(5);
  EXPECT_TRUE(eventually([&] { return http_get(master.port, "/readyz").substr(0, 3) == "503"; }));
  ProtectedRedis again;
  ASSERT_TRUE(again.start(port));
  EXPECT_TRUE(eventually([&] { return http_get(master.port, "/readyz").substr(0, 3) == "200"; }))
      << read_file(master.log);
  RoomsClient c("1.0", 0, "after");
  ASSERT_TRUE(c.open(master.url("/master")));
  c.send(CreateJoinLobby(c.fbb));
  EXPECT_TRUE(c.wait(Body::LobbyJoined));
  EXPECT_EQ(read_file(master.log).find(kUserPassword), std::string::npos) << "the log shows the password";
  std::remove(wrong.c_str());
  std::remove(right.c_str());
}

}  // namespace
}  // namespace ringbound::test
