#pragma once

#include <QString>
#include <optional>

// One text secret per account name in the Secret Service (gnome-keyring,
// KWallet), under the service "<app id>.secrets". Calls block the calling
// thread for at most the time-out (a call from another thread is carried out
// on the main thread, which must not be waiting for that caller); a keyring that never answers (a locked one
// whose unlock prompt never comes) is a failure, not a frozen window.
namespace KeychainStore {

inline constexpr const char *kServiceName = "app.talvik.mac.secrets";
inline constexpr const char *kSessionTokenAccount = "talvik.session.token";

std::optional<QString> load(const QString &account);
// Replaces the account's value in place; an empty value removes it.
// True when the keyring confirmed the change.
bool save(const QString &value, const QString &account);
bool remove(const QString &account); // true also when there was no item

void setTimeoutMs(int ms); // default 10 s

} // namespace KeychainStore
