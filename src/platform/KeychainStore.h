#pragma once

#include <QString>
#include <functional>

class QObject;

// One text secret per account name in the Secret Service (gnome-keyring,
// KWallet), under the service "<app id>.secrets". No call ever waits: each
// reports its end later on the main thread, and a keyring that never answers
// (a locked one whose unlock prompt never comes) is a failure after the
// time-out, not a frozen window.
namespace KeychainStore {

inline constexpr const char *kServiceName = "app.talvik.mac.secrets";
inline constexpr const char *kSessionTokenAccount = "talvik.session.token";

void setTimeoutMs(int ms); // default 10 s

// Asynchronous calls: they return at once and never wait on the calling
// thread. `done` runs later on the main thread, exactly once, and only while
// `context` (an object living on the main thread) still exists. A keyring that
// does not answer within the time-out ends as a failure.
enum class ReadStatus { found, absent, failed };
// Why a call failed.
enum class Failure {
    none,
    noKeyring,  // no Secret Service (nor wallet) on the session bus, or no bus
    noAnswer,   // the keyring did not answer in time (locked, its prompt never came)
    refused,    // the keyring refused: locked, or the unlock was cancelled
    other,
};
struct ReadResult {
    ReadStatus status = ReadStatus::failed;
    QString value; // set only when found
    Failure failure = Failure::none; // set only when failed
};
// `timeoutMs` (when above 0 and shorter) replaces the common time-out for this read.
void read(const QString &account, QObject *context, std::function<void(const ReadResult &)> done, int timeoutMs = 0);
// Replaces the account's value in place; an empty value removes it. `done`
// gets true when the keyring confirmed the change.
void write(const QString &value, const QString &account, QObject *context, std::function<void(bool)> done);
// True also when there was no item.
void erase(const QString &account, QObject *context, std::function<void(bool)> done);

// Why the last call that failed did (main thread): a caller reads it in its
// `done` to say what went wrong.
Failure lastFailure();
// The failure in Korean, with what the user can do: "키링이 없습니다. …"
// apart from a locked one.
QString failureText(Failure failure);

// Tests: makes every read end as `failed` without asking the keyring.
void setReadFailureForTesting(bool fail);

} // namespace KeychainStore
