#include "core/Settings.h"

#include "core/FileErrors.h"
#include "core/FileWriter.h"
#include "core/SecurityGuard.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QPointer>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSettings>
#include <QStandardPaths>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>

namespace Settings {

namespace {

// The values of one settings file, shared by the callers (any thread) and
// the writer thread's jobs.
struct Store {
    QString path;
    std::mutex mutex; // guards everything below
    QHash<QString, QVariant> values;
    // The errno that kept the file from being read (it exists but cannot be
    // read): nothing is written over a file the app does not know.
    int loadError = 0;
    quint64 version = 0; // bumped by every change
    quint64 writtenVersion = 0; // the newest version on disk
    int lastError = 0; // of the newest write, 0 when it reached the disk
};

std::mutex g_mutex; // guards the two below
QHash<QString, std::shared_ptr<Store>> g_stores; // by file path
std::function<void(const QString &, int)> g_outcomeHandler;

// A hidden name beside the settings file that nobody else uses.
QString scratchPath(const QString &folder)
{
    return folder + QStringLiteral("/.settings-") + QString::number(QRandomGenerator::global()->generate64(), 16)
        + QStringLiteral(".ini");
}

std::shared_ptr<Store> load(const QString &path)
{
    auto store = std::make_shared<Store>();
    store->path = path;
    QFile file(path);
    if (file.exists()) {
        if (!file.open(QIODevice::ReadOnly)) {
            store->loadError = EACCES;
            return store;
        }
        file.close();
        const QSettings ini(path, QSettings::IniFormat);
        for (const QString &key : ini.allKeys())
            store->values.insert(key, ini.value(key));
    }
    return store;
}

// The store of the settings file of this moment, read at the first use of
// its path (the folders move with the environment, as in tests; writes
// queued for a former path still go there).
std::shared_ptr<Store> current()
{
    const QString path = filePath();
    std::lock_guard lock(g_mutex);
    std::shared_ptr<Store> &store = g_stores[path];
    if (!store)
        store = load(path);
    return store;
}

// A value as the INI file gives it back: lists of texts and byte arrays keep
// their kind (a one-element list reads back as its text, an empty one as no
// value), numbers and switches are their text; other kinds come back whole.
QVariant asStored(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::UnknownType:
    case QMetaType::QByteArray:
    case QMetaType::QString:
        return v;
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        const QVariantList items = v.toList();
        QStringList texts;
        for (const QVariant &item : items) {
            const QVariant stored = asStored(item);
            if (stored.typeId() != QMetaType::QString)
                return v;
            texts.append(stored.toString());
        }
        if (texts.isEmpty())
            return QVariant();
        if (texts.size() == 1)
            return texts.first();
        return texts;
    }
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::QChar:
        return v.toString();
    default:
        return v;
    }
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

// Whether two values are stored alike: lists and byte arrays keep their
// kind, everything else is its text.
bool sameStored(const QVariant &a, const QVariant &b)
{
    if (a.typeId() == QMetaType::QByteArray || b.typeId() == QMetaType::QByteArray)
        return a.toByteArray() == b.toByteArray();
    if (a.typeId() == QMetaType::QStringList || b.typeId() == QMetaType::QStringList)
        return a.toStringList() == b.toStringList();
    return a.toString() == b.toString();
}

// Why files cannot be written in `folder`: the errno of a checked write of
// `size` bytes there (FileErrors::kProgramFault when that write succeeds after all).
int probeWriteError(const QString &folder, qsizetype size)
{
    const QString probe = scratchPath(folder);
    const auto result = SecurityGuard::writePrivateData(QByteArray(size, ' '), probe);
    QFile::remove(probe);
    return result.ok() ? FileErrors::kProgramFault : result.error;
}

// Replaces the settings file `real` with `values`; 0 or the errno (the file
// then keeps its former content).
//
// QSettings replaces its file through QSaveFile, which on a full disk can put
// a cut-short file in place and report success. So QSettings only ever
// writes scratch files here: the values go into a fresh scratch file, its
// bytes are read back through a second copy and compared with what QSettings
// meant to write, and only bytes that say all of it replace the settings
// file through the checked write.
int writeValues(const QString &real, const QHash<QString, QVariant> &values)
{
    const QString folder = QFileInfo(real).absolutePath();
    const SecurityGuard::WriteOptions scratchOnly{ false };
    QStringList scratches;
    const auto cleanup = qScopeGuard([&scratches] {
        for (const QString &s : std::as_const(scratches))
            QFile::remove(s);
    });

    if (!QDir().mkpath(folder))
        return QFileInfo(QFileInfo(folder).path()).isWritable() ? EIO : EACCES;
    const qsizetype probeSize = QFileInfo(real).size() + 4096;
    const auto writeScratch = [&](const QByteArray &bytes) -> std::optional<QString> {
        const QString path = scratchPath(folder);
        const auto r = SecurityGuard::writePrivateFile(
            path, [&bytes](QIODevice &d) { return d.write(bytes) == bytes.size(); }, scratchOnly);
        if (!r)
            return std::nullopt;
        scratches.append(path);
        return path;
    };

    // Created owner-only first: QSettings keeps the mode of the file it replaces.
    const auto edited = writeScratch(QByteArray());
    if (!edited)
        return probeWriteError(folder, probeSize);
    QHash<QString, QVariant> meant;
    {
        QSettings s(*edited, QSettings::IniFormat);
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            s.setValue(it.key(), it.value());
        s.sync();
        if (s.status() != QSettings::NoError)
            return probeWriteError(folder, probeSize);
        for (const QString &key : s.allKeys())
            meant.insert(key, s.value(key));
    }
    const std::optional<QByteArray> bytes = readAll(*edited);
    const auto check = bytes ? writeScratch(*bytes) : std::nullopt;
    if (!check)
        return probeWriteError(folder, probeSize);
    {
        QSettings back(*check, QSettings::IniFormat);
        const QStringList keys = back.allKeys();
        bool whole = back.status() == QSettings::NoError && keys.size() == meant.size();
        for (const QString &key : keys) {
            whole = whole && meant.contains(key) && sameStored(meant.value(key), back.value(key));
        }
        if (!whole)
            return probeWriteError(folder, probeSize);
    }

    struct ::stat before { };
    const bool hadFile = ::stat(QFile::encodeName(real).constData(), &before) == 0;
    const auto result = SecurityGuard::writePrivateData(*bytes, real);
    if (!result)
        return result.error;
    // A QSettings reader of this file elsewhere in the process re-reads it
    // only when its size or modification time (in whole milliseconds)
    // changed; a change of the same size within the same millisecond would
    // go unseen, so the time moves on by one.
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
    return 0;
}

// Runs `f` on the main thread's next turn (not at all without an application).
void onMainThread(std::function<void()> f)
{
    if (QCoreApplication *app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, std::move(f), Qt::QueuedConnection);
}

// Writer thread: writes the store's values as they are now.
void writeStore(const std::shared_ptr<Store> &store)
{
    QHash<QString, QVariant> snapshot;
    quint64 version = 0;
    int error = 0;
    {
        std::lock_guard lock(store->mutex);
        snapshot = store->values;
        version = store->version;
        error = store->loadError;
    }
    if (error == 0)
        error = writeValues(store->path, snapshot);
    {
        std::lock_guard lock(store->mutex);
        if (error == 0)
            store->writtenVersion = std::max(store->writtenVersion, version);
        store->lastError = error;
    }
    onMainThread([file = store->path, error] {
        std::function<void(const QString &, int)> handler;
        {
            std::lock_guard lock(g_mutex);
            handler = g_outcomeHandler;
        }
        if (handler)
            handler(file, error);
    });
}

void queueWrite(const std::shared_ptr<Store> &store)
{
    // QSettings cannot run once the application object has gone (its
    // shared state goes with it): the writes end before that, after the
    // event loop, with no window left.
    static std::once_flag atEnd;
    std::call_once(atEnd, [] { qAddPostRoutine([] { FileWriter::shared().flush(); }); });
    // Writes pile up into one: the job writes the values of when it runs.
    FileWriter::shared().submit(store->path, [store] { writeStore(store); });
}

void change(const std::function<void(QHash<QString, QVariant> &)> &edit)
{
    const std::shared_ptr<Store> store = current();
    {
        std::lock_guard lock(store->mutex);
        edit(store->values);
        ++store->version;
    }
    queueWrite(store);
}

} // namespace

QString filePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/TalvikMac/settings.ini");
}

QVariant value(const QString &key, const QVariant &fallback)
{
    const std::shared_ptr<Store> store = current();
    std::lock_guard lock(store->mutex);
    const auto it = store->values.constFind(key);
    return it != store->values.constEnd() ? *it : fallback;
}

bool contains(const QString &key)
{
    const std::shared_ptr<Store> store = current();
    std::lock_guard lock(store->mutex);
    return store->values.contains(key);
}

void setValue(const QString &key, const QVariant &v)
{
    change([&](QHash<QString, QVariant> &values) { values.insert(key, asStored(v)); });
}

void remove(const QString &key)
{
    // As in QSettings, a key goes with the keys of its group.
    const QString group = key + QLatin1Char('/');
    change([&](QHash<QString, QVariant> &values) {
        values.remove(key);
        values.removeIf([&group](const auto &it) { return it.key().startsWith(group); });
    });
}

QStringList stringList(const QString &key, const QStringList &fallback)
{
    const std::shared_ptr<Store> store = current();
    std::lock_guard lock(store->mutex);
    const auto it = store->values.constFind(key);
    return it != store->values.constEnd() ? it->toStringList() : fallback;
}

bool boolean(const QString &key, bool fallback)
{
    const std::shared_ptr<Store> store = current();
    std::lock_guard lock(store->mutex);
    const auto it = store->values.constFind(key);
    if (it == store->values.constEnd())
        return fallback;
    const QString text = it->toString();
    return text == QLatin1String("true") || text == QLatin1String("1") || it->toBool();
}

void whenWritten(QObject *context, std::function<void(int error)> done)
{
    const std::shared_ptr<Store> store = current();
    quint64 version = 0;
    {
        std::lock_guard lock(store->mutex);
        version = store->version;
    }
    // Every change so far has queued its write before this job: by the time
    // it runs, the newest of them has ended.
    FileWriter::shared().append([store, version, guard = QPointer<QObject>(context), done = std::move(done)] {
        int error = 0;
        {
            std::lock_guard lock(store->mutex);
            if (store->writtenVersion < version)
                error = store->lastError != 0 ? store->lastError : EIO;
        }
        onMainThread([guard, done, error] {
            if (guard)
                done(error);
        });
    });
}

void retryWrite()
{
    queueWrite(current());
}

void flush()
{
    FileWriter::shared().flush();
}

void setWriteOutcomeHandler(std::function<void(const QString &file, int error)> handler)
{
    std::lock_guard lock(g_mutex);
    g_outcomeHandler = std::move(handler);
}

} // namespace Settings
