// Devices that pick their region in the lobby play against the room service laid out as several
// hosts (a name server, a master and game servers per region, Redis with a password; see
// tests/server/rooms/hosts_cluster.h): a device meets only the devices of its own region.
#include "hosts_cluster.h"
#include "online_fixture.h"

namespace rb {
using online_test::SeatTaker;
RB_COMPONENT(SeatTaker)
}  // namespace rb

namespace rb::online_test {
namespace {

struct OnlineRegions : OnlineGame {
  ringbound::test::HostsCluster cluster;
  void SetUp() override {
    // The devices' pace, as for OnlineGame.
    std::string err = cluster.start(R"(, "rate_per_second": 5000, "rate_burst": 10000, "tick_ms": 0,)"
                                    R"( "rules": {"kick_grace": 0})");
    ASSERT_TRUE(err.empty()) << err;
    name_server = cluster.name.url("/");
  }
  Phone& phone_in(const std::string& nick, const std::string& region) {
    Phone& p = phone(nick);
    p.world->store().set_string("server", region);
    return p;
  }
};

TEST_F(OnlineRegions, DevicesOfARegionMeetOnlyEachOther) {
  Phone& alice = phone_in("alice", "eu");
  Phone& bob = phone_in("bob", "eu");
  Phone& carol = phone_in("carol", "us");
  Phone& dave = phone_in("dave", "us");
  for (Phone* p : {&alice, &carol, &bob, &dave}) to_match(*p);
  ASSERT_TRUE(until([&] { return alice.avatar_of("bob") && bob.avatar_of("alice"); }));
  ASSERT_TRUE(until([&] { return carol.avatar_of("dave") && dave.avatar_of("carol"); }));
  play_for(1);
  EXPECT_EQ(alice.net().room_name(), bob.net().room_name());
  EXPECT_EQ(carol.net().room_name(), dave.net().room_name());
  EXPECT_NE(alice.net().room_name(), carol.net().room_name());
  for (Phone* p : {&alice, &bob}) {
    EXPECT_EQ(p->net().players().size(), 2u) << p->nick;
    EXPECT_FALSE(p->avatar_of("carol") || p->avatar_of("dave")) << p->nick;
  }
  for (Phone* p : {&carol, &dave}) {
    EXPECT_EQ(p->net().players().size(), 2u) << p->nick;
    EXPECT_FALSE(p->avatar_of("alice") || p->avatar_of("bob")) << p->nick;
  }
}

}  // namespace
}  // namespace rb::online_test
