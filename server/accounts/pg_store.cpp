// PostgreSQL store, for deployments that outgrow one machine's SQLite file. A
// fixed pool of connections; each operation is one transaction on one connection.
// Group commit is the server's own here: concurrent commits share WAL flushes.
// A connection that breaks is reset the next time it is taken; while the server
// is unreachable every operation throws StoreUnavailable (503) and the pool
// recovers by itself when it comes back.
#include "pg_store.h"

#include <libpq-fe.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <type_traits>
#include <vector>

#include "migrations.h"

namespace ringbound::accounts {
namespace {

// Kept apart from StoreUnavailable so that create_user can turn it into name_taken; no other
// method here catches it.
struct UniqueViolation : std::exception {
  const char* what() const noexcept override { return "unique violation"; }
};

// Owns one libpq result and clears it once. A move leaves null behind, which PQclear accepts.
class PgResult {
 public:
  explicit PgResult(PGresult* r) : r_(r) {}
  ~PgResult() { PQclear(r_); }
  PgResult(PgResult&& o) noexcept : r_(o.r_) { o.r_ = nullptr; }
  PgResult(const PgResult&) = delete;
  int rows() const { return PQntuples(r_); }
  // Copies the value, so the string outlives the result. SQL NULL reads as an empty string;
  // is_null tells the two apart.
  std::string text(int row, int col) const { return PQgetvalue(r_, row, col); }
  bool is_null(int row, int col) const { return PQgetisnull(r_, row, col) != 0; }

 private:
  PGresult* r_;
};

UserRow read_user(const PgResult& r) {
  return UserRow{r.text(0, 0), r.text(0, 1), r.text(0, 2), r.text(0, 3), r.text(0, 4), r.text(0, 5) == "t"};
}

// Borrows a connection for one transaction and never closes it. Both kinds of call pass through
// check(), so a failed statement always surfaces as an exception.
class Conn {
 public:
  explicit Conn(PGconn* c) : c_(c) {}
  PgResult query(const char* sql, std::initializer_list<std::string> params = {}) {
    // Holds pointers into params, which stay valid because PQexecParams blocks until the answer is
    // in.
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const auto& p : params) values.push_back(p.c_str());
    // Parameter types are left null for the server to infer from the columns, which is why numbers
    // can travel as text. This call takes a single statement; use exec() for several.
    return check(PQexecParams(c_, sql, static_cast<int>(values.size()), nullptr, values.data(), nullptr, nullptr, 0));
  }
  // Plain text, no parameters; may hold several statements (the migrations do).
  void exec(const char* sql) { check(PQexec(c_, sql)); }

 private:
  // Takes ownership of r on both paths: a good result moves into PgResult, a bad one is cleared
  // before the throw. r may be null, for instance when memory runs out, and libpq reports that as
  // a fatal error.
  PgResult check(PGresult* r) {
    auto status = PQresultStatus(r);
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return PgResult(r);
    const char* raw_state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
    std::string state = raw_state ? raw_state : "";  // owned by r: copy before clearing it
    std::string why = PQerrorMessage(c_);
    PQclear(r);
    // 23505 is PostgreSQL's code for a unique violation. Any other failure, be it a lost link or a
    // refused statement, becomes StoreUnavailable.
    if (state == "23505") throw UniqueViolation{};
    while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
    throw StoreUnavailable("postgresql: " + why);
  }
  PGconn* c_;
};

class PgStore final : public Store {
 public:
  PgStore(std::string url, const StoreOptions& options) : url_(std::move(url)) {
    std::size_t n = options.pool_size == 0 ? 1 : options.pool_size;
    // A null entry stands for a connection not yet opened, so the number of entries, not of live
    // links, caps the pool. Construction succeeds even when the database is down.
    for (std::size_t i = 0; i < n; ++i) idle_.push_back(nullptr);  // connected on first use
  }
  // Closes only what is in idle_, so no operation may still be running when the store is
  // destroyed.
  ~PgStore() override {
    for (auto* c : idle_)
      if (c) PQfinish(c);
  }

  std::string kind() const override { return "postgresql"; }
  // Each write is its own transaction, so commits and writes are the same number.
  Stats stats() const override { return {commits_.load(), commits_.load()}; }

  void migrate() override {
    tx([](Conn& c) {
      // Several accounts processes may start at once against one database.
      c.exec("SELECT pg_advisory_xact_lock(7242019)");
      c.exec("CREATE TABLE IF NOT EXISTS schema_migrations (version INTEGER PRIMARY KEY, applied_at BIGINT NOT NULL)");
      int found = std::stoi(c.query("SELECT COALESCE(MAX(version), 0) FROM schema_migrations").text(0, 0));
      if (found > newest_schema)
        throw SchemaTooNew("the database has schema version " + std::to_string(found) + ", newer than this build's " +
                           std::to_string(newest_schema) +
                           ": run the ringbound-accounts that wrote it, or restore a dump made for this one");
      for (const auto& m : migrations) {
        if (c.query("SELECT 1 FROM schema_migrations WHERE version = $1", {std::to_string(m.version)}).rows() > 0)
          continue;
        c.exec(m.sql);
        c.query("INSERT INTO schema_migrations (version, applied_at) VALUES ($1, extract(epoch from now())::bigint)",
                {std::to_string(m.version)});
      }
    });
  }

  int schema_version() override {
    return read_tx([](Conn& c) {
      // COALESCE turns an empty table into 0. The table itself must exist, so migrate() comes
      // first.
      return std::stoi(c.query("SELECT COALESCE(MAX(version), 0) FROM schema_migrations").text(0, 0));
    });
  }

  bool ping() override {
    try {
      return read_tx([](Conn& c) { return c.query("SELECT 1").rows() == 1; });
    } catch (const StoreUnavailable&) {
      // Also reached when no pooled connection frees up in time, so a saturated pool reports as
      // not ready.
      return false;
    }
  }

  std::optional<UserRow> user_by_name_key(const std::string& key) override {
    return read_tx([&](Conn& c) -> std::optional<UserRow> {
      auto r = c.query(
          "SELECT id, user_name, email, password_hash, data, banned_at IS NOT NULL FROM users WHERE name_key = $1",
          {key});
      if (r.rows() == 0) return std::nullopt;
      return read_user(r);
    });
  }

  std::optional<UserRow> user_by_id(const std::string& id) override {
    return read_tx([&](Conn& c) -> std::optional<UserRow> {
      auto r = c.query(
          "SELECT id, user_name, email, password_hash, data, banned_at IS NOT NULL FROM users WHERE id = $1", {id});
      if (r.rows() == 0) return std::nullopt;
      return read_user(r);
    });
  }

  CreateOutcome create_user(const NewUserRow& u) override {
    try {
      tx([&](Conn& c) {
        auto now = std::to_string(u.now);
        c.query(
            "INSERT INTO users (id, user_name, name_key, email, password_hash, data, created_at, updated_at, "
            "name_rule) VALUES ($1, $2, $3, $4, $5, '{}', $6, $6, 3)",
            {u.id, u.user_name, u.name_key, u.email, u.password_hash, now});
      });
      return CreateOutcome::created;
    } catch (const UniqueViolation&) {
      return CreateOutcome::name_taken;
    }
  }

  std::vector<std::pair<std::string, std::string>> legacy_names(std::size_t limit) override {
    return read_tx([&](Conn& c) {
      auto r = c.query("SELECT id, user_name FROM users WHERE name_rule IN (0, 1) ORDER BY created_at, id LIMIT $1",
                       {std::to_string(limit)});
      std::vector<std::pair<std::string, std::string>> out;
      for (int i = 0; i < r.rows(); ++i) out.emplace_back(r.text(i, 0), r.text(i, 1));
      return out;
    });
  }

  bool rekey(const std::string& user_id, const std::string& name_key) override {
    try {
      tx([&](Conn& c) { c.query("UPDATE users SET name_key = $1, name_rule = 3 WHERE id = $2", {name_key, user_id}); });
      return true;
    } catch (const UniqueViolation&) {
      tx([&](Conn& c) { c.query("UPDATE users SET name_rule = 2 WHERE id = $1", {user_id}); });
      return false;
    }
  }

  bool delete_user(const std::string& user_id) override {
    // The outbox's record of mails to this address goes too, unless another
    // account shares the address. Sessions and resets go with the row (ON DELETE CASCADE).
    return tx([&](Conn& c) {
      c.query(
          "DELETE FROM outbox WHERE recipient = (SELECT email FROM users WHERE id = $1) AND NOT EXISTS "
          "(SELECT 1 FROM users WHERE email = outbox.recipient AND id <> $1)",
          {user_id});
      return c.query("DELETE FROM users WHERE id = $1 RETURNING id", {user_id}).rows() > 0;
    });
  }

  bool set_banned(const std::string& user_id, bool banned, std::int64_t now) override {
    return tx([&](Conn& c) {
      auto ts = std::to_string(now);
      if (!banned)
        return c.query("UPDATE users SET banned_at = NULL, updated_at = $2 WHERE id = $1 RETURNING id", {user_id, ts})
                   .rows() > 0;
      bool found = c.query("UPDATE users SET banned_at = COALESCE(banned_at, $2), updated_at = $2 WHERE id = $1 "
                           "RETURNING id",
                           {user_id, ts})
                       .rows() > 0;
      c.query("DELETE FROM sessions WHERE user_id = $1", {user_id});
      return found;
    });
  }

  void set_password_hash(const std::string& user_id, const std::string& hash) override {
    tx([&](Conn& c) { c.query("UPDATE users SET password_hash = $1 WHERE id = $2", {hash, user_id}); });
  }

  void create_session(const std::string& token_hash, const std::string& user_id, std::int64_t now,
                      std::int64_t expires_at) override {
    tx([&](Conn& c) {
      c.query("INSERT INTO sessions (token_hash, user_id, created_at, expires_at) VALUES ($1, $2, $3, $4)",
              {token_hash, user_id, std::to_string(now), std::to_string(expires_at)});
    });
  }

  std::optional<std::string> session_user(const std::string& token_hash, std::int64_t now) override {
    return read_tx([&](Conn& c) -> std::optional<std::string> {
      // The comparison is strict: a session with expires_at 1000 is valid at 999 and gone at 1000,
      // matching the <= in purge_expired.
      auto r = c.query("SELECT user_id FROM sessions WHERE token_hash = $1 AND expires_at > $2",
                       {token_hash, std::to_string(now)});
      if (r.rows() == 0) return std::nullopt;
      return r.text(0, 0);
    });
  }

  void delete_session(const std::string& token_hash) override {
    tx([&](Conn& c) { c.query("DELETE FROM sessions WHERE token_hash = $1", {token_hash}); });
  }

  Result<nlohmann::json> update_data(const std::string& user_id, const DataPatch& patch, const DataLimits& limits,
                                     std::int64_t now) override {
    return tx([&](Conn& c) -> Result<nlohmann::json> {
      // FOR UPDATE locks the player's row until the commit. Without it two patches could start
      // from the same old dictionary, and the later write would erase the earlier one.
      auto r = c.query("SELECT data FROM users WHERE id = $1 FOR UPDATE", {user_id});
      if (r.rows() == 0) return ApiError{404, "no_user", "The account no longer exists"};
      auto result = apply_patch(r.text(0, 0), patch, limits);
      // A refused patch returns before the UPDATE. The transaction still commits, with nothing
      // changed, and still adds to commits_, because only exceptions roll back.
      if (!result) return result;
      c.query("UPDATE users SET data = $1, updated_at = $2 WHERE id = $3",
              {result.value().dump(), std::to_string(now), user_id});
      return result;
    });
  }

  void create_reset(const std::string& token_hash, const std::string& user_id, std::int64_t now,
                    std::int64_t expires_at, const OutboxRow& m) override {
    tx([&](Conn& c) {
      c.query("DELETE FROM password_resets WHERE user_id = $1 AND used_at IS NULL", {user_id});
      c.query("INSERT INTO password_resets (token_hash, user_id, created_at, expires_at) VALUES ($1, $2, $3, $4)",
              {token_hash, user_id, std::to_string(now), std::to_string(expires_at)});
      c.query(
          "INSERT INTO outbox (id, recipient, subject, kind, spool_file, created_at, body) "
          "VALUES ($1,$2,$3,$4,$5,$6,$7)",
          {m.id, m.recipient, m.subject, m.kind, m.spool_file, std::to_string(now), m.body});
    });
  }

  std::vector<OutboxRow> unspooled(std::size_t limit) override {
    return read_tx([&](Conn& c) {
      auto r = c.query(
          "SELECT id, recipient, subject, kind, spool_file, body FROM outbox "
          "WHERE spooled_at IS NULL AND sent_at IS NULL AND body IS NOT NULL ORDER BY created_at, id LIMIT $1",
          {std::to_string(limit)});
      std::vector<OutboxRow> rows;
      for (int i = 0; i < r.rows(); ++i)
        rows.push_back({r.text(i, 0), r.text(i, 1), r.text(i, 2), r.text(i, 3), r.text(i, 4), r.text(i, 5)});
      return rows;
    });
  }

  void mark_spooled(const std::string& id, std::int64_t now) override {
    tx([&](Conn& c) {
      c.query("UPDATE outbox SET spooled_at = $1, body = NULL WHERE id = $2", {std::to_string(now), id});
    });
  }

  void mark_sent(const std::string& id, std::int64_t now) override {
    tx([&](Conn& c) { c.query("UPDATE outbox SET sent_at = $1, spooled_at = $1, body = NULL WHERE id = $2", {std::to_string(now), id}); });
  }

  std::int64_t outbox_waiting() override {
    return read_tx([](Conn& c) {
      return std::stoll(c.query("SELECT COUNT(*) FROM outbox WHERE spooled_at IS NULL AND sent_at IS NULL AND body "
                                "IS NOT NULL")
                            .text(0, 0));
    });
  }

  std::optional<std::string> confirm_reset(const std::string& token_hash, const std::string& new_hash,
                                           std::int64_t now) override {
    return tx([&](Conn& c) -> std::optional<std::string> {
      auto ts = std::to_string(now);
      // Checks and claims the token in one statement. If two requests bring the same token, the
      // second waits for the row, then sees used_at set and matches nothing, so a token works
      // once.
      auto r = c.query(
          "UPDATE password_resets SET used_at = $2 WHERE token_hash = $1 AND used_at IS NULL AND expires_at > $2 "
          "RETURNING user_id",
          {token_hash, ts});
      if (r.rows() == 0) return std::nullopt;
      std::string user = r.text(0, 0);
      c.query("UPDATE users SET password_hash = $1, updated_at = $2 WHERE id = $3", {new_hash, ts, user});
      // Ends every session of the player in the same commit that changes the password, so old
      // logins do not outlive it.
      c.query("DELETE FROM sessions WHERE user_id = $1", {user});
      return user;
    });
  }

  void purge_expired(std::int64_t now) override {
    tx([&](Conn& c) {
      c.query("DELETE FROM sessions WHERE expires_at <= $1", {std::to_string(now)});
      // Resets are kept for a day after expiry: one that expires at 1,000,000 is deleted once now
      // reaches 1,086,400.
      c.query("DELETE FROM password_resets WHERE expires_at <= $1", {std::to_string(now - 86400)});
    });
  }

 private:
  // Hands out a connection that libpq reports as open, or throws. Connecting and resetting happen
  // outside the lock, so one slow attempt does not stop other threads from using the pool.
  PGconn* take() {
    PGconn* c = nullptr;
    {
      std::unique_lock lock(mutex_);
      // Every connection busy for this long means the database is not keeping up.
      if (!cv_.wait_for(lock, std::chrono::seconds(5), [&] { return !idle_.empty(); }))
        throw StoreUnavailable("postgresql: every pooled connection is busy");
      // Takes the entry returned last, so light traffic keeps reusing one open connection and the
      // null entries behind it stay unopened until load needs them.
      c = idle_.back();
      idle_.pop_back();
    }
    if (!c) {
      // expand_dbname lets the URL carry everything; the time-out keeps a dead host
      // from holding a request thread for the kernel's TCP time-out.
      // Keepalives and a TCP user time-out turn a database host that vanished
      // without a word (no RST) into an error in seconds rather than minutes.
      const char* keys[] = {"dbname", "connect_timeout", "keepalives", "keepalives_idle", "keepalives_interval",
                            "keepalives_count", "tcp_user_timeout", nullptr};
      // Pairs with keys by position. An idle link is probed after 5 seconds and dropped after 3
      // missed probes 2 seconds apart, about 11 seconds in all; sent data that stays
      // unacknowledged fails after 10,000 ms.
      const char* values[] = {url_.c_str(), "3", "1", "5", "2", "3", "10000", nullptr};
      c = PQconnectdbParams(keys, values, 1);
    }
    else if (PQstatus(c) != CONNECTION_OK) PQreset(c);
    if (!c || PQstatus(c) != CONNECTION_OK) {
      std::string why = c ? PQerrorMessage(c) : "out of memory";
      // The place goes back even on failure, otherwise each failed attempt would shrink the pool
      // for good. A null is connected afresh next time and a broken connection is reset.
      give_back(c);
      while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
      throw StoreUnavailable("postgresql: " + why);
    }
    return c;
  }
  void give_back(PGconn* c) {
    {
      std::lock_guard lock(mutex_);
      idle_.push_back(c);
    }
    // One entry came back, so waking one waiter is enough.
    cv_.notify_one();
  }

  // Reads run in a transaction too (one snapshot), but only writes count as commits.
  template <class F>
  std::invoke_result_t<F&, Conn&> read_tx(F&& f) {
    return tx(std::forward<F>(f), false);
  }

  // Runs f between BEGIN and COMMIT and returns its result. Any exception from f or from a
  // statement rolls back and travels on to the caller. f must not call another store method, since
  // that would take a second connection and could wait on a full pool.
  template <class F>
  std::invoke_result_t<F&, Conn&> tx(F&& f, bool writes = true) {
    PGconn* raw = take();
    struct Back {
      PgStore& s;
      PGconn* c;
      // Declared outside the try block, so the connection is returned after the ROLLBACK below has
      // run and the next user does not inherit an open transaction.
      ~Back() { s.give_back(c); }
    } back{*this, raw};
    Conn c(raw);
    try {
      c.exec("BEGIN");
      // A void result cannot be held in a variable, so it needs its own branch; decltype only
      // inspects the type and does not run f.
      if constexpr (std::is_void_v<decltype(f(c))>) {
        f(c);
        c.exec("COMMIT");
        if (writes) commits_.fetch_add(1, std::memory_order_relaxed);
      } else {
        // Held until COMMIT succeeds, so a caller never receives a result whose transaction failed
        // to commit.
        auto value = f(c);
        c.exec("COMMIT");
        if (writes) commits_.fetch_add(1, std::memory_order_relaxed);
        return value;
      }
    } catch (...) {
      // Rolls back only on a live connection with a transaction open. A broken one is left for
      // take() to reset, and after a failed BEGIN there is nothing to undo.
      if (PQstatus(raw) == CONNECTION_OK && PQtransactionStatus(raw) != PQTRANS_IDLE) {
        PGresult* r = PQexec(raw, "ROLLBACK");
        PQclear(r);
      }
      throw;
    }
  }

  std::string url_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<PGconn*> idle_;
  std::atomic<std::uint64_t> commits_{0};
};

}  // namespace

// Opens no connection; an unreachable server first shows when an operation such as migrate() or
// ping() runs.
std::unique_ptr<Store> open_pg_store(const std::string& url, const StoreOptions& options) {
  return std::make_unique<PgStore>(url, options);
}

}  // namespace ringbound::accounts
