// The native transport: events come out of poll() on the caller's thread, in order, and every
// way a connection can end is reported once with its cause.
#include "platform/net/transport/transport.h"
#include "process.h"  // tests/server/rooms: runs ringbound-rooms for us
#include "protocol/codec.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace ringbound::net {
namespace {

using Kind = TransportEvent::Kind;

// Polls like a frame loop until `stop` says so or two seconds pass.
template <class Stop>
std::vector<TransportEvent> run_frames(Transport& t, Stop stop) {
  std::vector<TransportEvent> seen;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  auto main_thread = std::this_thread::get_id();
  // The stop condition is tested before each poll. On time-out the events gathered so far are
  // returned, so callers must check the result themselves.
  while (!stop(seen) && std::chrono::steady_clock::now() < deadline) {
    t.poll([&](TransportEvent& e) {
      EXPECT_EQ(std::this_thread::get_id(), main_thread);
      // The event is moved out of the transport's callback argument, so its data stays valid after
      // poll returns.
      seen.push_back(std::move(e));
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return seen;
}

// Closed must be the last event, as nothing may follow it.
bool has_closed(const std::vector<TransportEvent>& s) {
  return !s.empty() && s.back().kind == Kind::Closed;
}

TEST(NativeTransport, FailuresToConnectAreReportedWithTheirCause) {
  struct Row {
    std::string url;
    const char* cause;
  };
  // One row for each stage that can fail: a wrong scheme, a missing host, a port without a
  // listener, and a name under the reserved .invalid domain, which does not resolve.
  for (const Row& r : {Row{"http://127.0.0.1:1/", "expected ws://"}, Row{"ws://", "expected ws://"},
                       Row{"ws://127.0.0.1:" + std::to_string(test::free_port()) + "/", "connect"},
                       Row{"ws://no-such-host.invalid:80/", "resolve"}}) {
    auto t = make_native_transport();
    t->connect(r.url);
    auto seen = run_frames(*t, has_closed);
    // Exactly one event: a failed connection yields Closed without an Opened before it.
    ASSERT_EQ(seen.size(), 1u) << r.url;
    EXPECT_EQ(seen[0].kind, Kind::Closed);
    // No WebSocket close frame was exchanged, so the code is 0 and the reason text carries the
    // cause.
    EXPECT_EQ(seen[0].close_code, 0);
    EXPECT_NE(seen[0].reason.find(r.cause), std::string::npos) << r.url << ": " << seen[0].reason;
    EXPECT_EQ(t->state(), TransportState::Closed);
  }
}

class NativeTransportLive : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // One server process serves the whole suite; each test opens its own connection to it.
    server_ = new test::RoomsServer;
    ASSERT_TRUE(server_->start());
  }
  static void TearDownTestSuite() { delete server_; }
  static test::RoomsServer* server_;
};
test::RoomsServer* NativeTransportLive::server_ = nullptr;

TEST_F(NativeTransportLive, OpensSendsAndReceivesInOrder) {
  auto t = make_native_transport();
  t->connect(server_->url("/master"));
  auto opened = run_frames(*t, [](auto& s) { return !s.empty(); });
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].kind, Kind::Opened);
  EXPECT_EQ(t->state(), TransportState::Open);

  flatbuffers::FlatBufferBuilder fbb;
  auto v = fbb.CreateString("1.0");
  // Hello has to be the first message; the next test shows the server closing a connection that
  // skips it.
  t->send(wire::join(std::vector<wire::Buffer>{wire::seal(fbb, wire::CreateHello(fbb, v, 0, 0))}));
  for (std::uint64_t i = 1; i <= 20; ++i)
    t->send(wire::join(std::vector<wire::Buffer>{wire::seal(fbb, wire::CreatePing(fbb, i))}));
  std::vector<std::uint64_t> pongs;
  // The condition also does the work: it takes the list by reference, decodes each event and
  // erases it so no pong is counted twice. It counts pongs, not events, because one frame may
  // carry several envelopes.
  run_frames(*t, [&](auto& s) {
    for (; !s.empty(); s.erase(s.begin())) {
      wire::decode_frame(s.front().data, 4096, [&](const wire::Envelope& e, auto) {
        if (auto* p = e.body_as_Pong()) pongs.push_back(p->client_time_ms());
      });
    }
    return pongs.size() == 20;
  });
  ASSERT_EQ(pongs.size(), 20u);
  // The pings were numbered 1 to 20 and the server echoes the number, so pongs[0] must be 1 and
  // pongs[19] must be 20.
  for (std::size_t i = 0; i < pongs.size(); ++i) EXPECT_EQ(pongs[i], i + 1);

  t->close(1000, "done");
  auto end = run_frames(*t, has_closed);
  ASSERT_TRUE(has_closed(end));
  // The code given to close, 1000 for a normal closure, is the one reported back.
  EXPECT_EQ(end.back().close_code, 1000);
  EXPECT_EQ(t->state(), TransportState::Closed);
}

TEST_F(NativeTransportLive, TheServersCloseCodeAndReasonComeThrough) {
  auto t = make_native_transport();
  t->connect(server_->url("/master"));
  run_frames(*t, [](auto& s) { return !s.empty(); });
  flatbuffers::FlatBufferBuilder fbb;
  t->send(wire::join(std::vector<wire::Buffer>{wire::seal(fbb, wire::CreateJoinLobby(fbb))}));  // no Hello
  auto seen = run_frames(*t, has_closed);
  ASSERT_TRUE(has_closed(seen));
  EXPECT_EQ(seen.back().close_code, 1008);
  EXPECT_EQ(seen.back().reason, "Hello first");
}

TEST_F(NativeTransportLive, DroppingATransportAtAnyPointIsSafe) {
  // Stage 0 drops the transport while it may still be connecting, stage 1 after its first event,
  // and stage 2 right after close, with no poll in between. The destructor runs at the end of each
  // round.
  for (int stage = 0; stage < 3; ++stage) {
    auto t = make_native_transport();
    t->connect(server_->url("/"));
    if (stage >= 1) run_frames(*t, [](auto& s) { return !s.empty(); });
    if (stage >= 2) t->close();
    // Destruction must neither hang nor leave events behind for anyone.
  }
  SUCCEED();
}

TEST_F(NativeTransportLive, CloseBeforeOpenEndsTheConnectionOnce) {
  auto t = make_native_transport();
  t->connect(server_->url("/"));
  t->close();
  auto seen = run_frames(*t, has_closed);
  std::size_t closes = 0;
  // Counts only Closed events, so an Opened that got in before the close does not matter.
  for (const auto& e : seen) closes += e.kind == Kind::Closed;
  EXPECT_EQ(closes, 1u);
  t->send({1, 2, 3});  // after the end: ignored
  EXPECT_EQ(t->state(), TransportState::Closed);
}

}  // namespace
}  // namespace ringbound::net
