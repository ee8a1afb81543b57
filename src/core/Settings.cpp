#include "core/Settings.h"

#include "core/FileErrors.h"
#include "core/FileWriter.h"
#include "core/IniFormat.h"
#include "core/RoomGate.h"
#include "core/SecurityGuard.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QPointer>
#include <QRegularExpression>
#include <QStandardPaths>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace Settings {

namespace {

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
    // The values as the file held them when last read or written: what
    // another program changed since is told apart from them.
    QHash<QString, QVariant> onDisk;
    // The errno that kept the file from being read (it exists but cannot be
    // read): nothing is written over a file the app does not know, and the
    // next write reads it again first.
    int loadError = 0;
    // The file's bytes as last read or written. Each write reads the file
    // first: other bytes are another program's change, whatever its size and
    // times say (a rewrite of the same size within one tick of the clock
    // leaves both as they were).
    QByteArray diskBytes;
    // The app's changes that are not on disk yet, oldest first: they go
    // over the file's values when it is read again.
    QList<Edit> edits;
    quint64 version = 0; // bumped by every change
    quint64 writtenVersion = 0; // the newest version on disk
    int lastError = 0; // of the newest write, 0 when it reached the disk
    // Keys that another program changed in the file and whose change the
    // app's own goes over; told once the write that does so is on disk.
    QStringList replaced;
};

std::mutex g_mutex; // guards the three below
QHash<QString, std::shared_ptr<Store>> g_stores; // by file path
std::function<void(const QString &, int, bool)> g_outcomeHandler;
std::function<void(const QString &, const QStringList &)> g_replacedHandler;

// Reads the bytes of the settings file `path` as they are on disk now (a
// missing file has none, and `exists` false); 0, or the errno that kept it
// from being read (EISDIR for a folder in its place).
int readBytes(const QString &path, QByteArray &bytes, bool &exists)
{
    bytes.clear();
    exists = false;
    const QByteArray name = QFile::encodeName(path);
    // Not held up by a pipe in its place.
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return errno == ENOENT ? 0 : errno;
    struct ::stat st { };
    int error = ::fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
    if (error == 0) {
        char chunk[16384];
        for (;;) {
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n > 0) {
                bytes.append(chunk, n);
            } else if (n == 0) {
                break;
            } else if (errno != EINTR) {
                error = errno == EAGAIN ? EIO : errno;
                break;
            }
        }
    }
    ::close(fd);
    if (error != 0)
        bytes.clear();
    exists = error == 0;
    return error;
}

std::shared_ptr<Store> load(const QString &path)
{
    auto store = std::make_shared<Store>();
    store->path = path;
    bool exists = false;
    store->loadError = readBytes(path, store->diskBytes, exists);
    store->values = IniFormat::decode(store->diskBytes);
    store->onDisk = store->values;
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

// Creates `folder` and the folders above it that are missing, owner-only;
// 0 or the errno of the first that could not be made.
int makeFolder(const QByteArray &folder)
{
    if (::mkdir(folder.constData(), 0700) == 0 || errno == EEXIST)
        return 0;
    if (errno != ENOENT)
        return errno;
    const qsizetype slash = folder.lastIndexOf('/');
    if (slash <= 0)
        return ENOENT;
    if (const int error = makeFolder(folder.left(slash)))
        return error;
    return ::mkdir(folder.constData(), 0700) == 0 || errno == EEXIST ? 0 : errno;
}

// Replaces the settings file `real` with `bytes` through the checked write;
// 0 or the errno (the file then keeps its former content).
int writeValues(const QString &real, const QByteArray &bytes)
{
    if (const int error = makeFolder(QFile::encodeName(QFileInfo(real).absolutePath())))
        return error;
    const auto result = SecurityGuard::writePrivateData(bytes, real);
    return result ? 0 : result.error;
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

// Main thread: tells that the app's values went over another program's
// change of `keys` in `file`.
void tellReplaced(const QString &file, const QStringList &keys)
{
    onMainThread([file, keys] {
        std::function<void(const QString &, const QStringList &)> handler;
        {
            std::lock_guard lock(g_mutex);
            handler = g_replacedHandler;
        }
        if (handler)
            handler(file, keys);
    });
}

// The value of `key` in `values`, none when it has no value there.
std::optional<QVariant> entry(const QHash<QString, QVariant> &values, const QString &key)
{
    const auto it = values.constFind(key);
    return it != values.constEnd() ? std::optional(*it) : std::nullopt;
}

bool sameEntry(const std::optional<QVariant> &a, const std::optional<QVariant> &b)
{
    return a && b ? sameStored(*a, *b) : !a && !b;
}

// With the store's lock held, after the file was read again as `file` and
// the app's changes not yet on disk made `merged` of it: notes the keys that
// another program changed in the file since the app last read or wrote it
// and that the app's changes go over, and forgets those whose file value is
// the app's again.
void noteReplaced(Store &store, const QHash<QString, QVariant> &file, const QHash<QString, QVariant> &merged)
{
    QStringList touched;
    for (const Edit &edit : std::as_const(store.edits)) {
        touched.append(edit.key);
        if (!edit.removal)
            continue;
        const QString group = edit.key + QLatin1Char('/');
        for (const QHash<QString, QVariant> *values : { &std::as_const(store.onDisk), &file }) {
            for (auto it = values->cbegin(); it != values->cend(); ++it) {
                if (it.key().startsWith(group))
                    touched.append(it.key());
            }
        }
    }
    touched.removeDuplicates();
    touched.sort();
    for (const QString &key : std::as_const(touched)) {
        const std::optional<QVariant> theirs = entry(file, key);
        const bool goesOver = !sameEntry(theirs, entry(merged, key));
        if (!goesOver)
            store.replaced.removeAll(key);
        else if (!sameEntry(entry(store.onDisk, key), theirs) && !store.replaced.contains(key))
            store.replaced.append(key);
    }
}

// Writer thread: writes the store's values as they are now. A file that
// could not be read, or that another program has written since, is read
// first, and the app's changes not yet on disk go over what it holds (and
// are told where they replace a change of that program). A file that has
// gone takes nothing from the app: its values are written. After a write
// that failed for want of room, none is tried until the room holds it.
void writeStore(const std::shared_ptr<Store> &store)
{
    QByteArray found;
    bool exists = false;
    const int readError = readBytes(store->path, found, exists);
    {
        std::lock_guard lock(store->mutex);
        if (readError == EISDIR || (readError == 0 && !exists)) {
            // Nothing there to lose: the write puts the app's values in
            // place, or says that a folder is in the way.
            store->loadError = 0;
        } else if (readError != 0) {
            store->loadError = readError;
            store->lastError = readError;
            tellOutcome(store->path, readError, true);
            return;
        } else if (store->loadError != 0 || found != store->diskBytes) {
            const QHash<QString, QVariant> values = IniFormat::decode(found);
            QHash<QString, QVariant> merged = values;
            for (const Edit &edit : std::as_const(store->edits))
                edit.applyTo(merged);
            noteReplaced(*store, values, merged);
            store->values = merged;
            store->onDisk = values;
            store->diskBytes = found;
            store->loadError = 0;
        }
    }

    QHash<QString, QVariant> snapshot;
    quint64 version = 0;
    {
        std::lock_guard lock(store->mutex);
        snapshot = store->values;
        version = store->version;
    }
    // The content at hand is what the room gate is asked for: nothing is
    // written that would take the disk below its margin.
    const QByteArray bytes = IniFormat::encode(snapshot);
    if (const RoomGate::Answer room = RoomGate::ask(store->path, bytes.size()); !room.fits()) {
        {
            std::lock_guard lock(store->mutex);
            store->lastError = room.error;
        }
        tellOutcome(store->path, room.error, false);
        return;
    }
    const int error = writeValues(store->path, bytes);
    QStringList replaced;
    {
        std::lock_guard lock(store->mutex);
        if (error == 0) {
            store->writtenVersion = std::max(store->writtenVersion, version);
            store->edits.removeIf([version](const Edit &edit) { return edit.version <= version; });
            store->diskBytes = bytes;
            store->onDisk = snapshot;
            replaced.swap(store->replaced);
        }
        store->lastError = error;
    }
    tellOutcome(store->path, error, false);
    if (!replaced.isEmpty())
        tellReplaced(store->path, replaced);
}

void queueWrite(const std::shared_ptr<Store> &store)
{
    // The writes end with the application object, after the event loop,
    // with no window left: the writer's thread does not outlive it.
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
    // Earlier versions wrote scratch files beside the settings file and the
    // end of its links (with the temporary files of their own writes and of
    // QSettings): what a cut-off write of theirs left goes too.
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

void setReplacedChangeHandler(std::function<void(const QString &file, const QStringList &keys)> handler)
{
    std::lock_guard lock(g_mutex);
    g_replacedHandler = std::move(handler);
}

} // namespace Settings
