// Cluster mode: one stateless master and two game servers sharing a real redis-server. Players
// who come through the master are matched into rooms on both game servers, and however they
// arrive, together or one by one, no room ever holds more than its 8 players. Join random finds
// the one free seat among many full rooms, and every seat freed again; the lobby's figures follow
// the rooms. Rooms play on while Redis stalls, and a dead (or restarted) game server's rooms are
// swept from Redis.
#include "process.h"
#include "rooms_client.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>

#include <functional>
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
    redis_port_ = port;
    ASSERT_TRUE(redis_.start({"redis-server", "--port", std::to_string(port), "--bind", "127.0.0.1",
                              "--save", "", "--appendonly", "no", "--protected-mode", "yes"},
                             temp_path("redis.log")));
    ASSERT_TRUE(wait_port(port)) << "redis-server did not come up";
    std::string where = "127.0.0.1:" + std::to_string(port);
    cfg_ = R"({"ticket_secret": "cluster-test-secret-0123456789", "heartbeat_ttl": 1, "redis": ")" + where + "\"";
    std::string cfg = cfg_ + R"(, "max_promised_seats_per_address": 64})";
    ASSERT_TRUE(game1_.start(cfg, {"--role", "game", "--server-id", "g1"})) << read_file(game1_.log);
    ASSERT_TRUE(game2_.start(cfg, {"--role", "game", "--server-id", "g2"}));
    ASSERT_TRUE(master_.start(cfg, {"--role", "master"}));
  }

  void TearDown() override {
    redis_.signal(SIGCONT);  // a test that paused it may have stopped halfway
    for (const RoomsServer* s : {&game1_, &game2_, &master_})  // Redis refused none of our scripts
      EXPECT_EQ(read_file(s->log).find("redis_script_error"), std::string::npos) << read_file(s->log);
    std::remove(temp_path("redis.log").c_str());
  }

  // One redis-cli command; its output, trimmed.
  std::string redis(const std::string& args) {
    std::string cmd = "redis-cli -p " + std::to_string(redis_port_) + " " + args + " 2>&1";
    std::string out;
    if (FILE* f = ::popen(cmd.c_str(), "r")) {
      char buf[512];
      while (std::fgets(buf, sizeof buf, f)) out += buf;
      ::pclose(f);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
  }

  // One join random on `master`: the room promised, "" when none was, "?" without an answer.
  static std::string join_random(RoomsServer& master) {
    RoomsClient c("1.0", 0, "r");
    if (!c.open(master.url("/master"))) return "?";
    c.send(CreateJoinRandom(c.fbb));
    const Envelope* e = c.wait({Body::RoomAssigned, Body::JoinRandomFailed});
    if (!e) return "?";
    return e->body_type() == Body::RoomAssigned ? e->body_as_RoomAssigned()->room()->str() : "";
  }

  // Opens a room through the master and takes its first seat.
  std::optional<Seat> create(RoomsClient& c, int max_players, bool visible = true, bool open_room = true) {
    if (!c.open(master_.url("/master"))) return std::nullopt;
    auto opts = CreateRoomOptions(c.fbb, static_cast<std::uint8_t>(max_players), visible, open_room, 0, 0, true);
    c.send(CreateCreateRoom(c.fbb, 0, opts));
    const Envelope* a = c.wait({Body::RoomAssigned, Body::CreateRoomFailed});
    if (!a || a->body_type() != Body::RoomAssigned) return std::nullopt;
    Seat seat;
    seat.room = a->body_as_RoomAssigned()->room()->str();
    seat.game_url = a->body_as_RoomAssigned()->game_url()->str();
    seat.ticket = a->body_as_RoomAssigned()->ticket()->str();
    seat.created = true;
    c.close();
    if (!c.open(seat.game_url)) return std::nullopt;
    auto rn = c.fbb.CreateString(seat.room);
    auto tk = c.fbb.CreateString(seat.ticket);
    auto nk = c.fbb.CreateString(c.nick);
    c.send(CreateJoinRoom(c.fbb, rn, tk, nk));
    if (!c.wait(Body::Joined)) return std::nullopt;
    return seat;
  }

  // What the master's lobby says: rooms, players.
  std::pair<int, int> lobby() {
    RoomsClient c("1.0", 0, "l");
    if (!c.open(master_.url("/master"))) return {-1, -1};
    c.send(CreateJoinLobby(c.fbb));
    const Envelope* e = c.wait(Body::LobbyJoined);
    if (!e) return {-1, -1};
    return {e->body_as_LobbyJoined()->rooms(), e->body_as_LobbyJoined()->players()};
  }

  static bool eventually(const std::function<bool()>& ok, double seconds = 15) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!ok()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
  }

  std::string cfg_;  // the shared settings, without the closing brace
  int redis_port_ = 0;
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

TEST_F(RoomsCluster, ADrainingGameServerIsSkippedWhileItsMatchPlaysOnAndItExitsWhenTheRoomEmpties) {
  RoomsClient a("1.0", 0, "a"), b("1.0", 0, "b");
  auto sa = a.enter_room(master_.url("/"));
  auto sb = b.enter_room(master_.url("/"));
  ASSERT_TRUE(sa && sb);
  ASSERT_EQ(sa->room, sb->room);
  ASSERT_TRUE(a.wait(Body::PlayerJoined));
  const bool on_first = sa->game_url == game1_.url("/game");
  RoomsServer& host = on_first ? game1_ : game2_;
  RoomsServer& other = on_first ? game2_ : game1_;
  const std::string host_id = on_first ? "g1" : "g2";
  host.proc.signal(SIGTERM);
  EXPECT_TRUE(eventually([&] { return http_get(host.port, "/readyz").substr(0, 3) == "503"; }, 5));
  EXPECT_EQ(http_get(host.port, "/livez").substr(0, 3), "200");
  ASSERT_TRUE(eventually([&] { return redis("HGET rb:server:" + host_id + " draining") == "1"; }, 5));
  // Newcomers, joining at random or opening rooms, all go to the other server; the room with
  // its six free seats on the draining one is not offered.
  std::vector<std::unique_ptr<RoomsClient>> newcomers;
  for (int i = 0; i < 4; ++i) {
    newcomers.push_back(std::make_unique<RoomsClient>("1.0", 0, "n" + std::to_string(i)));
    auto s = newcomers.back()->enter_room(master_.url("/"));
    ASSERT_TRUE(s) << i;
    EXPECT_EQ(s->game_url, other.url("/game"));
    EXPECT_NE(s->room, sa->room);
  }
  // The match on the draining server plays on.
  auto nick = a.fbb.CreateString("a-again");
  a.send(CreateSetProperties(a.fbb, nick));
  const Envelope* changed = b.wait(Body::PropertiesChanged);
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->body_as_PropertiesChanged()->nick()->str(), "a-again");
  EXPECT_EQ(b.count_after(Body::Disconnected, 0.2), 0u);
  // Its end lets the process go.
  a.send(CreateLeave(a.fbb));
  b.send(CreateLeave(b.fbb));
  EXPECT_EQ(host.proc.wait(10), 0);
  EXPECT_NE(read_file(host.log).find("event=drained reason=rooms_empty"), std::string::npos);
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

TEST_F(RoomsCluster, AnAddressGetsItsSeatBackOnceATicketIsUsedOnAnyGameServer) {
  RoomsServer strict;
  ASSERT_TRUE(strict.start(cfg_ + R"(, "max_promised_seats_per_address": 2})", {"--role", "master"}));
  // Players who take their seats never reach the count, on whichever game server.
  std::vector<std::unique_ptr<RoomsClient>> players;
  std::set<std::string> rooms;
  for (int i = 0; i < 5; ++i) {
    players.push_back(std::make_unique<RoomsClient>("1.0", 0, "p" + std::to_string(i)));
    auto s = players.back()->enter_room(strict.url("/"));
    ASSERT_TRUE(s) << i;
    rooms.insert(s->room);
  }
  // The game servers say so to Redis on their own time: on a loaded machine, after the Joined.
  for (const auto& room : rooms) ASSERT_TRUE(eventually([&] { return redis("ZCARD rb:seats:" + room) == "0"; }));
  // Two promises kept unused fill it.
  std::vector<std::unique_ptr<RoomsClient>> holders;
  for (int i = 0; i < 3; ++i) {
    holders.push_back(std::make_unique<RoomsClient>("1.0", 0, "h" + std::to_string(i)));
    ASSERT_TRUE(holders.back()->open(strict.url("/master")));
    holders.back()->send(CreateJoinRandom(holders.back()->fbb));
    const Envelope* e = holders.back()->wait({Body::RoomAssigned, Body::JoinRandomFailed});
    ASSERT_TRUE(e);
    EXPECT_EQ(e->body_type(), i < 2 ? Body::RoomAssigned : Body::JoinRandomFailed) << i;
  }
}

TEST_F(RoomsCluster, RoomsPlayOnWhileRedisIsPausedAndMatchingComesBackAfter) {
  RoomsClient a("1.0", 0, "a"), b("1.0", 0, "b");
  auto sa = a.enter_room(master_.url("/"));
  auto sb = b.enter_room(master_.url("/"));
  ASSERT_TRUE(sa && sb);
  ASSERT_EQ(sa->room, sb->room);
  auto p = a.fbb.CreateString("Player");
  a.send(CreateInstantiate(a.fbb, p, 0, 0, 0, 0, false, sa->actor * 1000 + 1));
  const Envelope* made = b.wait(Body::Instantiated);
  ASSERT_TRUE(made);
  int view = made->body_as_Instantiated()->object()->view_id();
  RoomsServer& host = sa->game_url == game1_.url("/game") ? game1_ : game2_;

  redis_.signal(SIGSTOP);
  // The master and the game servers notice, and say so, but keep answering.
  EXPECT_TRUE(eventually([&] { return http_get(master_.port, "/readyz").substr(0, 3) == "503"; }));
  EXPECT_TRUE(eventually([&] { return http_get(host.port, "/readyz").substr(0, 3) == "503"; }));
  for (int i = 0; i < 5; ++i) {
    Vec3 pos(static_cast<float>(i), 0, 0);
    a.send(CreateObjectState(a.fbb, view, &pos, 0, 0, 0));
    const Envelope* e = b.wait(Body::ObjectState);
    ASSERT_TRUE(e) << "the room stalled with Redis, state " << i;
    EXPECT_EQ(e->body_as_ObjectState()->position()->x(), static_cast<float>(i));
  }
  EXPECT_EQ(http_get(master_.port, "/livez").substr(0, 3), "200");
  EXPECT_EQ(http_get(host.port, "/livez").substr(0, 3), "200");
  b.send(CreateLeave(b.fbb));  // the room's count changes while Redis is away
  EXPECT_TRUE(b.wait(Body::Left));
  // A player asking the master now is answered at once: no room to be had.
  RoomsClient c("1.0", 0, "c");
  ASSERT_TRUE(c.open(master_.url("/master")));
  c.send(CreateJoinRandom(c.fbb));
  const Envelope* f = c.wait({Body::JoinRandomFailed, Body::RoomAssigned}, 5);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->body_type(), Body::JoinRandomFailed);
  c.close();

  redis_.signal(SIGCONT);
  EXPECT_TRUE(eventually([&] { return http_get(master_.port, "/readyz").substr(0, 3) == "200"; }));
  EXPECT_TRUE(eventually([&] { return http_get(host.port, "/readyz").substr(0, 3) == "200"; }));
  // What the room went through meanwhile reached Redis: one player, one seat taken.
  EXPECT_TRUE(eventually([&] { return redis("HGET rb:room:" + sa->room + " players") == "1"; }));
  auto sc = c.enter_room(master_.url("/"));
  ASSERT_TRUE(sc);
  EXPECT_EQ(sc->room, sa->room);
}

TEST_F(RoomsCluster, ADeadGameServersRoomsAreSweptFromRedis) {
  std::vector<std::unique_ptr<RoomsClient>> players;
  std::map<std::string, std::string> room_of;  // game url -> room
  for (int i = 0; i < 16; ++i) {  // two full rooms: one on each game server
    players.push_back(std::make_unique<RoomsClient>("1.0", 0, "p" + std::to_string(i)));
    auto s = players.back()->enter_room(master_.url("/"));
    ASSERT_TRUE(s);
    room_of[s->game_url] = s->room;
  }
  ASSERT_EQ(room_of.size(), 2u);
  std::string dead = room_of[game1_.url("/game")], alive = room_of[game2_.url("/game")];
  ASSERT_EQ(redis("HGET rb:room:" + dead + " server"), "g1");
  // A hidden room is neither matched nor counted in the lobby's figures.
  RoomsClient hidden_player("1.0", 0, "h");
  auto hidden = create(hidden_player, 4, false);
  ASSERT_TRUE(hidden);
  EXPECT_TRUE(eventually([&] { return lobby() == std::make_pair(2, 16); })) << lobby().first << " " << lobby().second;

  game1_.proc.signal(SIGKILL);  // no goodbye: its keys stay behind
  game1_.proc.wait(5);
  EXPECT_TRUE(eventually([&] { return redis("EXISTS rb:room:" + dead) == "0"; }));
  EXPECT_EQ(redis("EXISTS rb:server-rooms:g1 rb:server:g1 rb:seats:" + dead), "0");
  EXPECT_EQ(redis("SISMEMBER rb:servers g1"), "0");
  EXPECT_EQ(redis("ZSCORE rb:expiring " + dead), "");
  // The lobby's figures lose the dead server's room at once, and only that.
  EXPECT_EQ(lobby(), std::make_pair(1, 8));
  // The live server's rooms are left alone.
  EXPECT_EQ(redis("HGET rb:room:" + alive + " server"), "g2");
  EXPECT_EQ(redis("SISMEMBER rb:servers g2"), "1");
  // And follow them as players leave (a clean close: a dropped socket would keep its seat for a rejoin).
  for (auto& p : players) p->close();
  players.clear();
  EXPECT_TRUE(eventually([&] { return lobby() == std::make_pair(0, 0); })) << lobby().first << " " << lobby().second;
}

TEST_F(RoomsCluster, JoinRandomFindsTheOneFreeSeatAmongFullRoomsAndEveryFreedSeatAgain) {
  RoomsServer quick;  // its promises run out within seconds
  ASSERT_TRUE(quick.start(cfg_ + R"(, "ticket_lifetime": 3, "max_promised_seats_per_address": 64})", {"--role", "master"}));
  std::vector<std::unique_ptr<RoomsClient>> players;
  auto add = [&](int max_players, bool visible, bool open_room) {
    players.push_back(std::make_unique<RoomsClient>("1.0", 0, "p" + std::to_string(players.size())));
    return create(*players.back(), max_players, visible, open_room);
  };
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(add(1, true, true)) << "full room " << i;
  ASSERT_TRUE(add(4, false, true));  // hidden
  ASSERT_TRUE(add(4, true, false));  // closed
  auto free_room = add(2, true, true);
  ASSERT_TRUE(free_room);

  RoomsClient j("1.0", 0, "j");
  auto sj = j.enter_room(master_.url("/"));
  ASSERT_TRUE(sj);
  EXPECT_EQ(sj->room, free_room->room);
  EXPECT_FALSE(sj->created);
  EXPECT_EQ(join_random(master_), "");  // every room full, hidden or closed

  // A player leaving frees a seat.
  j.send(CreateLeave(j.fbb));
  ASSERT_TRUE(j.wait(Body::Left));
  EXPECT_TRUE(eventually([&] { return join_random(quick) == free_room->room; }));
  EXPECT_EQ(join_random(quick), "");  // promised, though not taken yet
  // That promise runs out: the seat is free again.
  EXPECT_TRUE(eventually([&] { return join_random(quick) == free_room->room; }));

  // A holder who asks for another room gives its seat back.
  ASSERT_TRUE(eventually([&] { return join_random(quick) == ""; }));
  RoomsClient h("1.0", 0, "h");
  ASSERT_TRUE(h.open(quick.url("/master")));
  EXPECT_TRUE(eventually([&] {
    h.send(CreateJoinRandom(h.fbb));
    const Envelope* e = h.wait({Body::RoomAssigned, Body::JoinRandomFailed});
    return e && e->body_type() == Body::RoomAssigned && e->body_as_RoomAssigned()->room()->str() == free_room->room;
  }));
  auto opts = CreateRoomOptions(h.fbb, 8, false, true, 0, 0, true);
  h.send(CreateCreateRoom(h.fbb, 0, opts));
  const Envelope* made = h.wait({Body::RoomAssigned, Body::CreateRoomFailed});
  ASSERT_TRUE(made);
  EXPECT_EQ(made->body_type(), Body::RoomAssigned);  // a hidden room opens too
  EXPECT_EQ(join_random(master_), free_room->room);
}

TEST_F(RoomsCluster, AGameServerRestartedUnderItsIdDropsTheRoomsOfItsLastRun) {
  RoomsClient a("1.0", 0, "a");
  auto sa = a.enter_room(master_.url("/"));
  ASSERT_TRUE(sa);
  bool on_g1 = sa->game_url == game1_.url("/game");
  RoomsServer& host = on_g1 ? game1_ : game2_;
  ASSERT_TRUE(eventually([&] { return lobby() == std::make_pair(1, 1); }));
  host.proc.signal(SIGKILL);
  host.proc.wait(5);
  // Back at once, well within its heartbeat's TTL: nobody will sweep it, so it must say itself
  // that the room it had is gone.
  RoomsServer again;
  ASSERT_TRUE(again.start(cfg_ + "}", {"--role", "game", "--server-id", on_g1 ? "g1" : "g2"}));
  EXPECT_TRUE(eventually([&] { return redis("EXISTS rb:room:" + sa->room) == "0"; }));
  EXPECT_EQ(lobby(), std::make_pair(0, 0));
  RoomsClient b("1.0", 0, "b");
  auto sb = b.enter_room(master_.url("/"));
  ASSERT_TRUE(sb);
  EXPECT_TRUE(sb->created);  // not sent to the room that is no more
}

}  // namespace
}  // namespace ringbound::test
