// Acknowledged writes survive kill -9. Writers hammer a server with registrations
// and two-key custom data updates; the server is killed at a random moment, many
// times; after each kill the database must pass its integrity check, hold every
// acknowledged write, and hold no update half-applied (both keys move together).
// Password resets run beside them: at the end every outbox row has become exactly
// one mail file in the spool folder, whatever moment the kills fell on.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

#include "accounts_process.h"
#include "http_helpers.h"

namespace ringbound::testing {
namespace {

using nlohmann::json;

// Checks that what the server confirmed is still in its SQLite file after a sudden kill. A first
// run registers the writers and collects their tokens; each round then starts a new server, lets
// the threads write, kills it, joins the threads and reads the file directly. The counters are
// plain longs because a writer's entry is changed by its one thread and read by the main thread
// only after the join. They are not reset between rounds, so the values keep rising.
struct Writer {
  std::string name;
  std::string token;
  long acked = 0;      // highest value the server confirmed
  long attempted = 0;  // highest value ever sent
};

std::map<std::string, std::string> stored_data(sqlite3* db) {
  std::map<std::string, std::string> out;
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, "SELECT user_name, data FROM users", -1, &s, nullptr);
  // Column text is valid only until the next step, so it is copied into the map at once. An error
  // ends the loop just like the last row, and the caller then finds writers missing.
  while (sqlite3_step(s) == SQLITE_ROW)
    out[reinterpret_cast<const char*>(sqlite3_column_text(s, 0))] =
        reinterpret_cast<const char*>(sqlite3_column_text(s, 1));
  sqlite3_finalize(s);
  return out;
}

std::string integrity(sqlite3* db) {
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &s, nullptr);
  // A sound database gives the single row "ok"; otherwise the first row describes a problem.
  // "none" means no row came back.
  std::string r = sqlite3_step(s) == SQLITE_ROW ? reinterpret_cast<const char*>(sqlite3_column_text(s, 0)) : "none";
  sqlite3_finalize(s);
  return r;
}

TEST(AccountsDurability, AcknowledgedWritesSurviveKillNine) {
  TempDir dir;
  const std::string db = dir / "accounts.db";
  const std::vector<std::string> args{"--db", db, "--spool", dir / "spool", "--resets-per-hour", "1000"};
  constexpr int writers = 6;
  constexpr int rounds = 8;
  std::mt19937 rng(20261222);

  std::vector<Writer> w(writers);
  {
    AccountsProcess server(args, dir / "server.log");
    httplib::Client c("127.0.0.1", server.port());
    for (int i = 0; i < writers; ++i) {
      w[i].name = "writer" + std::to_string(i);
      ASSERT_EQ(call(c, "POST", "/v1/users", reg_body(w[i].name)).status, 201);
      auto login = call(c, "POST", "/v1/sessions", login_body(w[i].name));
      ASSERT_EQ(login.status, 201);
      w[i].token = login.body["token"];
    }
  }

  std::vector<std::string> registered;  // acknowledged registrations
  std::mutex registered_mutex;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    auto server = std::make_unique<AccountsProcess>(args, dir / "server.log");
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < writers; ++i) {
      threads.emplace_back([&, i] {
        httplib::Client c("127.0.0.1", server->port());
        c.set_read_timeout(5);
        while (!stop) {
          long n = ++w[i].attempted;
          auto a = call(c, "PATCH", "/v1/me/data", json{{"data", {{"a", n}, {"b", n}}}}.dump(), w[i].token);
          if (a.status == 200) w[i].acked = n;
          else if (a.status == 0) return;  // the server is gone
        }
      });
    }
    threads.emplace_back([&, round] {
      httplib::Client c("127.0.0.1", server->port());
      for (int k = 0; !stop; ++k) {
        std::string name = "r" + std::to_string(round) + "n" + std::to_string(k);
        auto a = call(c, "POST", "/v1/users", reg_body(name));
        if (a.status == 201) {
          std::lock_guard lock(registered_mutex);
          registered.push_back(name);
        } else if (a.status == 0) {
          return;
        }
      }
    });
    threads.emplace_back([&] {
      httplib::Client c("127.0.0.1", server->port());
      for (int k = 0; !stop; ++k) {
        auto body = json{{"user_name", w[static_cast<std::size_t>(k % writers)].name}}.dump();
        if (call(c, "POST", "/v1/password-resets", body).status == 0) return;
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(150, 450)(rng)));
    server->kill9();
    stop = true;
    for (auto& t : threads) t.join();

    sqlite3* handle = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &handle), SQLITE_OK);
    EXPECT_EQ(integrity(handle), "ok");
    auto data = stored_data(handle);
    sqlite3_close(handle);
    for (const auto& writer : w) {
      ASSERT_TRUE(data.count(writer.name));
      json d = json::parse(data[writer.name]);
      long a = d.value("a", 0L), b = d.value("b", 0L);
      EXPECT_EQ(a, b) << writer.name << ": an update was half-applied";
      EXPECT_GE(a, writer.acked) << writer.name << ": an acknowledged update was lost";
      EXPECT_LE(a, writer.attempted);
    }
    for (const auto& name : registered) EXPECT_TRUE(data.count(name)) << "registration lost: " << name;
    if (HasFailure()) break;
  }
  // One more start: the rows left unspooled by the kills become their files.
  auto outbox = [&] {
    std::map<std::string, bool> rows;  // spool file -> spooled
    sqlite3* handle = nullptr;
    sqlite3_open(db.c_str(), &handle);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(handle, "SELECT spool_file, spooled_at IS NOT NULL FROM outbox", -1, &s, nullptr);
    while (sqlite3_step(s) == SQLITE_ROW)
      rows[reinterpret_cast<const char*>(sqlite3_column_text(s, 0))] = sqlite3_column_int(s, 1) != 0;
    sqlite3_finalize(s);
    sqlite3_close(handle);
    return rows;
  };
  std::size_t unspooled_after_kills = 0;
  for (const auto& [_, spooled] : outbox()) unspooled_after_kills += !spooled;
  {
    AccountsProcess server(args, dir / "server.log");
    for (int i = 0; i < 200; ++i) {
      bool all = true;
      for (const auto& [_, spooled] : outbox()) all = all && spooled;
      if (all) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(server.terminate(), 0);
  }
  auto rows = outbox();
  std::map<std::string, int> files;
  for (auto& e : std::filesystem::directory_iterator(dir / "spool"))
    if (e.path().extension() == ".eml") files[e.path().filename().string()]++;
  EXPECT_GT(rows.size(), 0u);
  for (const auto& [file, spooled] : rows) {
    EXPECT_TRUE(spooled) << file;
    EXPECT_EQ(files[file], 1) << "mail of outbox row " << file;
  }
  EXPECT_EQ(files.size(), rows.size()) << "a mail file without its row";
  std::cerr << rows.size() << " reset mails, " << unspooled_after_kills << " of them still unspooled after the kills\n";

  long total = 0;
  for (const auto& writer : w) total += writer.acked;
  EXPECT_GT(total, 0);
  EXPECT_FALSE(registered.empty());
}

}  // namespace
}  // namespace ringbound::testing
