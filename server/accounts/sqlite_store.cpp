// SQLite store. WAL with synchronous=FULL: a commit is on disk when it returns.
// fsync is the cost of durability, so writes are not committed one by one: a
// single writer thread owns the only writing connection, takes every write that
// is waiting (up to write_batch_max), runs each inside its own savepoint of one
// transaction, commits once, and only then answers all of them. Under load one
// fsync carries hundreds of updates; alone, a write waits for nobody. A write that
// fails rolls back to its savepoint and leaves its neighbours in the batch alone.
// Reads use a pool of their own connections, which WAL lets run beside the writer.
#include "sqlite_store.h"

#include <sqlite3.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <type_traits>
#include <thread>
#include <unordered_map>
#include <vector>

#include "migrations.h"

namespace ringbound::accounts {
namespace {

struct ConstraintError : std::exception {
  const char* what() const noexcept override { return "constraint"; }
};

class Db;

class Stmt {
 public:
  Stmt(sqlite3_stmt* s, sqlite3* db) : s_(s), db_(db) {}
  ~Stmt() {
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
  }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  Stmt& bind(int i, const std::string& v) {
    check(sqlite3_bind_text(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
    return *this;
  }
  Stmt& bind(int i, std::int64_t v) {
    check(sqlite3_bind_int64(s_, i, v));
    return *this;
  }
  bool step() {
    int rc = sqlite3_step(s_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    check(rc);
    return false;
  }
  void run() {
    while (step()) {
    }
  }
  std::string text(int col) {
    auto p = reinterpret_cast<const char*>(sqlite3_column_text(s_, col));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(s_, col))) : std::string();
  }
  std::int64_t integer(int col) { return sqlite3_column_int64(s_, col); }

 private:
  void check(int rc) {
    if (rc == SQLITE_OK) return;
    if ((rc & 0xff) == SQLITE_CONSTRAINT) throw ConstraintError{};
    throw StoreUnavailable(std::string("sqlite: ") + sqlite3_errmsg(db_));
  }
  sqlite3_stmt* s_;
  sqlite3* db_;
};

// One connection and its prepared statements (preparing costs more than running
// the small statements we use, so each SQL text is prepared once per connection).
class Db {
 public:
  explicit Db(const std::string& path) {
    int rc = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
      std::string why = db_ ? sqlite3_errmsg(db_) : "out of memory";
      sqlite3_close(db_);
      throw StoreUnavailable("sqlite: cannot open " + path + ": " + why);
    }
    sqlite3_busy_timeout(db_, 5000);
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA synchronous=FULL");
    exec("PRAGMA foreign_keys=ON");
  }
  ~Db() {
    for (auto& [_, s] : cache_) sqlite3_finalize(s);
    sqlite3_close(db_);
  }
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  Stmt prepare(const char* sql) {
    auto it = cache_.find(sql);
    if (it == cache_.end()) {
      sqlite3_stmt* s = nullptr;
      if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK)
        throw StoreUnavailable(std::string("sqlite: ") + sqlite3_errmsg(db_));
      it = cache_.emplace(sql, s).first;
    }
    return Stmt(it->second, db_);
  }
  void exec(const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
      std::string why = err ? err : "unknown error";
      sqlite3_free(err);
      throw StoreUnavailable("sqlite: " + why);
    }
  }
  void step_cached(const char* sql) { prepare(sql).run(); }

 private:
  sqlite3* db_ = nullptr;
  std::unordered_map<std::string, sqlite3_stmt*> cache_;
};

UserRow read_user(Stmt& s) { return UserRow{s.text(0), s.text(1), s.text(2), s.text(3), s.text(4)}; }

class SqliteStore final : public Store {
 public:
  SqliteStore(std::string path, const StoreOptions& options)
      : path_(std::move(path)), batch_max_(options.write_batch_max == 0 ? 1 : options.write_batch_max) {
    writer_db_ = std::make_unique<Db>(path_);
    writer_ = std::thread([this] { writer_loop(); });
  }
  ~SqliteStore() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    cv_.notify_all();
    writer_.join();
  }

  std::string kind() const override { return "sqlite"; }
  Stats stats() const override { return {commits_.load(), writes_.load()}; }

  void migrate() override {
    write([](Db& db) {
      db.exec("CREATE TABLE IF NOT EXISTS schema_migrations (version INTEGER PRIMARY KEY, applied_at BIGINT NOT NULL)");
    });
    for (const auto& m : migrations) {
      write([&](Db& db) {
        auto q = db.prepare("SELECT 1 FROM schema_migrations WHERE version = ?");
        q.bind(1, std::int64_t{m.version});
        if (q.step()) return;
        db.exec(m.sql);
        db.prepare("INSERT INTO schema_migrations (version, applied_at) VALUES (?, strftime('%s','now'))")
            .bind(1, std::int64_t{m.version})
            .run();
      });
    }
  }

  int schema_version() override {
    return read([](Db& db) {
      auto q = db.prepare("SELECT COALESCE(MAX(version), 0) FROM schema_migrations");
      return q.step() ? static_cast<int>(q.integer(0)) : 0;
    });
  }

  bool ping() override {
    try {
      return read([](Db& db) {
        auto q = db.prepare("SELECT COUNT(*) FROM schema_migrations");
        return q.step();
      });
    } catch (const StoreUnavailable&) {
      return false;
    }
  }

  std::optional<UserRow> user_by_name_key(const std::string& key) override {
    return read([&](Db& db) -> std::optional<UserRow> {
      auto q = db.prepare("SELECT id, user_name, email, password_hash, data FROM users WHERE name_key = ?");
      q.bind(1, key);
      if (!q.step()) return std::nullopt;
      return read_user(q);
    });
  }

  std::optional<UserRow> user_by_id(const std::string& id) override {
    return read([&](Db& db) -> std::optional<UserRow> {
      auto q = db.prepare("SELECT id, user_name, email, password_hash, data FROM users WHERE id = ?");
      q.bind(1, id);
      if (!q.step()) return std::nullopt;
      return read_user(q);
    });
  }

  CreateOutcome create_user(const NewUserRow& u) override {
    CreateOutcome outcome = CreateOutcome::created;
    write([&](Db& db) {
      try {
        db.prepare(
              "INSERT INTO users (id, user_name, name_key, email, password_hash, data, created_at, updated_at, "
              "name_rule) VALUES (?, ?, ?, ?, ?, '{}', ?, ?, 1)")
            .bind(1, u.id)
            .bind(2, u.user_name)
            .bind(3, u.name_key)
            .bind(4, u.email)
            .bind(5, u.password_hash)
            .bind(6, u.now)
            .bind(7, u.now)
            .run();
      } catch (const ConstraintError&) {
        outcome = CreateOutcome::name_taken;
      }
    });
    return outcome;
  }

  void set_password_hash(const std::string& user_id, const std::string& hash) override {
    write([&](Db& db) {
      db.prepare("UPDATE users SET password_hash = ? WHERE id = ?").bind(1, hash).bind(2, user_id).run();
    });
  }

  std::vector<std::pair<std::string, std::string>> legacy_names(std::size_t limit) override {
    return read([&](Db& db) {
      std::vector<std::pair<std::string, std::string>> out;
      auto q = db.prepare("SELECT id, user_name FROM users WHERE name_rule = 0 ORDER BY created_at, id LIMIT ?");
      q.bind(1, static_cast<std::int64_t>(limit));
      while (q.step()) out.emplace_back(q.text(0), q.text(1));
      return out;
    });
  }

  bool rekey(const std::string& user_id, const std::string& name_key) override {
    bool ok = true;
    write([&](Db& db) {
      try {
        db.prepare("UPDATE users SET name_key = ?, name_rule = 1 WHERE id = ?").bind(1, name_key).bind(2, user_id).run();
      } catch (const ConstraintError&) {
        ok = false;
      }
    });
    if (!ok) write([&](Db& db) { db.prepare("UPDATE users SET name_rule = 2 WHERE id = ?").bind(1, user_id).run(); });
    return ok;
  }

  void create_session(const std::string& token_hash, const std::string& user_id, std::int64_t now,
                      std::int64_t expires_at) override {
    write([&](Db& db) {
      db.prepare("INSERT INTO sessions (token_hash, user_id, created_at, expires_at) VALUES (?, ?, ?, ?)")
          .bind(1, token_hash)
          .bind(2, user_id)
          .bind(3, now)
          .bind(4, expires_at)
          .run();
    });
  }

  std::optional<std::string> session_user(const std::string& token_hash, std::int64_t now) override {
    return read([&](Db& db) -> std::optional<std::string> {
      auto q = db.prepare("SELECT user_id FROM sessions WHERE token_hash = ? AND expires_at > ?");
      q.bind(1, token_hash).bind(2, now);
      if (!q.step()) return std::nullopt;
      return q.text(0);
    });
  }

  void delete_session(const std::string& token_hash) override {
    write([&](Db& db) { db.prepare("DELETE FROM sessions WHERE token_hash = ?").bind(1, token_hash).run(); });
  }

  Result<nlohmann::json> update_data(const std::string& user_id, const DataPatch& patch, const DataLimits& limits,
                                     std::int64_t now) override {
    Result<nlohmann::json> result = ApiError{404, "no_user", "The account no longer exists"};
    write([&](Db& db) {
      std::string stored;
      {
        auto q = db.prepare("SELECT data FROM users WHERE id = ?");
        q.bind(1, user_id);
        if (!q.step()) return;
        stored = q.text(0);
      }
      result = apply_patch(stored, patch, limits);
      if (!result) return;
      db.prepare("UPDATE users SET data = ?, updated_at = ? WHERE id = ?")
          .bind(1, result.value().dump())
          .bind(2, now)
          .bind(3, user_id)
          .run();
    });
    return result;
  }

  void update_data_async(const std::string& user_id, DataPatch patch, const DataLimits& limits, std::int64_t now,
                         DataDone done) override {
    auto result = std::make_shared<Result<nlohmann::json>>(ApiError{404, "no_user", "The account no longer exists"});
    write_async(
        [result, user_id, patch = std::move(patch), limits, now](Db& db) {
          std::string stored;
          {
            auto q = db.prepare("SELECT data FROM users WHERE id = ?");
            q.bind(1, user_id);
            if (!q.step()) return;
            stored = q.text(0);
          }
          *result = apply_patch(stored, patch, limits);
          if (!*result) return;
          db.prepare("UPDATE users SET data = ?, updated_at = ? WHERE id = ?")
              .bind(1, result->value().dump())
              .bind(2, now)
              .bind(3, user_id)
              .run();
        },
        [result, done = std::move(done)](std::exception_ptr failure) { done(std::move(*result), failure); });
  }

  // The game's saves: the session, the row and the write in one job of the group commit, so
  // a save needs no thread of its own before it is queued.
  void update_session_data_async(const std::string& token_hash, std::int64_t now, DataPatch patch,
                                 const DataLimits& limits, SessionDataDone done) override {
    auto result = std::make_shared<std::optional<Result<nlohmann::json>>>();  // nothing: no live session
    write_async(
        [result, token_hash, patch = std::move(patch), limits, now](Db& db) {
          std::string user_id, stored;
          {
            auto q = db.prepare(
                "SELECT s.user_id, u.id IS NOT NULL, u.data FROM sessions s LEFT JOIN users u ON u.id = s.user_id "
                "WHERE s.token_hash = ? AND s.expires_at > ?");
            q.bind(1, token_hash).bind(2, now);
            if (!q.step()) return;
            if (q.integer(1) == 0) {
              *result = Result<nlohmann::json>(ApiError{404, "no_user", "The account no longer exists"});
              return;
            }
            user_id = q.text(0);
            stored = q.text(2);
          }
          *result = apply_patch(stored, patch, limits);
          if (!**result) return;
          db.prepare("UPDATE users SET data = ?, updated_at = ? WHERE id = ?")
              .bind(1, (*result)->value().dump())
              .bind(2, now)
              .bind(3, user_id)
              .run();
        },
        [result, done = std::move(done)](std::exception_ptr failure) { done(std::move(*result), failure); });
  }
  bool queues_session_writes() const override { return true; }

  void create_reset(const std::string& token_hash, const std::string& user_id, std::int64_t now,
                    std::int64_t expires_at, const OutboxRow& m) override {
    write([&](Db& db) {
      db.prepare("DELETE FROM password_resets WHERE user_id = ? AND used_at IS NULL").bind(1, user_id).run();
      db.prepare("INSERT INTO password_resets (token_hash, user_id, created_at, expires_at) VALUES (?, ?, ?, ?)")
          .bind(1, token_hash)
          .bind(2, user_id)
          .bind(3, now)
          .bind(4, expires_at)
          .run();
      db.prepare(
            "INSERT INTO outbox (id, recipient, subject, kind, spool_file, created_at, body) "
            "VALUES (?, ?, ?, ?, ?, ?, ?)")
          .bind(1, m.id)
          .bind(2, m.recipient)
          .bind(3, m.subject)
          .bind(4, m.kind)
          .bind(5, m.spool_file)
          .bind(6, now)
          .bind(7, m.body)
          .run();
    });
  }

  std::vector<OutboxRow> unspooled(std::size_t limit) override {
    return read([&](Db& db) {
      std::vector<OutboxRow> rows;
      auto q = db.prepare(
          "SELECT id, recipient, subject, kind, spool_file, body FROM outbox "
          "WHERE spooled_at IS NULL AND sent_at IS NULL AND body IS NOT NULL ORDER BY created_at, id LIMIT ?");
      q.bind(1, static_cast<std::int64_t>(limit));
      while (q.step()) rows.push_back({q.text(0), q.text(1), q.text(2), q.text(3), q.text(4), q.text(5)});
      return rows;
    });
  }

  void mark_spooled(const std::string& id, std::int64_t now) override {
    write([&](Db& db) {
      db.prepare("UPDATE outbox SET spooled_at = ?, body = NULL WHERE id = ?").bind(1, now).bind(2, id).run();
    });
  }

  std::optional<std::string> confirm_reset(const std::string& token_hash, const std::string& new_hash,
                                           std::int64_t now) override {
    std::optional<std::string> user;
    write([&](Db& db) {
      {
        auto q = db.prepare(
            "SELECT user_id FROM password_resets WHERE token_hash = ? AND used_at IS NULL AND expires_at > ?");
        q.bind(1, token_hash).bind(2, now);
        if (!q.step()) return;
        user = q.text(0);
      }
      db.prepare("UPDATE password_resets SET used_at = ? WHERE token_hash = ?").bind(1, now).bind(2, token_hash).run();
      db.prepare("UPDATE users SET password_hash = ?, updated_at = ? WHERE id = ?")
          .bind(1, new_hash)
          .bind(2, now)
          .bind(3, *user)
          .run();
      db.prepare("DELETE FROM sessions WHERE user_id = ?").bind(1, *user).run();
    });
    return user;
  }

  void purge_expired(std::int64_t now) override {
    write([&](Db& db) {
      db.prepare("DELETE FROM sessions WHERE expires_at <= ?").bind(1, now).run();
      db.prepare("DELETE FROM password_resets WHERE expires_at <= ?").bind(1, now - 86400).run();
    });
  }

 private:
  struct Job {
    std::function<void(Db&)> fn;
    std::promise<void> done;
    std::function<void(std::exception_ptr)> after;  // set: nobody waits, this is called (and the job freed)
  };

  // Queues fn for the next group commit and returns; after runs once it is durable.
  void write_async(std::function<void(Db&)> fn, std::function<void(std::exception_ptr)> after) {
    auto job = std::make_unique<Job>(Job{std::move(fn), {}, std::move(after)});
    {
      std::lock_guard lock(mutex_);
      if (!stopping_) {
        queue_.push_back(job.release());
        cv_.notify_one();
        return;
      }
    }
    job->after(std::make_exception_ptr(StoreUnavailable("sqlite: shutting down")));
  }

  // Runs fn inside the next group commit and returns once that commit is durable.
  void write(std::function<void(Db&)> fn) {
    Job job{std::move(fn), {}};
    auto done = job.done.get_future();
    {
      std::lock_guard lock(mutex_);
      if (stopping_) throw StoreUnavailable("sqlite: shutting down");
      queue_.push_back(&job);
    }
    cv_.notify_one();
    done.get();
  }

  void writer_loop() {
    std::vector<Job*> batch;
    std::vector<std::exception_ptr> errors;
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;  // stopping, and every queued write has been answered
        while (!queue_.empty() && batch.size() < batch_max_) {
          batch.push_back(queue_.front());
          queue_.pop_front();
        }
      }
      errors.assign(batch.size(), nullptr);
      Db& db = *writer_db_;
      try {
        db.step_cached("BEGIN IMMEDIATE");
        for (std::size_t i = 0; i < batch.size(); ++i) {
          db.step_cached("SAVEPOINT w");
          try {
            batch[i]->fn(db);
            db.step_cached("RELEASE w");
          } catch (...) {
            errors[i] = std::current_exception();
            db.step_cached("ROLLBACK TO w");
            db.step_cached("RELEASE w");
          }
        }
        db.step_cached("COMMIT");
      } catch (const std::exception& e) {
        // The transaction as a whole did not land: nobody in this batch is acknowledged.
        try {
          db.exec("ROLLBACK");
        } catch (...) {
        }
        auto failed = std::make_exception_ptr(StoreUnavailable(e.what()));
        for (auto& err : errors) err = failed;
      }
      for (std::size_t i = 0; i < batch.size(); ++i) {
        if (batch[i]->after) {
          std::unique_ptr<Job> job(batch[i]);
          try {
            job->after(errors[i]);
          } catch (...) {
          }
        } else if (errors[i]) {
          batch[i]->done.set_exception(errors[i]);
        } else {
          batch[i]->done.set_value();
        }
      }
      commits_.fetch_add(1, std::memory_order_relaxed);
      writes_.fetch_add(batch.size(), std::memory_order_relaxed);
      batch.clear();
    }
  }

  template <class F>
  std::invoke_result_t<F&, Db&> read(F&& f) {
    std::unique_ptr<Db> db;
    {
      std::lock_guard lock(readers_mutex_);
      if (!readers_.empty()) {
        db = std::move(readers_.back());
        readers_.pop_back();
      }
    }
    if (!db) db = std::make_unique<Db>(path_);
    struct Return {
      SqliteStore& s;
      std::unique_ptr<Db>& db;
      ~Return() {
        std::lock_guard lock(s.readers_mutex_);
        s.readers_.push_back(std::move(db));
      }
    } give_back{*this, db};
    return f(*db);
  }

  std::string path_;
  std::size_t batch_max_;
  std::unique_ptr<Db> writer_db_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Job*> queue_;
  bool stopping_ = false;
  std::atomic<std::uint64_t> commits_{0};
  std::atomic<std::uint64_t> writes_{0};
  std::thread writer_;
  std::mutex readers_mutex_;
  std::vector<std::unique_ptr<Db>> readers_;
};

}  // namespace

std::unique_ptr<Store> open_sqlite_store(const std::string& path, const StoreOptions& options) {
  return std::make_unique<SqliteStore>(path, options);
}

}  // namespace ringbound::accounts
