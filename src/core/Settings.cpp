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
#include <QRegularExpression>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSettings>
#include <QStandardPaths>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace Settings {

namespace {

// What a settings file was when the app last read or wrote it: another
// program's write changes one of these.
struct Stamp {
    bool exists = false; // a file; a folder in its place is no version of the settings
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    qint64 modified = 0; // nanoseconds

    static Stamp of(const QString &path, int *kind = nullptr)
    {
        struct ::stat st { };
        const bool found = ::stat(QFile::encodeName(path).constData(), &st) == 0;
        if (kind)
            *kind = found ? int(st.st_mode & S_IFMT) : errno == ENOENT ? 0 : -1;
        if (!found || !S_ISREG(st.st_mode))
            return {};
        return { true, st.st_dev, st.st_ino, st.st_size, qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec };
    }
    bool operator==(const Stamp &) const = default;
};

// One change made by the app: a value set, or a key removed with its group.
struct Edit {
    QString key;
    QVariant value;
    bool removal = false;
    quint64 version = 0;

    void applyTo(QHash<QString, QVariant> &values) const
    {
        if (!removal) {
            values.insert(key, value);
            return;
        }
        // As in QSettings, a key goes with the keys of its group.
        const QString group = key + QLatin1Char('/');
        values.remove(key);
        values.removeIf([&group](const auto &it) { return it.key().startsWith(group); });
    }
};

// The values of one settings file, shared by the callers (any thread) and
// the writer thread's jobs.
struct Store {
    QString path;
    std::mutex mutex; // guards everything below
    QHash<QString, QVariant> values;
    // The errno that kept the file from being read (it exists but cannot be
    // read): nothing is written over a file the app does not know, and the
    // next write reads it again first.
    int loadError = 0;
    // The file as last read or written; another stamp means another
    // program wrote it, and it is read again before the next write.
    Stamp stamp;
    // The app's changes that are not on disk yet, oldest first: they go
    // over the file's values when it is read again.
    QList<Edit> edits;
    quint64 version = 0; // bumped by every change
    quint64 writtenVersion = 0; // the newest version on disk
    int lastError = 0; // of the newest write, 0 when it reached the disk
};

std::mutex g_mutex; // guards the two below
QHash<QString, std::shared_ptr<Store>> g_stores; // by file path
std::function<void(const QString &, int, bool)> g_outcomeHandler;

// A hidden name beside the settings file that nobody else uses.
QString scratchPath(const QString &folder)
{
    return folder + QStringLiteral("/.settings-") + QString::number(QRandomGenerator::global()->generate64(), 16)
        + QStringLiteral(".ini");
}

// Reads the settings file `path` into `values`, and its stamp from before
// the read; 0, or the errno that kept it from being read. A missing file
// has no values.
int readValues(const QString &path, QHash<QString, QVariant> &values, Stamp &stamp)
{
    values.clear();
    stamp = Stamp::of(path);
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? 0 : errno;
    struct ::stat st { };
    const int error = ::fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
    ::close(fd);
    if (error != 0)
        return error;
    const QSettings ini(path, QSettings::IniFormat);
    if (ini.status() == QSettings::AccessError)
        return EACCES;
    for (const QString &key : ini.allKeys())
        values.insert(key, ini.value(key));
    return 0;
}

std::shared_ptr<Store> load(const QString &path)
{
    auto store = std::make_shared<Store>();
    store->path = path;
    store->loadError = readValues(path, store->values, store->stamp);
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
    // Scratch files and probes go where the file at the end of a link is.
    const QString folder = QFileInfo(SecurityGuard::writeTarget(real)).absolutePath();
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

// Main thread: tells the outcome of a write of `file`.
void tellOutcome(const QString &file, int error, bool reading)
{
    onMainThread([file, error, reading] {
        std::function<void(const QString &, int, bool)> handler;
        {
            std::lock_guard lock(g_mutex);
            handler = g_outcomeHandler;
        }
        if (handler)
            handler(file, error, reading);
    });
}

// Writer thread: writes the store's values as they are now. A file that
// could not be read, or that another program has written since, is read
// first, and the app's changes not yet on disk go over what it holds. A
// file that has gone takes nothing from the app: its values are written.
void writeStore(const std::shared_ptr<Store> &store)
{
    int kind = 0; // S_IFMT, 0 when missing, -1 when unknown
    const Stamp now = Stamp::of(store->path, &kind);
    bool reread = false;
    {
        std::lock_guard lock(store->mutex);
        if (store->loadError != 0 && (kind == 0 || kind == S_IFDIR)) {
            // Nothing there to lose: the write puts the app's values in
            // place, or says that a folder is in the way.
            store->loadError = 0;
        }
        reread = store->loadError != 0 || (now.exists && !(now == store->stamp));
    }
    if (reread) {
        QHash<QString, QVariant> values;
        Stamp stamp;
        const int error = readValues(store->path, values, stamp);
        std::lock_guard lock(store->mutex);
        if (error != 0) {
            store->loadError = error;
            store->lastError = error;
            tellOutcome(store->path, error, true);
            return;
        }
        for (const Edit &edit : std::as_const(store->edits))
            edit.applyTo(values);
        store->values = values;
        store->stamp = stamp;
        store->loadError = 0;
    }

    QHash<QString, QVariant> snapshot;
    quint64 version = 0;
    {
        std::lock_guard lock(store->mutex);
        snapshot = store->values;
        version = store->version;
    }
    const int error = writeValues(store->path, snapshot);
    const Stamp written = error == 0 ? Stamp::of(store->path) : Stamp();
    {
        std::lock_guard lock(store->mutex);
        if (error == 0) {
            store->writtenVersion = std::max(store->writtenVersion, version);
            store->edits.removeIf([version](const Edit &edit) { return edit.version <= version; });
            store->stamp = written;
        }
        store->lastError = error;
    }
    tellOutcome(store->path, error, false);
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

void change(Edit edit)
{
    const std::shared_ptr<Store> store = current();
    {
        std::lock_guard lock(store->mutex);
        edit.version = ++store->version;
        edit.applyTo(store->values);
        // A later change of the same key makes an earlier one moot, except
        // the removal of a group under a value set again.
        store->edits.removeIf(
            [&edit](const Edit &earlier) { return earlier.key == edit.key && (!earlier.removal || edit.removal); });
        store->edits.append(std::move(edit));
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
    change(Edit{ key, asStored(v) });
}

void remove(const QString &key)
{
    change(Edit{ key, {}, true });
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

void sweepInterruptedWrites()
{
    const QString path = filePath();
    SecurityGuard::sweepInterruptedWrites(path);
    // Scratch files, with the temporary files of their own writes and of
    // QSettings, beside the settings file and the end of its links.
    static const QRegularExpression scratch(
        QStringLiteral("\\A\\.?\\.settings-[0-9a-f]{1,16}\\.ini(\\.tmp-[0-9a-f]{1,16}|\\.[A-Za-z0-9]{6})?\\z"));
    const QString folder = QFileInfo(path).absolutePath();
    SecurityGuard::sweepUnheldFiles(folder, scratch);
    const QString targetFolder = QFileInfo(SecurityGuard::writeTarget(path)).absolutePath();
    if (targetFolder != folder)
        SecurityGuard::sweepUnheldFiles(targetFolder, scratch);
}

void setWriteOutcomeHandler(std::function<void(const QString &file, int error, bool reading)> handler)
{
    std::lock_guard lock(g_mutex);
    g_outcomeHandler = std::move(handler);
}

} // namespace Settings
