// Settings that cannot work stop ringbound-rooms at start with exit code 2 and a message that
// names the setting; nothing is half-started.
#include "process.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

namespace ringbound::test {
namespace {

TEST(RoomsConfig, BadSettingsAreRefusedWithTheirName) {
  struct Row {
    const char* json;
    std::vector<std::string> flags;
    const char* says;
  };
  const std::vector<Row> rows = {
      {"{not json", {}, "is not valid JSON"},
      {"[1, 2]", {}, "must hold a JSON object"},
      {R"({"max_mesage": 10})", {}, "unknown setting \"max_mesage\""},
      {R"({"port": "ninety"})", {}, "setting \"port\""},
      {R"({"max_message": 10})", {}, "max_message must be at least 64"},
      {R"({"max_frame": 100, "max_message": 4096})", {}, "max_frame must hold"},
      {R"({"role": "janitor"})", {}, "setting \"role\""},
      {"{}", {"--role", "game"}, "share their state through Redis"},
      {R"({"redis": "127.0.0.1:1"})", {}, "ticket_secret of at least 16 bytes"},
      {R"({"regions": [{"code": "x"}]})", {}, "setting \"regions\""},
      {R"({"tick_ms": 500})", {}, "tick_ms must be 0..100"},
      {"{}", {"--port", "70000"}, "--port must be"},
      {R"({"rules": {"remote_call": ["AddScore"]}})", {}, "unknown setting \"rules.remote_call\""},
      {R"({"rules": {"remote_calls": "AddScore"}})", {}, "rules: setting \"remote_calls\""},
      {R"({"rules": {"kick_grace": -1}})", {}, "rules.kick_grace must not be negative"},
      {R"({"rules": {"templates": "Player"}})", {}, "rules: setting \"templates\""},
      {R"({"rules": {"templates": ["Player", ""]}})", {}, "rules.templates: an entry is empty"},
      {R"({"trusted_proxies": "10.0.0.1"})", {}, "setting \"trusted_proxies\""},
      {R"({"regions": [{"code": 0, "name": "eu"}, {"code": 0, "name": "us"}]})", {}, "region code 0 is listed twice"},
      {R"({"regions": [{"code": 0, "name": "eu", "master": "ws://a:1"}]})", {}, "unknown key \"master\""},
      {R"({"regions": [{"code": 0, "name": "eu", "master_url": "http://a:1"}]})", {}, "must start with ws://"},
      {R"({"regions": [{"code": 0, "name": "eu", "master_url": "ws://a:1"}]})", {}, "serves no region"},
      {R"({"regions": [{"code": 0, "name": "eu"}]})", {"--role", "name"}, "region eu needs its master_url"},
      {R"({"ticket_secret": "0123456789abcdef0", "redis": "h:1/2"})", {}, "setting \"redis\" wants"},
      {R"({"ticket_secret": "0123456789abcdef0", "redis": "redis://h:0"})", {}, "bad port"},
      {R"({"ticket_secret": "0123456789abcdef0", "redis": "redis://@h:1"})", {}, "nothing before '@'"},
      {R"({"ticket_secret": "0123456789abcdef0", "redis": "h:1", "redis_password_file": "/nonexistent/pw"})", {},
       "cannot read redis_password_file"},
      {R"({"rules": {"max_property_bytes": 65536}})", {}, "rules.max_property_bytes must be 64..16384"},
      {R"({"max_promised_seats": 0})", {}, "max_promised_seats must be at least 1"},
      {R"({"max_unfinished_bytes": 1000})", {}, "max_unfinished_bytes must hold at least one frame"},
      {R"({"max_fragmented_message": -1})", {}, "setting \"max_fragmented_message\""},
  };
  for (const Row& r : rows) {
    std::string cfg = temp_path("bad-config.json");
    std::ofstream(cfg) << r.json;
    std::string log = temp_path("bad-config.log");
    std::vector<std::string> argv = {RINGBOUND_ROOMS_BIN, "--config", cfg};
    argv.insert(argv.end(), r.flags.begin(), r.flags.end());
    Process p;
    ASSERT_TRUE(p.start(argv, log));
    EXPECT_EQ(p.wait(5), 2) << r.json;
    EXPECT_NE(read_file(log).find(r.says), std::string::npos) << r.json << " said: " << read_file(log);
    std::remove(cfg.c_str());
    std::remove(log.c_str());
  }
}

// The settings are listed by the server itself (`--settings`, from the table that reads them):
// every one is documented for operators, and a file holding each at its listed default is read
// back as it was listed.
TEST(RoomsConfig, EverySettingIsListedDocumentedAndReadsBackAtItsDefault) {
  Process lister;
  ASSERT_TRUE(lister.start({RINGBOUND_ROOMS_BIN, "--settings"}));
  std::vector<std::pair<std::string, std::string>> listed;  // key, default as JSON
  for (std::string line; !(line = lister.wait_line("", 5)).empty();) {
    if (line[0] == ' ') continue;  // what the setting means
    auto eq = line.find(" = ");
    ASSERT_NE(eq, std::string::npos) << line;
    listed.emplace_back(line.substr(0, eq), line.substr(eq + 3));
  }
  EXPECT_EQ(lister.wait(5), 0);
  ASSERT_GT(listed.size(), 30u);
  const std::string readme = read_file(RINGBOUND_ROOMS_README);
  std::string top = "{", rules;
  for (const auto& [key, value] : listed) {
    bool rule = key.rfind("rules.", 0) == 0;
    std::string name = rule ? key.substr(6) : key;
    EXPECT_NE(readme.find("`" + name + "`"), std::string::npos) << key << " is not in server/rooms/README.md";
    if (key == "ticket_secret" || key == "port") continue;  // no fixed default to write; the port is the test's
    std::string entry = "\"" + name + "\": " + value;
    if (rule) rules += (rules.empty() ? "" : ", ") + entry;
    else top += (top.size() > 1 ? ", " : "") + entry;
  }
  RoomsServer server;
  ASSERT_TRUE(server.start(top + ", \"rules\": {" + rules + "}}")) << read_file(server.log);
  EXPECT_EQ(http_get(server.port, "/livez").substr(0, 3), "200");
}

TEST(RoomsConfig, APortInUseIsReportedAndTheProcessStops) {
  // `first` lives to the end of the test and so keeps its port occupied while the second process
  // tries it.
  RoomsServer first;
  ASSERT_TRUE(first.start());
  std::string log = temp_path("port-in-use.log");
  Process p;
  ASSERT_TRUE(p.start({RINGBOUND_ROOMS_BIN, "--port", std::to_string(first.port)}, log));
  // A failure to listen exits with 1, distinct from the 2 used for bad settings.
  EXPECT_EQ(p.wait(5), 1);
  EXPECT_NE(read_file(log).find("cannot listen"), std::string::npos) << read_file(log);
  std::remove(log.c_str());
}

TEST(RoomsConfig, ClusterModeWithoutRedisDoesNotStart) {
  std::string cfg = temp_path("no-redis.json");
  // free_port() has closed its socket again, so nothing should be listening there. The ticket
  // secret is 20 bytes, above the minimum of 16, so the start gets past that check and fails on
  // the connection.
  std::ofstream(cfg) << R"({"ticket_secret": "0123456789abcdef0123", "redis": "127.0.0.1:)" << free_port() << "\"}";
  std::string log = temp_path("no-redis.log");
  Process p;
  ASSERT_TRUE(p.start({RINGBOUND_ROOMS_BIN, "--port", "0", "--config", cfg}, log));
  EXPECT_EQ(p.wait(5), 1);
  EXPECT_NE(read_file(log).find("cannot reach Redis"), std::string::npos) << read_file(log);
  std::remove(cfg.c_str());
  std::remove(log.c_str());
}

}  // namespace
}  // namespace ringbound::test

namespace ringbound::test {
namespace {

// A server that reports a sanitizer error and exits non-zero when stopped fails the test that
// ran it, though every request it served looked right.
TEST(RoomsFixture, AServerThatDiesUncleanFailsItsTest) {
  const std::string fake = temp_path("fake-server.sh");
  struct Row {
    const char* on_term;
    const char* says;
  } rows[] = {
      {"echo '==1==ERROR: AddressSanitizer: heap-use-after-free on address 0x1' >&2; exit 1", "heap-use-after-free"},
      {"echo 'room.cpp:10:5: runtime error: signed integer overflow' >&2; exit 0", "signed integer overflow"},
      {"exit 3", "exited with status 3"},
  };
  for (const Row& r : rows) {
    std::ofstream(fake) << "#!/bin/sh\ntrap \"" << r.on_term << "\" TERM\necho 'listening 1'\nwhile :; do sleep 0.05; done\n";
    ASSERT_EQ(::chmod(fake.c_str(), 0755), 0);
    ::setenv("RINGBOUND_ROOMS_UNDER_TEST", fake.c_str(), 1);
    EXPECT_NONFATAL_FAILURE(
        {
          RoomsServer s;
          if (!s.start()) ADD_FAILURE() << "not started";
        },
        r.says);
    ::unsetenv("RINGBOUND_ROOMS_UNDER_TEST");
  }
  std::remove(fake.c_str());
}

}  // namespace
}  // namespace ringbound::test
