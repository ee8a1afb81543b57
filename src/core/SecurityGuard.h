#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

class QIODevice;

// Rules that keep files, requests and secrets where they belong.
namespace SecurityGuard {

// The file `fileName` inside `folder`, or none when the name could point
// anywhere else (separators, "." or "..", blanks only).
std::optional<QString> safeAudioFileURL(const QString &folder, const QString &fileName);

// Writes the bytes atomically into an owner-only file (mode 0600 from the
// first byte on). True when everything succeeded.
bool writePrivateData(const QByteArray &data, const QString &path);
// The same, with `fill` writing the content into the temporary file (it
// returns whether all of it went in); nothing is replaced when it fails.
bool writePrivateFile(const QString &path, const std::function<bool(QIODevice &)> &fill);

// Copies an unreadable store file byte for byte to "<stem>.corrupted.<unix
// seconds>.json" beside it, owner-only, and checks the copy against the
// original. The copy's path, or none when no verified copy exists.
std::optional<QString> backupUnreadableFile(const QString &path, const QString &stem);

// The official service's origin: a setting ("talvik.mac.officialServiceOrigin")
// with a built-in default.
QString officialServiceOrigin();
bool isOfficialTalvikOrigin(const QString &server);
bool isSafeEndpointURL(const QString &endpoint);
bool looksLikeSecret(const QString &text);

// Replaces bearer values and common API-token shapes with "[REDACTED]".
QString redactSecrets(const QString &text);

} // namespace SecurityGuard
