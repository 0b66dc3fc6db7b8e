// The storage behind the service. Two implementations: SQLite (embedded default,
// one writer thread with group commit) and PostgreSQL (connection pool). Every
// method either does all of its work in one transaction or none of it, and throws
// StoreUnavailable when the database cannot be used right now.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "custom_data.h"
#include "input_limits.h"
#include "requests.h"
#include "result.h"

namespace ringbound::accounts {

struct UserRow {
  std::string id;
  std::string user_name;
  std::string email;
  std::string password_hash;
  std::string data;  // the custom data as stored JSON
  bool banned = false;
};

struct NewUserRow {
  std::string id;
  std::string user_name;
  std::string name_key;
  std::string email;
  std::string password_hash;
  std::int64_t now = 0;
};

// A message of the outbox. Its body (which carries the reset link) stays in the
// row only until the spool file is written; then the row keeps the envelope alone.
struct OutboxRow {
  std::string id;
  std::string recipient;
  std::string subject;
  std::string kind;
  std::string spool_file;
  std::string body;
};

enum class CreateOutcome { created, name_taken };

// The database has taken schema steps this build does not know: a newer build
// wrote it. Nothing is changed, and the start stops (no retry helps).
struct SchemaTooNew : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The database file cannot be used as it is (empty, not a database, someone
// else's): the start stops with the reason, and the file is left alone.
struct UnusableDatabase : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Store {
 public:
  virtual ~Store() = default;
  virtual std::string kind() const = 0;  // "sqlite" or "postgresql"
  virtual void migrate() = 0;            // brings the schema to the newest version; throws SchemaTooNew
  virtual int schema_version() = 0;
  virtual bool ping() = 0;               // readiness: a round trip to the database
  // Why the store cannot take writes now though it answers (a full disk), or "".
  virtual std::string write_trouble() { return {}; }

  virtual std::optional<UserRow> user_by_name_key(const std::string& name_key) = 0;
  virtual std::optional<UserRow> user_by_id(const std::string& id) = 0;
  virtual CreateOutcome create_user(const NewUserRow& user) = 0;
  virtual void set_password_hash(const std::string& user_id, const std::string& hash) = 0;
  // Removes the account with its custom data, sessions and resets; false when it was gone already.
  virtual bool delete_user(const std::string& user_id) = 0;
  // Sets or lifts a ban; a ban ends every session of the account. False for no such account.
  virtual bool set_banned(const std::string& user_id, bool banned, std::int64_t now) = 0;
  // Accounts whose name key follows the old rule: (id, user_name), oldest first.
  virtual std::vector<std::pair<std::string, std::string>> legacy_names(std::size_t limit) = 0;
  // Gives the account its key under the current rule; false (and the old key kept)
  // when an older account holds that key already.
  virtual bool rekey(const std::string& user_id, const std::string& name_key) = 0;

  virtual void create_session(const std::string& token_hash, const std::string& user_id, std::int64_t now,
                              std::int64_t expires_at) = 0;
  // The user id of a live session, or nothing.
  virtual std::optional<std::string> session_user(const std::string& token_hash, std::int64_t now) = 0;
  virtual void delete_session(const std::string& token_hash) = 0;

  // Applies the patch to the stored dictionary inside one transaction and returns the
  // new dictionary, or the bound it would break (nothing is written then).
  virtual Result<nlohmann::json> update_data(const std::string& user_id, const DataPatch& patch,
                                             const DataLimits& limits, std::int64_t now) = 0;
  // The same, but returns at once; `done` runs once the commit is durable (or has
  // failed: then with the exception), on a thread of the store. The calling thread
  // is free meanwhile, so a few threads keep many updates in one group commit.
  using DataDone = std::function<void(Result<nlohmann::json>, std::exception_ptr)>;
  virtual void update_data_async(const std::string& user_id, DataPatch patch, const DataLimits& limits,
                                 std::int64_t now, DataDone done) {
    Result<nlohmann::json> result = ApiError{500, "internal", "Internal error"};
    std::exception_ptr failure;
    try {
      result = update_data(user_id, patch, limits, now);
    } catch (...) {
      failure = std::current_exception();
    }
    done(std::move(result), failure);
  }

  // The same for the owner of a live session (by token hash, not expired at `now`); `done`
  // gets nothing in place of a result when there is no such session. Here the session is
  // read first, on the calling thread; a store that queues its writes reads it inside the write.
  using SessionDataDone = std::function<void(std::optional<Result<nlohmann::json>>, std::exception_ptr)>;
  virtual void update_session_data_async(const std::string& token_hash, std::int64_t now, DataPatch patch,
                                         const DataLimits& limits, SessionDataDone done) {
    auto user_id = session_user(token_hash, now);
    if (!user_id) return done(std::nullopt, nullptr);
    update_data_async(*user_id, std::move(patch), limits, now,
                      [done = std::move(done)](Result<nlohmann::json> r, std::exception_ptr failure) {
                        done(std::move(r), failure);
                      });
  }
  // True when update_session_data_async neither reads nor waits on the calling thread (it
  // queues everything for the store's own writer): a network thread may call it then.
  virtual bool queues_session_writes() const { return false; }

  // Stores a reset (replacing the user's earlier unused ones) and its outbox row.
  virtual void create_reset(const std::string& token_hash, const std::string& user_id, std::int64_t now,
                            std::int64_t expires_at, const OutboxRow& message) = 0;
  // Messages whose spool file is not written yet (and that no relay has sent), oldest first.
  virtual std::vector<OutboxRow> unspooled(std::size_t limit) = 0;
  // The spool file of the message is in place: forget its body.
  virtual void mark_spooled(const std::string& id, std::int64_t now) = 0;
  // The mail relay accepted the message: forget its body. It counts as handed on
  // (spooled_at) too, so the index of waiting messages stays small.
  virtual void mark_sent(const std::string& id, std::int64_t now) = 0;
  // Messages neither spooled nor sent yet.
  virtual std::int64_t outbox_waiting() = 0;
  // Uses a live reset once: sets the new password and ends every session of the
  // user. Returns the user id, or nothing for an unknown, used or expired token.
  virtual std::optional<std::string> confirm_reset(const std::string& token_hash, const std::string& new_hash,
                                                   std::int64_t now) = 0;
  virtual void purge_expired(std::int64_t now) = 0;

  struct Stats {
    std::uint64_t commits = 0;  // transactions that reached the disk
    std::uint64_t writes = 0;   // write operations acknowledged
  };
  virtual Stats stats() const = 0;
};

struct StoreOptions {
  std::size_t write_batch_max = 512;  // SQLite: writes per group commit (1 = one transaction each)
  std::size_t pool_size = 8;          // PostgreSQL: connections
  bool create_empty = false;          // SQLite: a file that exists but is empty may be made a new database
  std::uint64_t min_free_bytes = 8u << 20;  // SQLite: below this free on its disk, not ready (0: no check)
};

// Opens the store for --db: a postgresql:// (or postgres://) URL, or a file path.
std::unique_ptr<Store> open_store(const std::string& db, const StoreOptions& options);

}  // namespace ringbound::accounts
