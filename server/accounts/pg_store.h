/*
 * Declares the one factory for this store; the caller becomes the Store's sole owner.
 */
#pragma once

#include <memory>
#include <string>

#include "store.h"

namespace ringbound::accounts {

std::unique_ptr<Store> open_pg_store(const std::string& url, const StoreOptions& options);

}  // namespace ringbound::accounts
