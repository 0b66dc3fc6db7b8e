// Cluster mode: one stateless master and two game servers sharing a real redis-server. Players
// who come through the master are matched into rooms on both game servers, and however they
// arrive, together or one by one, no room ever holds more than its 8 players.
#include "process.h"
#include "rooms_client.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>

#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace ringbound::test {
namespace {

using namespace wire;

class RoomsCluster : public ::testing::Test {
 protected:
  void SetUp() override {
    int port = free_port();
    ASSERT_TRUE(redis_.start({"redis-server", "--port", std::to_string(port), "--bind", "127.0.0.1",
                              "--save", "", "--appendonly", "no", "--protected-mode", "yes"},
                             temp_path("redis.log")));
    ASSERT_TRUE(wait_port(port)) << "redis-server did not come up";
    std::string where = "127.0.0.1:" + std::to_string(port);
    std::string cfg = R"({"ticket_secret": "cluster-test-secret-0123456789", "heartbeat_ttl": 1,
                      "max_promised_seats_per_address": 64, "redis": ")" +
                      where + "\"}";
    ASSERT_TRUE(game1_.start(cfg, {"--role", "game", "--server-id", "g1"})) << read_file(game1_.log);
    ASSERT_TRUE(game2_.start(cfg, {"--role", "game", "--server-id", "g2"}));
    ASSERT_TRUE(master_.start(cfg, {"--role", "master"}));
  }

  void TearDown() override { std::remove(temp_path("redis.log").c_str()); }

  Process redis_;
  RoomsServer game1_, game2_, master_;
};

TEST_F(RoomsCluster, PlayersAreMatchedAcrossGameServersAndNoRoomOverfills) {
  // Two waves: one by one, then all at once.
  std::vector<std::unique_ptr<RoomsClient>> players;
  std::vector<Seat> seats;
  for (int i = 0; i < 12; ++i) {
    players.push_back(std::make_unique<RoomsClient>("1.0", 0, "p" + std::to_string(i)));
    auto s = players.back()->enter_room(master_.url("/"));
    ASSERT_TRUE(s) << "player " << i;
    seats.push_back(*s);
  }
  std::mutex mu;
  std::vector<std::thread> threads;
  for (int i = 12; i < 28; ++i) {
    players.push_back(std::make_unique<RoomsClient>("1.0", 0, "p" + std::to_string(i)));
    threads.emplace_back([&, c = players.back().get()] {
      std::optional<Seat> s;
      for (int attempt = 0; attempt < 3 && !s; ++attempt) s = c->enter_room(master_.url("/"));
      std::lock_guard lock(mu);
      if (s) seats.push_back(*s);
    });
  }
  for (auto& t : threads) t.join();
  ASSERT_EQ(seats.size(), 28u);

  std::map<std::string, int> per_room;
  std::set<std::string> servers;
  for (const auto& s : seats) {
    ++per_room[s.room];
    servers.insert(s.game_url);
    EXPECT_LE(open(s.joined).body_as_Joined()->players()->size(), 8u);
  }
  for (const auto& [room, n] : per_room) EXPECT_LE(n, 8) << room;
  EXPECT_GE(per_room.size(), 4u);
  EXPECT_EQ(servers, (std::set<std::string>{game1_.url("/game"), game2_.url("/game")}));
  // The first room filled up before any other opened.
  EXPECT_EQ(per_room[seats[0].room], 8);
}

TEST_F(RoomsCluster, AGameServerThatStopsBeatingIsNoLongerMatched) {
  std::vector<std::unique_ptr<RoomsClient>> players;
  std::set<std::string> before;
  for (int i = 0; i < 16; ++i) {  // two full rooms: one on each game server
    players.push_back(std::make_unique<RoomsClient>("1.0", 0, "p" + std::to_string(i)));
    auto s = players.back()->enter_room(master_.url("/"));
    ASSERT_TRUE(s);
    before.insert(s->game_url);
  }
  ASSERT_EQ(before.size(), 2u);
  players.clear();  // everyone leaves; both rooms close
  game1_.proc.signal(SIGKILL);
  game1_.proc.wait(5);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // past the heartbeat TTL
  for (int i = 0; i < 10; ++i) {
    players.push_back(std::make_unique<RoomsClient>("1.0", 0, "q" + std::to_string(i)));
    auto s = players.back()->enter_room(master_.url("/"));
    ASSERT_TRUE(s) << "player " << i;
    EXPECT_EQ(s->game_url, game2_.url("/game"));
  }
}

TEST_F(RoomsCluster, GameServerRefusesTicketsSignedWithAnotherSecret) {
  RoomsClient c("1.0", 0, "m");
  ASSERT_TRUE(c.open(game1_.url("/game")));
  auto rn = c.fbb.CreateString("anything");
  auto tk = c.fbb.CreateString("7b7d.1234");
  c.send(CreateJoinRoom(c.fbb, rn, tk, 0));
  const Envelope* e = c.wait(Body::JoinFailed);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->body_as_JoinFailed()->reason()->str(), "TicketInvalid");
  EXPECT_EQ(http_get(master_.port, "/readyz").substr(0, 3), "200");
}

}  // namespace
}  // namespace ringbound::test
