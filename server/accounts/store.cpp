/*
 * Chooses the database by prefix: the two PostgreSQL schemes go to open_pg_store, any other text
 * to SQLite.
 */
#include "store.h"

#include "pg_store.h"
#include "sqlite_store.h"

namespace ringbound::accounts {

std::unique_ptr<Store> open_store(const std::string& db, const StoreOptions& options) {
  if (db.rfind("postgresql://", 0) == 0 || db.rfind("postgres://", 0) == 0) return open_pg_store(db, options);
  return open_sqlite_store(db, options);
}

}  // namespace ringbound::accounts
