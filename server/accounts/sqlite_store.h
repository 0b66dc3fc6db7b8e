#pragma once

#include <memory>
#include <string>

#include "store.h"

namespace ringbound::accounts {

// Throws UnusableDatabase for a file that must not be started on (see sqlite_store.cpp).
std::unique_ptr<Store> open_sqlite_store(const std::string& path, const StoreOptions& options);

// `ringbound-accounts backup`: a consistent copy of the live database into file
// (written beside it, then renamed), while the server keeps serving.
void backup_sqlite(const std::string& db, const std::string& file);
// `ringbound-accounts restore`: checks the backup, then puts it in place of db;
// refuses while a server holds db.
void restore_sqlite(const std::string& file, const std::string& db);

// Takes the exclusive lock a server holds on its database file: the descriptor, or -1 when taken.
int lock_database(const std::string& path);

}  // namespace ringbound::accounts
