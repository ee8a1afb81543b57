#include "core/Settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSettings>
#include <QStandardPaths>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace Settings {

namespace {

thread_local int t_lastWriteError = 0;
thread_local quint64 t_changeCount = 0;
std::function<void(int)> &failureHandler()
{
    static std::function<void(int)> handler;
    return handler;
}

QSettings open()
{
    return QSettings(filePath(), QSettings::IniFormat);
}

// A hidden name beside the settings file that nobody else uses.
QString scratchPath(const QString &folder)
{
    return folder + QStringLiteral("/.settings-") + QString::number(QRandomGenerator::global()->generate64(), 16)
        + QStringLiteral(".ini");
}

// The file's bytes; none when it exists but cannot be read.
std::optional<QByteArray> readAll(const QString &path)
{
    QFile f(path);
    if (!f.exists())
        return QByteArray();
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError)
        return std::nullopt;
    return bytes;
}

// A value as the INI file gives it back: lists and byte arrays keep their
// kind, everything else is its text (one-element lists read back as text).
bool sameStored(const QVariant &a, const QVariant &b)
{
    if (a.typeId() == QMetaType::QByteArray || b.typeId() == QMetaType::QByteArray)
        return a.toByteArray() == b.toByteArray();
    if (a.typeId() == QMetaType::QStringList || b.typeId() == QMetaType::QStringList)
        return a.toStringList() == b.toStringList();
    return a.toString() == b.toString();
}

// Why files cannot be written in `folder`: the errno of a checked write of
// `size` bytes there (EIO when that write succeeds after all).
int probeWriteError(const QString &folder, qsizetype size)
{
    const QString probe = scratchPath(folder);
    const auto result = SecurityGuard::writePrivateData(QByteArray(size, ' '), probe);
    QFile::remove(probe);
    return result.ok() ? EIO : result.error;
}

// QSettings replaces its file through QSaveFile, which on a full disk can put
// a cut-short file in place and report success. So QSettings only ever
// writes scratch copies here: the edit is made on a copy of the file, the
// copy's bytes are read back through a second copy and compared with what
// QSettings meant to write, and only bytes that say all of it replace the
// settings file through the checked write.
SecurityGuard::WriteResult change(const std::function<void(QSettings &)> &edit)
{
    ++t_changeCount;
    const QString real = filePath();
    const QString folder = QFileInfo(real).absolutePath();
    const SecurityGuard::WriteOptions scratchOnly{ false };
    QStringList scratches;
    const auto cleanup = qScopeGuard([&scratches] {
        for (const QString &s : std::as_const(scratches))
            QFile::remove(s);
    });
    const auto fail = [](int error) {
        t_lastWriteError = error;
        if (const auto &handler = failureHandler())
            handler(error);
        return SecurityGuard::WriteResult{ error };
    };

    if (!QDir().mkpath(folder))
        return fail(QFileInfo(QFileInfo(folder).path()).isWritable() ? EIO : EACCES);
    const std::optional<QByteArray> current = readAll(real);
    if (!current)
        return fail(EACCES);
    const auto writeScratch = [&](const QByteArray &bytes) -> std::optional<QString> {
        const QString path = scratchPath(folder);
        const auto r = SecurityGuard::writePrivateFile(
            path, [&bytes](QIODevice &d) { return d.write(bytes) == bytes.size(); }, scratchOnly);
        if (!r)
            return std::nullopt;
        scratches.append(path);
        return path;
    };

    const auto edited = writeScratch(*current);
    if (!edited)
        return fail(probeWriteError(folder, current->size() + 1));
    QHash<QString, QVariant> meant;
    {
        QSettings s(*edited, QSettings::IniFormat);
        edit(s);
        s.sync();
        if (s.status() != QSettings::NoError)
            return fail(probeWriteError(folder, current->size() + 4096));
        for (const QString &key : s.allKeys())
            meant.insert(key, s.value(key));
    }
    const std::optional<QByteArray> bytes = readAll(*edited);
    const auto check = bytes ? writeScratch(*bytes) : std::nullopt;
    if (!check)
        return fail(probeWriteError(folder, current->size() + 4096));
    {
        QSettings back(*check, QSettings::IniFormat);
        const QStringList keys = back.allKeys();
        bool whole = back.status() == QSettings::NoError && keys.size() == meant.size();
        for (const QString &key : keys) {
            whole = whole && meant.contains(key) && sameStored(meant.value(key), back.value(key));
        }
        if (!whole)
            return fail(probeWriteError(folder, current->size() + 4096));
    }

    struct ::stat before { };
    const bool hadFile = ::stat(QFile::encodeName(real).constData(), &before) == 0;
    const auto result = SecurityGuard::writePrivateData(*bytes, real);
    if (!result)
        return fail(result.error);
    // QSettings re-reads a file whose size or modification time (in whole
    // milliseconds) changed; a change of the same size within the same
    // millisecond would go unseen, so the time moves on by one.
    if (hadFile) {
        struct ::stat after { };
        const auto ms
            = [](const struct ::stat &st) { return qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000; };
        if (::stat(QFile::encodeName(real).constData(), &after) == 0 && ms(after) <= ms(before)) {
            const qint64 next = ms(before) + 1;
            const struct timespec times[2]
                = { { 0, UTIME_OMIT }, { time_t(next / 1000), long(next % 1000) * 1000000 } };
            ::utimensat(AT_FDCWD, QFile::encodeName(real).constData(), times, 0);
        }
    }
    t_lastWriteError = 0;
    return result;
}

} // namespace

QString filePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/TalvikMac/settings.ini");
}

QVariant value(const QString &key, const QVariant &fallback)
{
    return open().value(key, fallback);
}

bool contains(const QString &key)
{
    return open().contains(key);
}

SecurityGuard::WriteResult setValue(const QString &key, const QVariant &v)
{
    return change([&](QSettings &s) { s.setValue(key, v); });
}

SecurityGuard::WriteResult remove(const QString &key)
{
    return change([&](QSettings &s) { s.remove(key); });
}

QStringList stringList(const QString &key, const QStringList &fallback)
{
    QSettings s = open();
    if (!s.contains(key))
        return fallback;
    return s.value(key).toStringList();
}

bool boolean(const QString &key, bool fallback)
{
    QSettings s = open();
    if (!s.contains(key))
        return fallback;
    const QVariant v = s.value(key);
    return v.toString() == QLatin1String("true") || v.toString() == QLatin1String("1") || v.toBool();
}

quint64 changeCount()
{
    return t_changeCount;
}

int lastWriteError()
{
    return t_lastWriteError;
}

void setWriteFailureHandler(std::function<void(int error)> handler)
{
    failureHandler() = std::move(handler);
}

} // namespace Settings
