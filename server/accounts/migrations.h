// The schema, as numbered steps. A database remembers the steps it has taken in
// schema_migrations; a start applies the missing ones in order, each in its own
// transaction. Steps are never edited once shipped: a change is a new step.
// The SQL is the common subset of SQLite and PostgreSQL.
#pragma once

#include <array>

namespace ringbound::accounts {

struct Migration {
  int version;
  const char* sql;
};

inline constexpr std::array<Migration, 5> migrations{{
    {1,
     "CREATE TABLE users ("
     "  id TEXT PRIMARY KEY,"
     "  user_name TEXT NOT NULL,"
     "  name_key TEXT NOT NULL UNIQUE,"
     "  email TEXT NOT NULL,"
     "  password_hash TEXT NOT NULL,"
     "  data TEXT NOT NULL DEFAULT '{}',"
     "  created_at BIGINT NOT NULL,"
     "  updated_at BIGINT NOT NULL);"
     "CREATE TABLE sessions ("
     "  token_hash TEXT PRIMARY KEY,"
     "  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
     "  created_at BIGINT NOT NULL,"
     "  expires_at BIGINT NOT NULL);"
     "CREATE INDEX sessions_user ON sessions(user_id);"
     "CREATE TABLE password_resets ("
     "  token_hash TEXT PRIMARY KEY,"
     "  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
     "  created_at BIGINT NOT NULL,"
     "  expires_at BIGINT NOT NULL,"
     "  used_at BIGINT);"
     "CREATE INDEX password_resets_user ON password_resets(user_id);"
     "CREATE TABLE outbox ("
     "  id TEXT PRIMARY KEY,"
     "  recipient TEXT NOT NULL,"
     "  subject TEXT NOT NULL,"
     "  kind TEXT NOT NULL,"
     "  spool_file TEXT NOT NULL,"
     "  created_at BIGINT NOT NULL,"
     "  sent_at BIGINT);"},
    // Expired sessions and resets are purged by age; without these the purge scans.
    {2,
     "CREATE INDEX sessions_expiry ON sessions(expires_at);"
     "CREATE INDEX password_resets_expiry ON password_resets(expires_at);"},
    // The outbox keeps each message until its spool file is written (spooled_at),
    // so a crash in between costs no mail. Older rows had their files written
    // at once and count as spooled.
    {3,
     "ALTER TABLE outbox ADD COLUMN body TEXT;"
     "ALTER TABLE outbox ADD COLUMN spooled_at BIGINT;"
     "UPDATE outbox SET spooled_at = created_at;"
     "CREATE INDEX outbox_unspooled ON outbox(spooled_at);"},
    // Names are unique under Unicode normalisation and case folding now, not ASCII
    // case alone. name_rule: 0 = key from the old rule (rekeyed at the next start),
    // 1 = key from the current rule, 2 = its current key belongs to an older account,
    // so it keeps the old one (and still signs in with the name as stored).
    {4,
     "ALTER TABLE users ADD COLUMN name_rule INTEGER NOT NULL DEFAULT 0;"
     "CREATE INDEX users_name_rule ON users(name_rule);"},
    // Bans, set and lifted by an operator; a banned account cannot sign in. Names
    // are unique under look-alike letters too now: name_rule 3 = key from that
    // rule; rows at 0 or 1 are rekeyed at the next start (see rekey_legacy_names).
    {5, "ALTER TABLE users ADD COLUMN banned_at BIGINT;"},
}};

// The newest step this build knows; a database that has taken a later one was
// written by a newer build and is not touched.
inline constexpr int newest_schema = migrations.back().version;

}  // namespace ringbound::accounts
