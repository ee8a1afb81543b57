#pragma once

#include "platform/KeychainStore.h"

#include <optional>

// Blocking forms of the keyring calls for tests only: each waits in a local
// event loop for the asynchronous call to end.
namespace KeychainStore {

std::optional<QString> load(const QString &account); // none when absent or failed
bool save(const QString &value, const QString &account);
bool remove(const QString &account);

} // namespace KeychainStore
