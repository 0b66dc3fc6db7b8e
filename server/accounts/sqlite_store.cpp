// SQLite store. WAL with synchronous=FULL: a commit is on disk when it returns.
// fsync is the cost of durability, so writes are not committed one by one: a
// single writer thread owns the only writing connection, takes every write that
// is waiting (up to write_batch_max), runs each inside its own savepoint of one
// transaction, commits once, and only then answers all of them. Under load one
// fsync carries hundreds of updates; alone, a write waits for nobody. A write that
// fails rolls back to its savepoint and leaves its neighbours in the batch alone.
// Reads use a pool of their own connections, which WAL lets run beside the writer.
#include "sqlite_store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <type_traits>
#include <thread>
#include <unordered_map>
#include <vector>

#include "log.h"
#include "migrations.h"

namespace ringbound::accounts {
namespace {

// Kept apart from StoreUnavailable so that create_user can turn a broken constraint into an
// outcome.
struct ConstraintError : std::exception {
  const char* what() const noexcept override { return "constraint"; }
};

class Db;

// Borrows a cached statement for one use: bind, step, read columns. Db owns the statement and
// hands it out again for the same SQL text, so two Stmt objects with one text must not be alive
// together on a connection.
class Stmt {
 public:
  Stmt(sqlite3_stmt* s, sqlite3* db) : s_(s), db_(db) {}
  ~Stmt() {
    // Reset ends the statement's hold on its read snapshot, and clearing the bindings keeps old
    // values from reaching the next use. The result is ignored because reset only repeats an error
    // that step has already thrown.
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
  }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  // Parameters count from 1, result columns from 0. SQLITE_TRANSIENT makes SQLite copy the text,
  // so the string need not outlive the call.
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
    // The text is fetched before its length because fetching may convert the value and change its
    // size. A NULL column reads as an empty string.
    auto p = reinterpret_cast<const char*>(sqlite3_column_text(s_, col));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(s_, col))) : std::string();
  }
  std::int64_t integer(int col) { return sqlite3_column_int64(s_, col); }

 private:
  void check(int rc) {
    if (rc == SQLITE_OK) return;
    // The low byte is the primary result code, so extended codes match too: a unique violation can
    // come as 2067, and 2067 & 0xff is 19, SQLITE_CONSTRAINT.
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
    // NOMUTEX drops SQLite's own locking of the connection, so a Db must serve one thread at a
    // time: the writer thread has its own, and the read pool lends each of the others to one call.
    int rc = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
      // SQLite usually hands back a handle even when opening fails; it carries the error text and
      // still has to be closed.
      std::string why = db_ ? sqlite3_errmsg(db_) : "out of memory";
      sqlite3_close(db_);
      throw StoreUnavailable("sqlite: cannot open " + path + ": " + why);
    }
    sqlite3_busy_timeout(db_, 5000);
    exec("PRAGMA journal_mode=WAL");
    // WAL mode is stored in the file, but this setting and foreign_keys last only as long as the
    // connection, so each new one sets them again.
    exec("PRAGMA synchronous=FULL");
    exec("PRAGMA foreign_keys=ON");
  }
  ~Db() {
    // Statements go first: sqlite3_close refuses a connection that still has any.
    for (auto& [_, s] : cache_) sqlite3_finalize(s);
    sqlite3_close(db_);
  }
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  // Finds statements by their text, not by pointer. Only a successful prepare is cached, so a
  // query on a table that does not exist yet can succeed later on the same connection.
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

constexpr const char* user_columns = "id, user_name, email, password_hash, data, banned_at IS NOT NULL";
UserRow read_user(Stmt& s) {
  return UserRow{s.text(0), s.text(1), s.text(2), s.text(3), s.text(4), s.integer(5) != 0};
}

// What a start finds at the database path. A file that is there but empty (or
// holds no tables) is most likely a database lost to a failed copy or restore:
// starting on it would greet every player as a stranger and free every name, so
// only an operator who says so (--create-db) makes it a new database. Anything
// that is not an SQLite file, or is someone else's database, is never touched.
void check_database_file(const std::string& path, bool create_empty) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    log::info("store_created", {{"path", path}});
    return;
  }
  if (std::filesystem::is_directory(path, ec))
    throw UnusableDatabase("the database path " + path + " is a folder, not an SQLite file");
  auto size = std::filesystem::file_size(path, ec);
  if (ec) throw UnusableDatabase("cannot read the database file " + path + ": " + ec.message());
  if (size == 0 && !create_empty)
    throw UnusableDatabase("the database file " + path +
                           " exists but is empty; if this is a first run, start once with --create-db to make it "
                           "a new database, otherwise put the right file (or a backup) in place");
  if (size == 0) return;
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  std::string why;
  int tables = 0;
  bool ours = false;
  if (rc == SQLITE_OK) {
    sqlite3_stmt* q = nullptr;
    rc = sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table'", -1, &q, nullptr);
    if (rc == SQLITE_OK) {
      while ((rc = sqlite3_step(q)) == SQLITE_ROW) {
        ++tables;
        ours = ours || std::string(reinterpret_cast<const char*>(sqlite3_column_text(q, 0))) == "schema_migrations";
      }
      if (rc == SQLITE_DONE) rc = SQLITE_OK;
    }
    if (rc != SQLITE_OK) why = sqlite3_errmsg(db);
    sqlite3_finalize(q);
  } else {
    why = db ? sqlite3_errmsg(db) : "out of memory";
  }
  sqlite3_close(db);
  if (rc != SQLITE_OK)
    throw UnusableDatabase("the database file " + path + " is not a usable SQLite database (" + why +
                           "); it is left as it is: put the right file (or a backup) in place");
  if (tables > 0 && !ours)
    throw UnusableDatabase("the database file " + path +
                           " holds another program's tables, not a Ringbound accounts database");
  if (tables == 0 && !create_empty)
    throw UnusableDatabase("the database file " + path +
                           " holds no tables; if this is a first run, start once with --create-db to make it a new "
                           "database, otherwise put the right file (or a backup) in place");
}

class SqliteStore final : public Store {
 public:
  SqliteStore(std::string path, const StoreOptions& options)
      : path_(std::move(path)),
        batch_max_(options.write_batch_max == 0 ? 1 : options.write_batch_max),
        min_free_bytes_(options.min_free_bytes) {
    check_database_file(path_, options.create_empty);
    writer_db_ = std::make_unique<Db>(path_);
    lock_fd_ = lock_database(path_);
    if (lock_fd_ < 0)
      throw UnusableDatabase("another ringbound-accounts (or a restore) is using " + path_ +
                             "; one server per SQLite file");
    writer_ = std::thread([this] { writer_loop(); });
  }
  ~SqliteStore() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    cv_.notify_all();
    if (writer_.joinable()) writer_.join();
    writer_db_.reset();
    readers_.clear();
    // Last: closing a descriptor of the file would drop SQLite's own locks on it
    // were any connection still open.
    if (lock_fd_ >= 0) ::close(lock_fd_);
  }

  std::string kind() const override { return "sqlite"; }
  Stats stats() const override { return {commits_.load(), writes_.load()}; }

  void migrate() override {
    write([](Db& db) {
      db.exec("CREATE TABLE IF NOT EXISTS schema_migrations (version INTEGER PRIMARY KEY, applied_at BIGINT NOT NULL)");
    });
    if (int found = schema_version(); found > newest_schema)
      throw SchemaTooNew("the database " + path_ + " has schema version " + std::to_string(found) +
                         ", newer than this build's " + std::to_string(newest_schema) +
                         ": run the ringbound-accounts that wrote it, or restore a backup made for this one");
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

  // COUNT gives a row even for an empty table; before migrate has created the table, prepare
  // throws and the answer is false.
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

  std::string write_trouble() override {
    if (min_free_bytes_ > 0) {
      std::string dir = std::filesystem::path(path_).parent_path().string();
      struct statvfs fs {};
      if (::statvfs(dir.empty() ? "." : dir.c_str(), &fs) == 0 &&
          static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize < min_free_bytes_)
        return "disk_full";
    }
    // A failed commit counts for a few seconds only: were it to last until the
    // next good one, a balancer that stops sending us saves would keep us out for good.
    std::lock_guard lock(mutex_);
    if (last_commit_error_.empty() || std::chrono::steady_clock::now() - last_commit_error_at_ > std::chrono::seconds(5))
      return {};
    return last_commit_error_;
  }

  std::optional<UserRow> user_by_name_key(const std::string& key) override {
    return read([&](Db& db) -> std::optional<UserRow> {
      static const std::string sql = std::string("SELECT ") + user_columns + " FROM users WHERE name_key = ?";
      auto q = db.prepare(sql.c_str());
      q.bind(1, key);
      if (!q.step()) return std::nullopt;
      return read_user(q);
    });
  }

  std::optional<UserRow> user_by_id(const std::string& id) override {
    return read([&](Db& db) -> std::optional<UserRow> {
      static const std::string sql = std::string("SELECT ") + user_columns + " FROM users WHERE id = ?";
      auto q = db.prepare(sql.c_str());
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
              "name_rule) VALUES (?, ?, ?, ?, ?, '{}', ?, ?, 3)")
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

  // Leaves updated_at and the user's sessions alone, unlike confirm_reset. An unknown id changes
  // no row and raises no error.
  void set_password_hash(const std::string& user_id, const std::string& hash) override {
    write([&](Db& db) {
      db.prepare("UPDATE users SET password_hash = ? WHERE id = ?").bind(1, hash).bind(2, user_id).run();
    });
  }

  bool delete_user(const std::string& user_id) override {
    bool found = false;
    write([&](Db& db) {
      {
        auto q = db.prepare("SELECT 1 FROM users WHERE id = ?");
        q.bind(1, user_id);
        found = q.step();
      }
      // The outbox's record of mails to this address goes too, unless another
      // account shares the address. Sessions and resets go with the row (ON
      // DELETE CASCADE), all in one commit.
      db.prepare(
            "DELETE FROM outbox WHERE recipient = (SELECT email FROM users WHERE id = ?1) AND NOT EXISTS "
            "(SELECT 1 FROM users WHERE email = outbox.recipient AND id <> ?1)")
          .bind(1, user_id)
          .run();
      db.prepare("DELETE FROM users WHERE id = ?").bind(1, user_id).run();
    });
    return found;
  }

  bool set_banned(const std::string& user_id, bool banned, std::int64_t now) override {
    bool found = false;
    write([&](Db& db) {
      {
        auto q = db.prepare("SELECT 1 FROM users WHERE id = ?");
        q.bind(1, user_id);
        found = q.step();
      }
      if (!found) return;
      if (banned) {
        db.prepare("UPDATE users SET banned_at = COALESCE(banned_at, ?), updated_at = ? WHERE id = ?")
            .bind(1, now)
            .bind(2, now)
            .bind(3, user_id)
            .run();
        db.prepare("DELETE FROM sessions WHERE user_id = ?").bind(1, user_id).run();
      } else {
        db.prepare("UPDATE users SET banned_at = NULL, updated_at = ? WHERE id = ?").bind(1, now).bind(2, user_id).run();
      }
    });
    return found;
  }

  std::vector<std::pair<std::string, std::string>> legacy_names(std::size_t limit) override {
    return read([&](Db& db) {
      std::vector<std::pair<std::string, std::string>> out;
      auto q = db.prepare("SELECT id, user_name FROM users WHERE name_rule IN (0, 1) ORDER BY created_at, id LIMIT ?");
      q.bind(1, static_cast<std::int64_t>(limit));
      while (q.step()) out.emplace_back(q.text(0), q.text(1));
      return out;
    });
  }

  bool rekey(const std::string& user_id, const std::string& name_key) override {
    bool ok = true;
    write([&](Db& db) {
      try {
        db.prepare("UPDATE users SET name_key = ?, name_rule = 3 WHERE id = ?").bind(1, name_key).bind(2, user_id).run();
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
      // A session with expires_at 1000 is live at 999 and gone at 1000, the same edge
      // purge_expired uses.
      auto q = db.prepare("SELECT user_id FROM sessions WHERE token_hash = ? AND expires_at > ?");
      q.bind(1, token_hash).bind(2, now);
      if (!q.step()) return std::nullopt;
      return q.text(0);
    });
  }

  void delete_session(const std::string& token_hash) override {
    write([&](Db& db) { db.prepare("DELETE FROM sessions WHERE token_hash = ?").bind(1, token_hash).run(); });
  }

  // Reading, patching and writing form one job on the writer thread, so two patches for one user
  // cannot overwrite each other: the second, even in the same batch, reads what the first stored.
  Result<nlohmann::json> update_data(const std::string& user_id, const DataPatch& patch, const DataLimits& limits,
                                     std::int64_t now) override {
    // This answer stands when the SELECT finds no user.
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

  void mark_sent(const std::string& id, std::int64_t now) override {
    write([&](Db& db) {
      db.prepare("UPDATE outbox SET sent_at = ?1, spooled_at = ?1, body = NULL WHERE id = ?2").bind(1, now).bind(2, id).run();
    });
  }

  std::int64_t outbox_waiting() override {
    return read([](Db& db) {
      auto q = db.prepare(
          "SELECT COUNT(*) FROM outbox WHERE spooled_at IS NULL AND sent_at IS NULL AND body IS NOT NULL");
      return q.step() ? q.integer(0) : std::int64_t{0};
    });
  }

  std::optional<std::string> confirm_reset(const std::string& token_hash, const std::string& new_hash,
                                           std::int64_t now) override {
    std::optional<std::string> user;
    write([&](Db& db) {
      {
        // A second confirmation with the same token, even in the same batch, finds used_at set and
        // leaves user empty. The scope resets this SELECT before the updates run.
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
      // Done in the same savepoint as the new hash, so old sessions cannot outlive the change of
      // password.
      db.prepare("DELETE FROM sessions WHERE user_id = ?").bind(1, *user).run();
    });
    return user;
  }

  void purge_expired(std::int64_t now) override {
    write([&](Db& db) {
      db.prepare("DELETE FROM sessions WHERE expires_at <= ?").bind(1, now).run();
      // Resets are kept past their expiry: one with expires_at 100000 is deleted once now reaches
      // 186400.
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
      // Tested under the same lock as the push, so no job can join the queue after the writer has
      // found it empty and left.
      if (stopping_) throw StoreUnavailable("sqlite: shutting down");
      queue_.push_back(&job);
    }
    cv_.notify_one();
    // Rethrows what fn threw, or the failure of the whole batch. Blocking here is what lets
    // callers capture their locals by reference. A job must not call write itself, as it would
    // wait for the thread it runs on.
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
        std::lock_guard lock(mutex_);
        last_commit_error_.clear();
      } catch (const std::exception& e) {
        {
          // A commit that fails for want of space keeps us unready until one lands.
          std::lock_guard lock(mutex_);
          std::string why = e.what();
          last_commit_error_ = why.find("full") != std::string::npos ? "disk_full" : "commit_failed";
          last_commit_error_at_ = std::chrono::steady_clock::now();
        }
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

  // Borrows an idle connection or opens a new one, so the pool grows to the peak number of
  // simultaneous reads. Opening and running f both happen outside the lock.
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
      // Runs on an exception too, so a failed read does not lose its connection. The Stmt inside f
      // has been reset by then.
      ~Return() {
        std::lock_guard lock(s.readers_mutex_);
        s.readers_.push_back(std::move(db));
      }
    } give_back{*this, db};
    return f(*db);
  }

  std::string path_;
  int lock_fd_ = -1;
  std::size_t batch_max_;
  std::uint64_t min_free_bytes_;
  std::string last_commit_error_;  // under mutex_
  std::chrono::steady_clock::time_point last_commit_error_at_;
  std::unique_ptr<Db> writer_db_;
  // Guards queue_ and stopping_.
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

// The whole-file lock one server (or a restore) holds for as long as it uses the
// database. flock, not fcntl: SQLite's own fcntl locks are left alone.
int lock_database(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::unique_ptr<Store> open_sqlite_store(const std::string& path, const StoreOptions& options) {
  return std::make_unique<SqliteStore>(path, options);
}

namespace {

struct Handle {
  sqlite3* db = nullptr;
  ~Handle() { sqlite3_close(db); }
};

void open_or_throw(const std::string& path, int flags, Handle& h) {
  if (sqlite3_open_v2(path.c_str(), &h.db, flags, nullptr) != SQLITE_OK)
    throw std::runtime_error("cannot open " + path + ": " + (h.db ? sqlite3_errmsg(h.db) : "out of memory"));
  sqlite3_busy_timeout(h.db, 10000);
}

// One page copy of all of from into to, inside one read transaction of from: a
// snapshot, whatever the writers do meanwhile (WAL lets them carry on).
void copy_database(sqlite3* from, sqlite3* to, const std::string& what) {
  sqlite3_backup* b = sqlite3_backup_init(to, "main", from, "main");
  if (!b) throw std::runtime_error(what + ": " + sqlite3_errmsg(to));
  int rc = sqlite3_backup_step(b, -1);
  sqlite3_backup_finish(b);
  if (rc != SQLITE_DONE) throw std::runtime_error(what + ": " + sqlite3_errstr(rc));
}

std::string single_text(sqlite3* db, const char* sql) {
  sqlite3_stmt* q = nullptr;
  std::string out;
  if (sqlite3_prepare_v2(db, sql, -1, &q, nullptr) == SQLITE_OK && sqlite3_step(q) == SQLITE_ROW &&
      sqlite3_column_text(q, 0))
    out = reinterpret_cast<const char*>(sqlite3_column_text(q, 0));
  sqlite3_finalize(q);
  return out;
}

void sync_path(const std::string& path, bool directory) {
  int fd = ::open(path.c_str(), (directory ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

void backup_sqlite(const std::string& db, const std::string& file) {
  if (!std::filesystem::exists(db)) throw std::runtime_error("no database at " + db);
  std::string tmp = file + ".partial";
  std::filesystem::remove(tmp);
  {
    Handle from, to;
    open_or_throw(db, SQLITE_OPEN_READWRITE, from);
    open_or_throw(tmp, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, to);
    copy_database(from.db, to.db, "backup of " + db);
    // A backup stands alone: one file, no -wal beside it.
    sqlite3_exec(to.db, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr);
    std::string check = single_text(to.db, "PRAGMA integrity_check");
    if (check != "ok") {
      std::filesystem::remove(tmp);
      throw std::runtime_error("the backup failed its integrity check: " + check);
    }
  }
  sync_path(tmp, false);
  std::filesystem::rename(tmp, file);
  std::string dir = std::filesystem::path(file).parent_path().string();
  sync_path(dir.empty() ? "." : dir, true);
}

void restore_sqlite(const std::string& file, const std::string& db) {
  Handle from;
  open_or_throw(file, SQLITE_OPEN_READONLY, from);
  std::string check = single_text(from.db, "PRAGMA integrity_check");
  if (check != "ok") throw std::runtime_error(file + " is not a sound SQLite database: " + check);
  std::string version = single_text(from.db, "SELECT MAX(version) FROM schema_migrations");
  if (version.empty()) throw std::runtime_error(file + " is not a Ringbound accounts database");
  if (std::stoi(version) > newest_schema)
    throw std::runtime_error(file + " has schema version " + version + ", newer than this build's " +
                             std::to_string(newest_schema));
  bool existed = std::filesystem::exists(db);
  if (!existed) {
    Handle create;
    open_or_throw(db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, create);
  }
  int lock = lock_database(db);
  if (lock < 0) throw std::runtime_error("a ringbound-accounts server is using " + db + "; stop it before a restore");
  try {
    Handle to;
    open_or_throw(db, SQLITE_OPEN_READWRITE, to);
    copy_database(from.db, to.db, "restore into " + db);
    sqlite3_exec(to.db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
  } catch (...) {
    ::close(lock);
    throw;
  }
  ::close(lock);
}

}  // namespace ringbound::accounts
