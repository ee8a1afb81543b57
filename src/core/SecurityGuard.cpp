#include "core/SecurityGuard.h"

#include "core/Clock.h"
#include "core/Settings.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTextBoundaryFinder>
#include <QUrl>

#include <cmath>
#include <sys/stat.h>

namespace SecurityGuard {

std::optional<QString> safeAudioFileURL(const QString &folder, const QString &fileName)
{
    const QString name = fileName.trimmed();
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\'))
        || name == QLatin1String(".") || name == QLatin1String(".."))
        return std::nullopt;
    const QString dir = QDir::cleanPath(folder);
    const QString full = QDir::cleanPath(dir + QLatin1Char('/') + name);
    if (QFileInfo(full).path() != dir)
        return std::nullopt;
    return full;
}

bool writePrivateData(const QByteArray &data, const QString &path)
{
    return writePrivateFile(path, [&data](QIODevice &f) { return f.write(data) == data.size(); });
}

bool writePrivateFile(const QString &path, const std::function<bool(QIODevice &)> &fill)
{
    QSaveFile f(path);
    // The temporary file is created owner-only before any byte goes in.
    if (!f.open(QIODevice::WriteOnly))
        return false;
    if (!f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        f.cancelWriting();
        return false;
    }
    if (!fill(f)) {
        f.cancelWriting();
        return false;
    }
    if (!f.commit())
        return false;
    // The target now is the former temporary file; check it stayed private.
    return ::chmod(QFile::encodeName(path).constData(), 0600) == 0;
}

std::optional<QString> backupUnreadableFile(const QString &path, const QString &stem)
{
    const QFileInfo info(path);
    const qint64 seconds = qint64(std::floor(Clock::instance()->now().unixSeconds()));
    const QString backup = info.dir().filePath(QStringLiteral("%1.corrupted.%2.json").arg(stem).arg(seconds));
    QFile::remove(backup);
    if (!QFile::copy(path, backup))
        return std::nullopt;
    QFile a(path), b(backup);
    if (!a.open(QIODevice::ReadOnly) || !b.open(QIODevice::ReadOnly) || a.readAll() != b.readAll())
        return std::nullopt;
    QFile::setPermissions(backup, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return backup;
}

QString officialServiceOrigin()
{
    return Settings::value(QStringLiteral("talvik.mac.officialServiceOrigin"),
                           QStringLiteral("https://talvik.app"))
        .toString();
}

bool isOfficialTalvikOrigin(const QString &server)
{
    const QUrl url(server.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().toLower() != QLatin1String("https"))
        return false;
    const QString host = url.host().toLower();
    const QString official = QUrl(officialServiceOrigin()).host().toLower();
    if (host.isEmpty() || official.isEmpty())
        return false;
    return host == official || host == QLatin1String("api.") + official;
}

bool isSafeEndpointURL(const QString &endpoint)
{
    const QString trimmed = endpoint.trimmed();
    if (trimmed.isEmpty())
        return false;
    const QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    if (scheme == QLatin1String("http")) {
        const QString host = url.host().toLower();
        return host == QLatin1String("127.0.0.1") || host == QLatin1String("localhost")
            || host == QLatin1String("::1");
    }
    return false;
}

static int graphemeCount(const QString &s)
{
    QTextBoundaryFinder f(QTextBoundaryFinder::Grapheme, s);
    int n = 0;
    while (f.toNextBoundary() != -1)
        ++n;
    return n;
}

bool looksLikeSecret(const QString &text)
{
    const QString t = text.trimmed();
    if (t.contains(QLatin1String("-----BEGIN ")) && t.contains(QLatin1String("PRIVATE KEY-----")))
        return true;
    static const char *const prefixes[] = {
        "sk-",          // OpenAI secret keys
        "sk_live_",     // Stripe live secret keys
        "sk_test_",     // Stripe test secret keys
        "ghp_",         // GitHub personal access tokens
        "gho_",         // GitHub OAuth access tokens
        "ghu_",         // GitHub user-to-server tokens
        "cfat_",        // Cloudflare account API tokens
        "AKIA",         // AWS access key IDs
        "xoxb-",        // Slack bot tokens
        "xoxp-",        // Slack user tokens
        "Bearer ",      // HTTP bearer credentials
        "eyJ",          // JSON Web Tokens: base64url of {"
    };
    if (graphemeCount(t) < 20)
        return false;
    for (const char *p : prefixes) {
        if (t.startsWith(QLatin1String(p)))
            return true;
    }
    return false;
}

QString redactSecrets(const QString &text)
{
    // The bearer token part also takes the base64 characters + / = so no tail is left.
    static const QRegularExpression patterns[] = {
        QRegularExpression(QStringLiteral("Bearer\\s+[A-Za-z0-9._\\-+/=]+")),
        QRegularExpression(QStringLiteral("sk-[A-Za-z0-9_\\-]{12,}")),
        QRegularExpression(QStringLiteral("ghp_[A-Za-z0-9]{20,}")),
        QRegularExpression(QStringLiteral("cfat_[A-Za-z0-9_\\-]{16,}")),
        QRegularExpression(QStringLiteral("AKIA[A-Z0-9]{16}")),
    };
    QString out = text;
    for (const auto &re : patterns) {
        if (re.isValid())
            out.replace(re, QStringLiteral("[REDACTED]"));
    }
    return out;
}

} // namespace SecurityGuard
