/*
 * Offers the SQLite store only as a Store, hiding its class.
 */
#pragma once

#include <memory>
#include <string>

#include "store.h"

namespace ringbound::accounts {

std::unique_ptr<Store> open_sqlite_store(const std::string& path, const StoreOptions& options);

}  // namespace ringbound::accounts
