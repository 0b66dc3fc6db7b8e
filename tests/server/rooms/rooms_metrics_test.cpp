// /metrics of the room service: what the payload counters count, the latency histograms, the
// process and build metrics an operator's dashboard reads.
#include "process.h"
#include "rooms_client.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace ringbound::test {
namespace {

using namespace wire;

// The value of an unlabelled sample, -1 when it is missing.
double sample(const std::string& body, const std::string& name) {
  auto at = body.find("\n" + name + " ");
  return at == std::string::npos ? -1 : std::atof(body.c_str() + at + name.size() + 2);
}

TEST(RoomsMetrics, ScrapesAndProbesAreNotPayload) {
  RoomsServer server;
  ASSERT_TRUE(server.start());
  for (const char* path : {"/metrics", "/livez", "/readyz", "/nowhere", "/metrics"}) http_get(server.port, path);
  std::string body = http_get(server.port, "/metrics");
  EXPECT_EQ(sample(body, "ringbound_rooms_bytes_in_total"), 0) << body;
  EXPECT_EQ(sample(body, "ringbound_rooms_bytes_out_total"), 0);

  RoomsClient a("1.0", 0, "ana"), b("1.0", 0, "bo");
  ASSERT_TRUE(a.enter_room(server.url("/")));
  ASSERT_TRUE(b.enter_room(server.url("/")));
  auto p = a.fbb.CreateString("Player");
  a.send(CreateInstantiate(a.fbb, p, 0, 0, 0, 0, false, 1));
  ASSERT_TRUE(b.wait(Body::Instantiated));
  body = http_get(server.port, "/metrics");
  const double in = sample(body, "ringbound_rooms_bytes_in_total"), out = sample(body, "ringbound_rooms_bytes_out_total");
  EXPECT_GT(in, 0);
  EXPECT_GT(out, 0);
  // The room's output went out on ticks, each one timed, and each flush's wait measured.
  EXPECT_GT(sample(body, "ringbound_rooms_tick_seconds_count"), 0) << body;
  EXPECT_GT(sample(body, "ringbound_rooms_delivery_seconds_count"), 0);
  EXPECT_EQ(sample(body, "ringbound_rooms_delivery_seconds_count"),
            sample(body, "ringbound_rooms_delivery_seconds_bucket{le=\"+Inf\"}"));

  // More scrapes while the players are quiet leave the payload counters where they were.
  for (int i = 0; i < 3; ++i) http_get(server.port, "/metrics");
  body = http_get(server.port, "/metrics");
  EXPECT_EQ(sample(body, "ringbound_rooms_bytes_in_total"), in);
  EXPECT_EQ(sample(body, "ringbound_rooms_bytes_out_total"), out);
}

TEST(RoomsMetrics, BuildAndProcessMetricsCarryTheServicePrefix) {
  RoomsServer server;
  ASSERT_TRUE(server.start());
  std::string body = http_get(server.port, "/metrics");
  EXPECT_NE(body.find("\nringbound_rooms_build_info{version=\""), std::string::npos);
  EXPECT_NE(body.find("\",commit=\""), std::string::npos);
  EXPECT_GE(sample(body, "ringbound_rooms_process_cpu_seconds_total"), 0);
  EXPECT_GT(sample(body, "ringbound_rooms_process_resident_memory_bytes"), 1 << 20);
  EXPECT_GT(sample(body, "ringbound_rooms_process_open_fds"), 2);  // the listener at least, and stdio
  EXPECT_GT(sample(body, "ringbound_rooms_process_start_time_seconds"), 1.7e9);
  // Every sample line is one of this service's.
  std::size_t at = 0;
  while ((at = body.find('\n', at)) != std::string::npos && at + 1 < body.size()) {
    ++at;
    if (body[at] == '#') continue;
    EXPECT_EQ(body.compare(at, 15, "ringbound_rooms"), 0) << body.substr(at, body.find('\n', at) - at);
  }
}

}  // namespace
}  // namespace ringbound::test
