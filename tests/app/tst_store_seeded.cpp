// A seeded run of everything at once. The real application state runs in a
// child process (this program started again with TALVIK_SEEDED_CHILD set),
// driven line by line: the user's edits to meetings, people and memories, the
// retries of its clock. This process meanwhile plays another program on each
// store file (rewrites whole and in place, appends, truncations, removals,
// links that dangle and come back, chmod, touch, extended attributes, hard
// links, a writer that keeps rewriting), fills and frees a small tmpfs,
// puts a file-size limit on the child, and kills the child at random points
// and starts it again. Every step is drawn from one seed; after every step,
// and at the end once the outside acts are undone, the stores are checked
// against a model of what the user made and deleted:
//
//  - every record the app holds stays (in its memory, and in the store file
//    once the app has written it); nothing the user deleted comes back;
//  - no two records share an id; a record of another program is never
//    dropped in a merge (kept in the store, the app's memory, or a copy);
//  - every external copy decodes, holds one whole version another program
//    wrote and the app had not read, and no version is kept twice;
//  - nothing is written through a link whose target is missing;
//  - the app's writes never take the free space below its margin, and
//    under a file-size limit a retry writes what fits under it;
//  - a store the app did not change is not rewritten;
//  - a kill tears no store and loses nothing that was on disk;
//  - the app never dies.
//
// A failure prints its seed and steps; TALVIK_SEEDED_SEED=<n> (with
// TALVIK_SEEDED_STEPS=<k>) replays it. TALVIK_SEEDED_SECONDS=<s> runs seeds
// from TALVIK_SEEDED_FIRST_SEED on for s seconds (through ctest, give it a
// --timeout above s). To look past a fault it already knows, a run takes
// TALVIK_SEEDED_IGNORE, checks that only print (ids, memory, deleted,
// decodes, file, unsaved, rewrite, dangling, copies, joined, room, limit,
// kill, restart, retry; a dead app always fails), and
// TALVIK_SEEDED_SKIP_KINDS, kinds of steps that are drawn but not taken;
// TALVIK_SEEDED_VERBOSE prints the app's answer after every step.

#include "app/AppState.h"
#include "core/RecordJson.h"
#include "core/RoomGate.h"
#include "core/Stamp.h"
#include "services/BarToolsStore.h"
#include "FileFixtures.h"
#include "LoadedWait.h"
#include "RecordFixtures.h"
#include "ScratchMount.h"
#include "TestSupport.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

// The application state's private parts that the child reaches: a meeting
// put in as the recording workflow does, whether a look at a blocked store
// is running, and which saves failed.
class AppStateTestAccess {
public:
    static void insertMeeting(AppState &s, const MeetingRecord &m) { s.insertMeeting(m, false); }
    static bool lookRunning(const AppState &s) { return s.m_blockedRetryRunning; }
    static bool peopleBlocked(const AppState &s) { return s.storeBlocked(AppState::StoreFile::people); }
    // Blocked by its own file, not only held back by the meetings' block.
    static bool peopleOwnBlock(const AppState &s) { return s.blockOf(AppState::StoreFile::people) != nullptr; }
    static QStringList failed(const AppState &s)
    {
        QStringList out;
        for (auto it = s.m_storeSaveFailures.cbegin(); it != s.m_storeSaveFailures.cend(); ++it) {
            switch (it.key()) {
            case AppState::StoreFile::meetings:
                out << QStringLiteral("meetings");
                break;
            case AppState::StoreFile::people:
                out << QStringLiteral("people");
                break;
            case AppState::StoreFile::memories:
                out << QStringLiteral("memories");
                break;
            case AppState::StoreFile::settings:
                break;
            }
        }
        return out;
    }
};

namespace {

constexpr char kChildEnv[] = "TALVIK_SEEDED_CHILD";
constexpr char kClockEnv[] = "TALVIK_SEEDED_CLOCK";
constexpr char kSizeLimitEnv[] = "TALVIK_SEEDED_FSIZE";

// ---------------------------------------------------------------- the stores

enum class Store { meetings, people, memories };
constexpr Store kStores[] = { Store::meetings, Store::people, Store::memories };

QString stemOf(Store s)
{
    switch (s) {
    case Store::meetings:
        return QStringLiteral("meetings");
    case Store::people:
        return QStringLiteral("people");
    case Store::memories:
        break;
    }
    return QStringLiteral("memories");
}

QString idOf(const MeetingRecord &m)
{
    return m.id;
}
QString idOf(const PersonContact &p)
{
    return p.id.toString(QUuid::WithoutBraces);
}
QString idOf(const MemoryEntry &m)
{
    return m.id.toString(QUuid::WithoutBraces);
}

template <typename T> QStringList idsOf(const QList<T> &list)
{
    QStringList out;
    for (const T &item : list)
        out << idOf(item);
    return out;
}

template <typename T> QByteArray hashOf(const QList<T> &list)
{
    return QCryptographicHash::hash(RecordJson::encodeList(list).value_or(QByteArray()), QCryptographicHash::Md5)
        .toHex();
}

// Runs `f` with a value of the store's record type (for its type only).
template <typename F> auto withType(Store s, F f)
{
    switch (s) {
    case Store::meetings:
        return f(MeetingRecord{});
    case Store::people:
        return f(PersonContact{});
    case Store::memories:
        break;
    }
    return f(MemoryEntry{});
}

// The ids in a store file's bytes, in order; none when they do not decode.
std::optional<QStringList> idsIn(Store s, const QByteArray &bytes)
{
    return withType(s, [&bytes](auto tag) -> std::optional<QStringList> {
        using T = decltype(tag);
        const auto list = RecordJson::decodeList<T>(bytes);
        if (!list)
            return std::nullopt;
        return idsOf(*list);
    });
}

const QStringList kNames{ QStringLiteral("김민수"), QStringLiteral("이영희"), QStringLiteral("박지훈") };
const QStringList kCompanies{ QStringLiteral("A사"), QStringLiteral("B사"), QStringLiteral("C사") };

// ---------------------------------------------------------------- the child

QJsonArray jsonList(const QStringList &list)
{
    return QJsonArray::fromStringList(list);
}

QJsonObject dumpOf(AppState &s)
{
    QJsonObject o;
    o[QStringLiteral("meetings")] = jsonList(idsOf(s.meetings()));
    o[QStringLiteral("people")] = jsonList(idsOf(s.people()));
    o[QStringLiteral("memories")] = jsonList(idsOf(s.barTools()->memories()));
    QJsonObject hash;
    hash[QStringLiteral("meetings")] = QString::fromLatin1(hashOf(s.meetings()));
    hash[QStringLiteral("people")] = QString::fromLatin1(hashOf(s.people()));
    hash[QStringLiteral("memories")] = QString::fromLatin1(hashOf(s.barTools()->memories()));
    o[QStringLiteral("hash")] = hash;
    QJsonObject size;
    size[QStringLiteral("meetings")] = RecordJson::encodeList(s.meetings()).value_or(QByteArray()).size();
    size[QStringLiteral("people")] = RecordJson::encodeList(s.people()).value_or(QByteArray()).size();
    size[QStringLiteral("memories")] = RecordJson::encodeList(s.barTools()->memories()).value_or(QByteArray()).size();
    o[QStringLiteral("size")] = size;
    QStringList blocked;
    if (s.storeWriteBlocked())
        blocked << QStringLiteral("meetings");
    if (AppStateTestAccess::peopleBlocked(s))
        blocked << QStringLiteral("people");
    if (s.barTools()->memoriesWriteBlocked())
        blocked << QStringLiteral("memories");
    o[QStringLiteral("blocked")] = jsonList(blocked);
    // The stores whose own file is blocked: only their block's end reads
    // the file (people held back by the meetings' block keep the version
    // they read before).
    QStringList ownBlock = blocked;
    if (!AppStateTestAccess::peopleOwnBlock(s))
        ownBlock.removeAll(QStringLiteral("people"));
    o[QStringLiteral("ownBlock")] = jsonList(ownBlock);
    o[QStringLiteral("failed")] = jsonList(AppStateTestAccess::failed(s));
    o[QStringLiteral("problem")] = s.storeSaveProblem();
    return o;
}

// Lets every save asked for end and takes the outcomes, also the saves
// those bring (a block that ended saves at once).
void settle(AppState &s)
{
    for (int i = 0; i < 3; ++i) {
        s.flushStore();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

void reply(const QJsonObject &o)
{
    const QByteArray line = QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

void setSizeLimit(qint64 bytes)
{
    struct rlimit limit { };
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = bytes < 0 ? limit.rlim_max : rlim_t(bytes);
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

int childMain(int argc, char **argv)
{
    // As the app's main() does: a write past the file size limit fails
    // with EFBIG instead of ending the process.
    std::signal(SIGXFSZ, SIG_IGN);
    if (qEnvironmentVariableIsSet(kSizeLimitEnv))
        setSizeLimit(qEnvironmentVariable(kSizeLimitEnv).toLongLong());
    QApplication app(argc, argv);
    ManualClock clock(Date::fromUnixSeconds(qEnvironmentVariable(kClockEnv).toDouble()));
    AppState state;
    state.holdStartupWork();
    settle(state);
    reply(dumpOf(state));

    QFile in;
    if (!in.open(stdin, QIODevice::ReadOnly))
        return 2;
    for (;;) {
        const QByteArray line = in.readLine();
        if (line.isEmpty())
            break;
        const QJsonObject op = QJsonDocument::fromJson(line).object();
        const QString kind = op.value(QStringLiteral("op")).toString();
        QJsonObject out;
        if (kind == QLatin1String("addMeeting")) {
            MeetingRecord m = RecordFixtures::meeting(op[QStringLiteral("id")].toString(), op[QStringLiteral("title")].toString());
            m.segments = { RecordFixtures::segment(0, 5, QStringLiteral("화자 1"), m.title) };
            m.speakers = { QStringLiteral("화자 1") };
            AppStateTestAccess::insertMeeting(state, m);
            state.saveStore();
        } else if (kind == QLatin1String("renameSpeaker")) {
            const QString id = op[QStringLiteral("id")].toString();
            if (const MeetingRecord *m = state.meeting(id)) {
                const QString from = m->segments.isEmpty() ? QString() : m->segments.list().first().speaker;
                state.renameSpeaker(id, from, op[QStringLiteral("to")].toString());
            }
        } else if (kind == QLatin1String("deleteMeeting")) {
            state.deleteMeeting(op[QStringLiteral("id")].toString());
        } else if (kind == QLatin1String("addPerson")) {
            state.addPerson(op[QStringLiteral("name")].toString(), op[QStringLiteral("company")].toString());
            if (!state.people().isEmpty())
                out[QStringLiteral("id")] = idOf(state.people().first());
        } else if (kind == QLatin1String("deletePerson")) {
            state.deletePerson(QUuid::fromString(op[QStringLiteral("id")].toString()));
        } else if (kind == QLatin1String("addMemory")) {
            MeetingRecord m = RecordFixtures::meeting(QStringLiteral("memo"), op[QStringLiteral("source")].toString());
            m.decisions = { op[QStringLiteral("text")].toString() };
            state.barTools()->ingestMemories(m);
        } else if (kind == QLatin1String("forgetMemory")) {
            state.barTools()->forgetMemory(QUuid::fromString(op[QStringLiteral("id")].toString()));
        } else if (kind == QLatin1String("retry")) {
            clock.advance(AppState::kSaveRetryMs);
            const QDeadlineTimer deadline(kLoadedWaitMs);
            QCoreApplication::processEvents();
            while (AppStateTestAccess::lookRunning(state) && !deadline.hasExpired()) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                QThread::msleep(1);
            }
        } else if (kind == QLatin1String("sizeLimit")) {
            setSizeLimit(op[QStringLiteral("bytes")].toInteger());
        } else if (kind == QLatin1String("quit")) {
            break;
        }
        if (op[QStringLiteral("settle")].toBool(true))
            settle(state);
        const QJsonObject dump = dumpOf(state);
        for (auto it = dump.begin(); it != dump.end(); ++it)
            out[it.key()] = it.value();
        reply(out);
    }
    return 0;
}

// ---------------------------------------------------------------- steps

enum class Kind {
    addMeeting,
    renameSpeaker,
    deleteMeeting,
    addPerson,
    deletePerson,
    addMemory,
    forgetMemory,
    retry,
    rewriteWhole,
    rewriteInPlace,
    append,
    truncate,
    remove,
    link,
    dangle,
    restore,
    unlink,
    chmod,
    touch,
    xattr,
    hardLink,
    churnStart,
    churnStop,
    fill,
    freeRoom,
    sizeLimit,
    noSizeLimit,
    kill,
    restart,
};

struct KindInfo {
    Kind kind;
    const char *name;
    int weight;
    bool perStore; // an act on one store file
};

const KindInfo kKinds[] = {
    { Kind::addMeeting, "addMeeting", 6, false },
    { Kind::renameSpeaker, "renameSpeaker", 3, false },
    { Kind::deleteMeeting, "deleteMeeting", 3, false },
    { Kind::addPerson, "addPerson", 7, false },
    { Kind::deletePerson, "deletePerson", 3, false },
    { Kind::addMemory, "addMemory", 4, false },
    { Kind::forgetMemory, "forgetMemory", 2, false },
    { Kind::retry, "retry", 6, false },
    { Kind::rewriteWhole, "rewriteWhole", 4, true },
    { Kind::rewriteInPlace, "rewriteInPlace", 3, true },
    { Kind::append, "append", 3, true },
    { Kind::truncate, "truncate", 2, true },
    { Kind::remove, "remove", 2, true },
    { Kind::link, "link", 3, true },
    { Kind::dangle, "dangle", 3, true },
    { Kind::restore, "restore", 3, true },
    { Kind::unlink, "unlink", 2, true },
    { Kind::chmod, "chmod", 1, true },
    { Kind::touch, "touch", 2, true },
    { Kind::xattr, "xattr", 1, true },
    { Kind::hardLink, "hardLink", 1, true },
    { Kind::churnStart, "churnStart", 2, true },
    { Kind::churnStop, "churnStop", 2, false },
    { Kind::fill, "fill", 2, false },
    { Kind::freeRoom, "free", 2, false },
    { Kind::sizeLimit, "sizeLimit", 1, false },
    { Kind::noSizeLimit, "noSizeLimit", 1, false },
    { Kind::kill, "kill", 4, false },
    { Kind::restart, "restart", 1, false },
};

const KindInfo &infoOf(Kind k)
{
    for (const KindInfo &i : kKinds) {
        if (i.kind == k)
            return i;
    }
    return kKinds[0];
}

// One step: its kind, the store it acts on, and two raw draws that the step
// turns into its choices (which record, how full, how long to wait).
struct Step {
    Kind kind = Kind::addMeeting;
    Store store = Store::meetings;
    quint32 a = 0;
    quint32 b = 0;

    QString text() const
    {
        QString s = QString::fromLatin1(infoOf(kind).name);
        if (infoOf(kind).perStore)
            s += QLatin1Char('(') + stemOf(store) + QLatin1Char(')');
        return s + QStringLiteral("[%1,%2]").arg(a % 1000).arg(b % 1000);
    }

    static Step draw(std::mt19937_64 &rng)
    {
        int total = 0;
        for (const KindInfo &i : kKinds)
            total += i.weight;
        int pick = int(rng() % quint64(total));
        Step s;
        for (const KindInfo &i : kKinds) {
            if (pick < i.weight) {
                s.kind = i.kind;
                break;
            }
            pick -= i.weight;
        }
        s.store = kStores[rng() % 3];
        s.a = quint32(rng());
        s.b = quint32(rng());
        return s;
    }
};

// ---------------------------------------------------------------- the model

enum class LinkState { plain, linked, dangling };

struct Version {
    QByteArray bytes;
    bool readByApp = false;
    // How many acts wrote these bytes (a writer that keeps rewriting them
    // is one): each may be kept once.
    int writes = 1;
};

struct StoreModel {
    // Every record the app holds and must keep (until the user deletes it).
    QSet<QString> live;
    // What the user deleted.
    QSet<QString> dead;
    // Records another program wrote, and those it dropped again itself.
    QSet<QString> outside;
    QSet<QString> dropped;
    // Every version another program wrote.
    QList<Version> versions;
    // The external copies seen so far, their bytes and records.
    QSet<QString> copies;
    QList<QByteArray> copyBytes;
    QSet<QString> copyIds;
    int tornCopies = 0; // copies that hold no whole version
    LinkState link = LinkState::plain;
    // Another program changed the file since the app last wrote it.
    bool outsideDirty = false;
    // The app's memory and verdicts at the last look.
    QStringList mem;
    QString memHash;
    bool blocked = false;
    bool ownBlock = false; // by its own file, not only held back by another store's block
    bool failed = false;
    // The file at the last look.
    std::optional<QByteArray> bytes;
    QStringList fileIds;
    Stamp stamp;
};

qint64 roomAt(const QString &path)
{
    struct statvfs st { };
    if (::statvfs(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return qint64(st.f_bavail) * qint64(st.f_frsize);
}

// The least free space of a file system while the app works, sampled.
class RoomWatch {
public:
    explicit RoomWatch(QString path) : m_path(std::move(path)) {}
    void start(qint64 before)
    {
        m_before = before;
        m_least = before;
        m_stop = false;
        m_thread = std::thread([this] {
            while (!m_stop.load()) {
                const qint64 now = roomAt(m_path);
                if (now >= 0)
                    m_least = std::min(m_least.load(), now);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    }
    qint64 stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        const qint64 now = roomAt(m_path);
        if (now >= 0)
            m_least = std::min(m_least.load(), now);
        return m_least;
    }
    qint64 before() const { return m_before; }

private:
    QString m_path;
    qint64 m_before = 0;
    std::atomic<qint64> m_least{ 0 };
    std::atomic<bool> m_stop{ false };
    std::thread m_thread;
};

// The size of the small file system the data folder is mounted on.
constexpr qint64 kScratchBytes = 32 * 1024 * 1024;

// The margin of free space the app keeps below its writes on that file system.
qint64 appMargin()
{
    return RoomGate::marginFor(kScratchBytes);
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Writes `bytes` at `offset` of the file in place (no new inode); `length`
// >= 0 cuts the file there afterwards.
bool writeInPlace(const QString &path, qint64 offset, const QByteArray &bytes, qint64 length = -1)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = ::pwrite(fd, bytes.constData(), size_t(bytes.size()), off_t(offset)) == bytes.size();
    if (ok && length >= 0)
        ok = ::ftruncate(fd, off_t(length)) == 0;
    ::close(fd);
    return ok;
}

// Replaces the file by a rename, as most programs save.
bool replaceFile(const QString &path, const QByteArray &bytes)
{
    const QString temp = path + QStringLiteral(".other-program");
    QFile f(temp);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size() || !f.flush()) {
        f.remove();
        return false;
    }
    f.close();
    return ::rename(QFile::encodeName(temp).constData(), QFile::encodeName(path).constData()) == 0;
}

// Moves a file as another program would, also to another file system (a
// copy, then the original goes).
bool moveFile(const QString &from, const QString &to)
{
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    if (errno != EXDEV)
        return false;
    // As mv does: the bytes and the modification time go along.
    struct ::stat st { };
    if (::stat(QFile::encodeName(from).constData(), &st) != 0)
        return false;
    QFile::remove(to);
    if (!QFile::copy(from, to))
        return false;
    const struct timespec times[2] = { st.st_atim, st.st_mtim };
    ::utimensat(AT_FDCWD, QFile::encodeName(to).constData(), times, 0);
    return QFile::remove(from);
}

// ---------------------------------------------------------------- one seeded run

class SeededRun {
public:
    SeededRun(quint64 seed, int steps, QStringList ignored)
        : m_steps(steps)
        , m_ignored(std::move(ignored))
        , m_rng(seed)
    {
    }
    ~SeededRun()
    {
        stopChurn();
        if (m_child) {
            m_child->kill();
            m_child->waitForFinished(kLoadedWaitMs);
        }
    }

    // Runs the steps and the end; the first failure, empty when none.
    QString run()
    {
        TempHome home;
        m_folder = home.appSupportDir();
        m_elsewhere = home.path() + QStringLiteral("/elsewhere");
        QDir().mkpath(m_folder);
        QDir().mkpath(m_elsewhere);
        QString why;
        std::unique_ptr<ScratchMount> mount = ScratchMount::tmpfs(m_folder, kScratchBytes, &why);
        m_tmpfs = mount != nullptr;
        if (!m_tmpfs)
            m_notes << QStringLiteral("room steps skipped: ") + why;
        m_watch = std::make_unique<RoomWatch>(m_folder);

        seedFiles();
        QList<std::optional<QByteArray>> onDisk;
        for (Store s : kStores)
            onDisk.append(model(s).bytes);
        if (startChild()) {
            tookStart(onDisk);
            for (int i = 0; i < m_steps && m_failure.isEmpty(); ++i) {
                const Step step = Step::draw(m_rng);
                m_log << QStringLiteral("%1:%2").arg(i + 1).arg(step.text());
                apply(step);
                if (m_churn && --m_churnSteps <= 0 && m_failure.isEmpty()) {
                    stopChurn();
                    m_log << QStringLiteral("%1:churnStop(auto)").arg(i + 1);
                }
            }
            if (m_failure.isEmpty())
                finish();
        }
        stopChurn();
        if (m_child) {
            m_child->kill();
            m_child->waitForFinished(kLoadedWaitMs);
            m_child.reset();
        }
        mount.reset();
        return m_failure;
    }

    QStringList log() const { return m_log; }
    QStringList notes() const { return m_notes; }
    QString childOutput() const { return QString::fromLocal8Bit(m_childErr.right(3000)); }

private:
    // ------------------------------------------------ paths

    QString pathOf(Store s) const { return m_folder + QLatin1Char('/') + stemOf(s) + QStringLiteral(".json"); }
    QString targetOf(Store s) const { return m_elsewhere + QLatin1Char('/') + stemOf(s) + QStringLiteral(".json"); }
    QString awayOf(Store s) const { return targetOf(s) + QStringLiteral(".away"); }
    // Where the store's bytes are now: the file, the link's target, or the
    // target's content kept aside while the link dangles.
    QString contentOf(Store s) const
    {
        switch (model(s).link) {
        case LinkState::plain:
            return pathOf(s);
        case LinkState::linked:
            return targetOf(s);
        case LinkState::dangling:
            break;
        }
        return awayOf(s);
    }
    StoreModel &model(Store s) { return m_models[int(s)]; }
    const StoreModel &model(Store s) const { return m_models[int(s)]; }

    // ------------------------------------------------ failures

    // Records a broken rule (unless it is ignored); false when it broke.
    bool expect(bool ok, const QString &check, const QString &what)
    {
        if (ok)
            return true;
        const QString text = QStringLiteral("[%1] %2").arg(check, what);
        // A dead app ends the run whatever is ignored.
        if (m_ignored.contains(check) && check != QLatin1String("alive")) {
            if (!m_ignoredSeen.contains(check)) {
                m_ignoredSeen.insert(check);
                m_notes << QStringLiteral("ignored at %1: %2").arg(m_log.value(m_log.size() - 1), text);
            }
            return true;
        }
        if (m_failure.isEmpty())
            m_failure = text;
        return false;
    }

    // An act of the test itself that did not go through.
    bool must(bool ok, const QString &what)
    {
        if (!ok && m_failure.isEmpty())
            m_failure = QStringLiteral("[harness] %1 failed: %2").arg(what, QString::fromLocal8Bit(std::strerror(errno)));
        return ok;
    }

    // ------------------------------------------------ the child

    bool startChild()
    {
        m_child = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kChildEnv), QStringLiteral("1"));
        env.insert(QString::fromLatin1(kClockEnv), QString::number(1800000000 + 100000 * m_starts++));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        if (m_sizeLimit >= 0)
            env.insert(QString::fromLatin1(kSizeLimitEnv), QString::number(m_sizeLimit));
        m_child->setProcessEnvironment(env);
        QObject::connect(m_child.get(), &QProcess::readyReadStandardError, m_child.get(),
            [this] { m_childErr += m_child->readAllStandardError(); });
        watchStart();
        m_child->start(QCoreApplication::applicationFilePath(), QStringList());
        const std::optional<QJsonObject> ready = readReply();
        watchStop(QStringLiteral("the start-up"));
        if (!ready)
            return false;
        m_dump = *ready;
        return true;
    }

    std::optional<QJsonObject> readReply()
    {
        const QDeadlineTimer deadline(kLoadedWaitMs);
        while (!m_child->canReadLine()) {
            if (m_child->state() == QProcess::NotRunning || deadline.hasExpired()) {
                m_childErr += m_child->readAllStandardError();
                const bool died = m_child->state() == QProcess::NotRunning;
                expect(false, QStringLiteral("alive"),
                    died ? QStringLiteral("the app died (%1, code %2)%3")
                               .arg(m_child->exitStatus() == QProcess::CrashExit ? QStringLiteral("killed by a signal")
                                                                                 : QStringLiteral("exited"))
                               .arg(m_child->exitCode())
                               .arg(m_sizeLimit >= 0 ? QStringLiteral(" under a file-size limit of %1 B").arg(m_sizeLimit)
                                                     : QString())
                         : QStringLiteral("the app did not answer"));
                return std::nullopt;
            }
            m_child->waitForReadyRead(50);
        }
        return QJsonDocument::fromJson(m_child->readLine()).object();
    }

    std::optional<QJsonObject> send(QJsonObject op, bool settle = true)
    {
        op[QStringLiteral("settle")] = settle;
        m_child->write(QJsonDocument(op).toJson(QJsonDocument::Compact) + '\n');
        m_child->waitForBytesWritten(kLoadedWaitMs);
        if (!settle)
            return std::nullopt;
        watchStart();
        std::optional<QJsonObject> out = readReply();
        watchStop(op[QStringLiteral("op")].toString());
        if (out)
            m_dump = *out;
        return out;
    }

    void watchStart()
    {
        if (!m_tmpfs)
            return;
        std::lock_guard lock(m_churnMutex); // the churned file at its full size
        m_watch->start(roomAt(m_folder));
    }
    void watchStop(const QString &what)
    {
        if (!m_tmpfs)
            return;
        const qint64 before = m_watch->before();
        const qint64 least = m_watch->stop();
        const qint64 floor = std::min(before, appMargin());
        expect(least >= floor, QStringLiteral("room"),
            QStringLiteral("during %1 the free space fell to %2 B (before: %3 B, margin: %4 B)")
                .arg(what)
                .arg(least)
                .arg(before)
                .arg(appMargin()));
    }

    // ------------------------------------------------ another program

    // The records of the store's content now (empty when it is missing or
    // does not decode).
    template <typename T> QList<T> contentRecords(Store s)
    {
        const QString path = contentOf(s);
        if (!QFileInfo(path).isFile())
            return {};
        return RecordJson::decodeList<T>(readAll(path)).value_or(QList<T>());
    }

    QString counter() { return QStringLiteral("#%1").arg(++m_counter % 1000000, 6, 10, QLatin1Char('0')); }

    MeetingRecord outsideRecord(MeetingRecord)
    {
        const QString c = counter();
        MeetingRecord m = RecordFixtures::meeting(QStringLiteral("x-") + c.mid(1), QStringLiteral("외부 회의 ") + c);
        m.segments = { RecordFixtures::segment(0, 5, QStringLiteral("화자 1"), QStringLiteral("외부")) };
        m.speakers = { QStringLiteral("화자 1") };
        return m;
    }
    PersonContact outsideRecord(PersonContact)
    {
        const QString c = counter();
        return PersonContact{ QUuid::createUuid(), kNames.at(int(m_rng() % 3)), QStringLiteral("외부 ") + c,
            QStringLiteral("팀장"), QStringLiteral("x%1@example.com").arg(m_counter), QStringLiteral("외부 메모"), 1,
            std::nullopt };
    }
    MemoryEntry outsideRecord(MemoryEntry)
    {
        const QString c = counter();
        return MemoryEntry{ QUuid::createUuid(), QStringLiteral("외부 회의"), QStringLiteral("외부 메모 ") + c,
            Date::fromUnixSeconds(1790000000) };
    }

    // The bytes of the store's content with `count` new records of another
    // program (at the end, or the front).
    QByteArray withNewRecords(Store s, int count, bool front)
    {
        return withType(s, [&](auto tag) {
            using T = decltype(tag);
            QList<T> list = contentRecords<T>(s);
            for (int i = 0; i < count; ++i) {
                if (front)
                    list.prepend(outsideRecord(tag));
                else
                    list.append(outsideRecord(tag));
            }
            return RecordJson::encodeList(list).value_or(QByteArray());
        });
    }

    // After another program wrote `bytes` as the store's content (none:
    // the content is gone): its records are noted, those it dropped that
    // the app does not hold are gone for good.
    void wroteContent(Store s, const std::optional<QByteArray> &bytes)
    {
        StoreModel &m = model(s);
        const QStringList before = m.fileIds;
        QStringList after;
        if (bytes) {
            after = idsIn(s, *bytes).value_or(QStringList());
            const auto known = std::find_if(
                m.versions.begin(), m.versions.end(), [&bytes](const Version &v) { return v.bytes == *bytes; });
            if (known == m.versions.end()) {
                m.versions.append(Version{ *bytes, false, 1 });
            } else {
                // The same bytes written again: a new version the app has
                // not read.
                ++known->writes;
                known->readByApp = false;
            }
        }
        for (const QString &id : after) {
            if (!m.mem.contains(id) && !m.live.contains(id) && !m.dead.contains(id))
                m.outside.insert(id);
        }
        for (const QString &id : before) {
            if (!after.contains(id) && !m.mem.contains(id)) {
                m.live.remove(id);
                m.dropped.insert(id);
            }
        }
        m.fileIds = after;
        m.bytes = bytes;
        m.outsideDirty = true;
    }

    // The store's files to start from: another program's history.
    void seedFiles()
    {
        for (Store s : kStores) {
            const int count = int(m_rng() % 3);
            if (count == 0)
                continue;
            const QByteArray bytes = withNewRecords(s, count, false);
            writeFile(pathOf(s), bytes);
            wroteContent(s, bytes);
        }
    }

    bool churning(Store s) const { return m_churn && m_churnStore == s; }

    void outsideAct(const Step &step)
    {
        const Store s = step.store;
        StoreModel &m = model(s);
        const QString content = contentOf(s);
        const bool exists = QFileInfo(content).isFile();
        // A store that another program keeps rewriting takes no other
        // change of its content meanwhile (the rewrites would undo it).
        const bool contentAct = step.kind == Kind::rewriteWhole || step.kind == Kind::rewriteInPlace
            || step.kind == Kind::append || step.kind == Kind::truncate || step.kind == Kind::remove
            || step.kind == Kind::churnStart;
        // Nor while the disk is full (the other program's writes and moves
        // would fail).
        const bool moves = step.kind == Kind::link || step.kind == Kind::dangle || step.kind == Kind::restore
            || step.kind == Kind::unlink;
        if ((contentAct && m_churn) || ((contentAct || moves) && m_filled)) {
            m_log.last() += QStringLiteral("=skipped");
            return;
        }
        std::unique_lock lock(m_churnMutex);
        switch (step.kind) {
        case Kind::rewriteWhole: {
            const QByteArray bytes = withNewRecords(s, 1 + int(step.a % 2), step.b % 2 == 0);
            must(replaceFile(content, bytes), QStringLiteral("replaceFile"));
            wroteContent(s, bytes);
            break;
        }
        case Kind::rewriteInPlace: {
            if (!exists) {
                const QByteArray bytes = withNewRecords(s, 1, false);
                must(replaceFile(content, bytes), QStringLiteral("replaceFile"));
                wroteContent(s, bytes);
                break;
            }
            QByteArray bytes = readAll(content);
            const int at = bytes.lastIndexOf('#');
            if (at >= 0 && at + 7 <= bytes.size()) {
                const QByteArray digits = counter().mid(1).toLatin1();
                bytes.replace(at + 1, 6, digits);
                must(writeInPlace(content, at + 1, digits), QStringLiteral("writeInPlace"));
            } else {
                must(writeInPlace(content, 0, bytes), QStringLiteral("writeInPlace")); // the same bytes again
            }
            wroteContent(s, bytes);
            break;
        }
        case Kind::append: {
            const QByteArray old = exists ? readAll(content) : QByteArray();
            const int close = old.lastIndexOf(']');
            if (!idsIn(s, old) || close < 0) {
                const QByteArray bytes = withNewRecords(s, 1, false);
                must(replaceFile(content, bytes), QStringLiteral("replaceFile"));
                wroteContent(s, bytes);
                break;
            }
            QByteArray one = withType(s, [&](auto tag) {
                using T = decltype(tag);
                return RecordJson::encodeList(QList<T>{ outsideRecord(tag) }).value_or(QByteArray());
            });
            one = one.trimmed();
            one = one.mid(1, one.size() - 2); // the record without the list's brackets
            const bool empty = idsIn(s, old)->isEmpty();
            const QByteArray tail = (empty ? one : QByteArray(",") + one) + ']' + old.mid(close + 1);
            must(writeInPlace(content, close, tail), QStringLiteral("writeInPlace"));
            wroteContent(s, old.left(close) + tail);
            break;
        }
        case Kind::truncate: {
            if (!exists)
                break;
            const QByteArray bytes = withType(s, [&](auto tag) {
                using T = decltype(tag);
                QList<T> list = contentRecords<T>(s);
                if (!list.isEmpty())
                    list.removeLast();
                return RecordJson::encodeList(list).value_or(QByteArray());
            });
            must(writeInPlace(content, 0, bytes, bytes.size()), QStringLiteral("writeInPlace"));
            wroteContent(s, bytes);
            break;
        }
        case Kind::remove:
            if (m.link == LinkState::plain && !exists)
                break;
            QFile::remove(pathOf(s));
            QFile::remove(targetOf(s));
            QFile::remove(awayOf(s));
            m.link = LinkState::plain;
            wroteContent(s, std::nullopt);
            break;
        case Kind::link:
        case Kind::dangle:
            if (m.link == LinkState::plain && exists) {
                must(moveFile(pathOf(s), targetOf(s)), QStringLiteral("move"));
                must(QFile::link(targetOf(s), pathOf(s)), QStringLiteral("QFile::link"));
                m.link = LinkState::linked;
            }
            if (step.kind == Kind::dangle && m.link == LinkState::linked && QFileInfo(targetOf(s)).isFile()) {
                must(moveFile(targetOf(s), awayOf(s)), QStringLiteral("move"));
                m.link = LinkState::dangling;
            }
            break;
        case Kind::restore:
            if (m.link == LinkState::dangling) {
                must(moveFile(awayOf(s), targetOf(s)), QStringLiteral("move"));
                m.link = LinkState::linked;
                // The content the app sees changes back.
                m.outsideDirty = true;
            }
            break;
        case Kind::unlink:
            if (m.link != LinkState::plain) {
                const QString from = content;
                QFile::remove(pathOf(s));
                if (QFileInfo(from).isFile())
                    must(moveFile(from, pathOf(s)), QStringLiteral("move"));
                QFile::remove(targetOf(s));
                m.link = LinkState::plain;
            }
            break;
        case Kind::chmod:
            if (exists)
                ::chmod(QFile::encodeName(content).constData(), fileMode(content) == 0600 ? 0640 : 0600);
            break;
        case Kind::touch:
            if (exists)
                ::utimensat(AT_FDCWD, QFile::encodeName(content).constData(), nullptr, 0);
            break;
        case Kind::xattr:
            if (exists) {
                const QByteArray value = QByteArray::number(step.a);
                ::setxattr(QFile::encodeName(content).constData(), "user.seeded", value.constData(),
                    size_t(value.size()), 0);
            }
            break;
        case Kind::hardLink:
            if (exists)
                ::link(QFile::encodeName(content).constData(),
                    QFile::encodeName(QFileInfo(content).path() + QStringLiteral("/%1.hardlink.%2").arg(stemOf(s)).arg(++m_counter))
                        .constData());
            break;
        case Kind::churnStart: {
            // One version (the content and one more record), written again
            // and again in place every 20–40 ms, in two halves.
            const QByteArray bytes = withNewRecords(s, 1, false);
            lock.unlock();
            startChurn(s, bytes, step.a);
            lock.lock();
            wroteContent(s, bytes);
            break;
        }
        default:
            break;
        }
    }

    void startChurn(Store s, const QByteArray &bytes, quint32 seed)
    {
        m_churn = true;
        m_churnStore = s;
        m_churnSteps = 3 + int(seed % 5);
        m_churnStop = false;
        m_churnBytes = bytes;
        writeChurned(s, bytes);
        m_churnThread = std::thread([this, s, bytes, seed] {
            // The other program keeps its pace on a busy machine: stopped
            // for a tenth of a second between the truncation and its
            // writes, a cut version would settle, and a settled version is
            // rightly taken whole. (Where the scheduling class cannot be
            // had, it runs as any thread.)
            const sched_param fifo{ 1 };
            pthread_setschedparam(pthread_self(), SCHED_FIFO, &fifo);
            std::mt19937 rng(seed);
            while (!m_churnStop.load()) {
                writeChurned(s, bytes);
                std::this_thread::sleep_for(std::chrono::milliseconds(20 + int(rng() % 21)));
            }
        });
    }

    // Truncates and writes the bytes in two halves, as a plain rewrite does.
    void writeChurned(Store s, const QByteArray &bytes)
    {
        std::lock_guard lock(m_churnMutex);
        const QString path = contentOf(s);
        if (QFileInfo(path).isSymLink())
            return;
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            return;
        const qsizetype half = bytes.size() / 2;
        [[maybe_unused]] ssize_t n = ::write(fd, bytes.constData(), size_t(half));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        n = ::write(fd, bytes.constData() + half, size_t(bytes.size() - half));
        ::close(fd);
    }

    void stopChurn()
    {
        if (!m_churn)
            return;
        m_churnStop = true;
        if (m_churnThread.joinable())
            m_churnThread.join();
        m_churn = false;
        // Its version or a save of the app between two rewrites is the
        // last word.
        model(m_churnStore).outsideDirty = true;
    }

    // ------------------------------------------------ room

    void fill(quint32 draw)
    {
        if (!m_tmpfs) {
            m_log.last() += QStringLiteral("=skipped");
            return;
        }
        const QString filler = m_folder + QStringLiteral("/.filler");
        QFile::remove(filler);
        const qint64 levels[] = { 0, 64 * 1024, appMargin() / 2, appMargin() + 512 * 1024 };
        const qint64 level = levels[draw % 4];
        m_filled = true;
        const qint64 room = roomAt(m_folder);
        if (room <= level)
            return;
        const int fd = ::open(QFile::encodeName(filler).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (!must(fd >= 0, QStringLiteral("filler")))
            return;
        ::posix_fallocate(fd, 0, off_t(room - level));
        ::close(fd);
        m_log.last() += QStringLiteral("=%1B").arg(roomAt(m_folder));
    }

    void freeRoom()
    {
        QFile::remove(m_folder + QStringLiteral("/.filler"));
        m_filled = false;
    }

    // ------------------------------------------------ the user

    QString pick(const QStringList &ids, quint32 draw) const
    {
        return ids.isEmpty() ? QString() : ids.at(int(draw % quint32(ids.size())));
    }

    // The user's edit of a step as an operation for the child; `store` gets
    // the store it changes. Empty when there is nothing to do.
    QJsonObject userOp(const Step &step, Store *store)
    {
        QJsonObject op;
        switch (step.kind) {
        case Kind::addMeeting: {
            const QString id = QStringLiteral("u-%1").arg(++m_counter);
            op = { { "op", "addMeeting" }, { "id", id }, { "title", QStringLiteral("회의 %1").arg(m_counter) } };
            *store = Store::meetings;
            break;
        }
        case Kind::renameSpeaker: {
            const QString id = pick(model(Store::meetings).mem, step.a);
            if (!id.isEmpty())
                op = { { "op", "renameSpeaker" }, { "id", id }, { "to", QStringLiteral("화자 %1").arg(++m_counter) } };
            *store = Store::meetings;
            break;
        }
        case Kind::deleteMeeting: {
            const QString id = pick(model(Store::meetings).mem, step.a);
            if (!id.isEmpty())
                op = { { "op", "deleteMeeting" }, { "id", id } };
            *store = Store::meetings;
            break;
        }
        case Kind::addPerson:
            op = { { "op", "addPerson" }, { "name", kNames.at(int(step.a % 3)) }, { "company", kCompanies.at(int(step.b % 3)) } };
            *store = Store::people;
            break;
        case Kind::deletePerson: {
            const QString id = pick(model(Store::people).mem, step.a);
            if (!id.isEmpty())
                op = { { "op", "deletePerson" }, { "id", id } };
            *store = Store::people;
            break;
        }
        case Kind::addMemory:
            ++m_counter;
            op = { { "op", "addMemory" }, { "source", QStringLiteral("회의 %1").arg(m_counter) },
                { "text", QStringLiteral("결정 %1").arg(m_counter) } };
            *store = Store::memories;
            break;
        case Kind::forgetMemory: {
            const QString id = pick(model(Store::memories).mem, step.a);
            if (!id.isEmpty())
                op = { { "op", "forgetMemory" }, { "id", id } };
            *store = Store::memories;
            break;
        }
        default:
            break;
        }
        return op;
    }

    // What a user's op does to the model before the app's answer.
    void noteUserOp(const QJsonObject &op, Store store)
    {
        const QString kind = op[QStringLiteral("op")].toString();
        if (kind.startsWith(QLatin1String("delete")) || kind == QLatin1String("forgetMemory")) {
            const QString id = op[QStringLiteral("id")].toString();
            model(store).dead.insert(id);
            model(store).live.remove(id);
        }
    }

    // ------------------------------------------------ steps

    void apply(const Step &step)
    {
        if (m_skippedKinds.contains(QString::fromLatin1(infoOf(step.kind).name))) {
            m_log.last() += QStringLiteral("=skipped");
            return;
        }
        const QList<StoreModel> before = { model(Store::meetings), model(Store::people), model(Store::memories) };
        switch (step.kind) {
        case Kind::addMeeting:
        case Kind::renameSpeaker:
        case Kind::deleteMeeting:
        case Kind::addPerson:
        case Kind::deletePerson:
        case Kind::addMemory:
        case Kind::forgetMemory: {
            Store store = Store::meetings;
            const QJsonObject op = userOp(step, &store);
            if (op.isEmpty()) {
                m_log.last() += QStringLiteral("=nothing");
                return;
            }
            noteUserOp(op, store);
            if (send(op))
                look(&before);
            return;
        }
        case Kind::retry:
            if (send({ { "op", "retry" } })) {
                look(&before);
                retriedUnderLimit();
            }
            return;
        case Kind::churnStop:
            stopChurn();
            break;
        case Kind::fill:
            fill(step.a);
            break;
        case Kind::freeRoom:
            freeRoom();
            break;
        case Kind::sizeLimit: {
            const qint64 limits[] = { 64, 1024, 16 * 1024 };
            m_sizeLimit = limits[step.a % 3];
            m_log.last() += QStringLiteral("=%1B").arg(m_sizeLimit);
            if (send({ { "op", "sizeLimit" }, { "bytes", m_sizeLimit } }))
                look(&before);
            return;
        }
        case Kind::noSizeLimit:
            m_sizeLimit = -1;
            if (send({ { "op", "sizeLimit" }, { "bytes", -1 } }))
                look(&before);
            return;
        case Kind::kill:
            killAndRestart(step);
            return;
        case Kind::restart:
            send({ { "op", "quit" } }, false);
            m_child->waitForFinished(kLoadedWaitMs);
            expect(m_child->exitStatus() == QProcess::NormalExit && m_child->exitCode() == 0, QStringLiteral("alive"),
                QStringLiteral("the app did not end cleanly at a quit"));
            restarted(QJsonObject(), Store::meetings);
            return;
        default:
            outsideAct(step);
            break;
        }
        // The app's view after another program's act.
        if (send({ { "op", "dump" } }))
            look(&before, true);
    }

    // Under a file-size limit, with room on the disk and no other
    // program's version to keep first, a retry writes a store whose content
    // fits under the limit (no margin applies to the limit).
    void retriedUnderLimit()
    {
        if (m_sizeLimit < 0 || m_filled || !m_failure.isEmpty())
            return;
        for (Store s : kStores) {
            const StoreModel &m = model(s);
            const qint64 size = m_dump[QStringLiteral("size")].toObject()[stemOf(s)].toInteger();
            if (!m.failed || m.blocked || m.outsideDirty || size > m_sizeLimit)
                continue;
            if (!expect(false, QStringLiteral("limit"),
                    QStringLiteral("after a retry %1 (%2 B) is still not saved though it fits under the file-size "
                                   "limit of %3 B")
                        .arg(stemOf(s))
                        .arg(size)
                        .arg(m_sizeLimit)))
                return;
        }
    }

    // A user's edit, a kill a moment later, and a new start.
    void killAndRestart(const Step &step)
    {
        static const Kind edits[]
            = { Kind::addMeeting, Kind::addPerson, Kind::deletePerson, Kind::deleteMeeting, Kind::addMemory };
        Step edit = step;
        edit.kind = edits[step.a % 5];
        Store store = Store::meetings;
        const QJsonObject op = userOp(edit, &store);
        const int delayUs = int(step.b % 8000);
        m_log.last() += QStringLiteral("=%1+%2us").arg(QString::fromLatin1(infoOf(edit.kind).name)).arg(delayUs);
        if (!op.isEmpty()) {
            noteUserOp(op, store);
            send(op, false);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
        const qint64 pid = m_child->processId();
        if (!expect(pid > 0 && m_child->state() == QProcess::Running, QStringLiteral("alive"),
                QStringLiteral("the app died before the kill (%1)").arg(m_child->exitCode())))
            return;
        ::kill(pid_t(pid), SIGKILL);
        m_child->waitForFinished(kLoadedWaitMs);
        restarted(op, store);
    }

    // After the child ended (killed or quit): what is on disk must hold
    // every record that was on disk and not being deleted, and nothing
    // from nowhere, and must not be torn; then a new start reads it.
    void restarted(const QJsonObject &inflight, Store inflightStore)
    {
        QList<std::optional<QByteArray>> onDisk;
        {
            std::lock_guard lock(m_churnMutex);
            onDisk = endedWith(inflight, inflightStore);
        }
        // Copies the ended run made are checked against the versions as
        // they stood for it, before the new start reads one of them.
        for (Store s : kStores) {
            if (m_failure.isEmpty())
                checkNewCopies(s);
        }
        if (m_failure.isEmpty() && startChild())
            tookStart(onDisk);
    }

    // The store files once the app ended (checked), as they were read.
    QList<std::optional<QByteArray>> endedWith(const QJsonObject &inflight, Store inflightStore)
    {
        const QString kind = inflight[QStringLiteral("op")].toString();
        const QString inflightId = inflight[QStringLiteral("id")].toString();
        QList<std::optional<QByteArray>> onDisk;
        for (Store s : kStores) {
            StoreModel &m = model(s);
            const QString path = contentOf(s);
            std::optional<QByteArray> bytes;
            if (QFileInfo(path).isFile())
                bytes = readAll(path);
            // A store another program keeps rewriting holds its version:
            // what the app wrote between two rewrites is gone with the next.
            if (churning(s))
                bytes = m_churnBytes;
            onDisk.append(bytes);
            if (churning(s))
                continue;
            const std::optional<QStringList> ids = bytes ? idsIn(s, *bytes) : QStringList();
            if (!ids) {
                if (!expect(false, QStringLiteral("kill"),
                        QStringLiteral("%1 is torn after the app ended: %2 B that do not decode")
                            .arg(stemOf(s))
                            .arg(bytes ? bytes->size() : 0)))
                    return onDisk;
                continue;
            }
            const QSet<QString> copied = externalIds(s);
            for (const QString &id : std::as_const(m.fileIds)) {
                const bool beingDeleted = s == inflightStore && id == inflightId;
                if (!m.live.contains(id) || beingDeleted)
                    continue;
                if (!expect(ids->contains(id) || copied.contains(id), QStringLiteral("kill"),
                        QStringLiteral("%1 lost %2, which was on disk before the app ended").arg(stemOf(s), id)))
                    return onDisk;
            }
            int unknown = 0;
            for (const QString &id : *ids) {
                if (m.fileIds.contains(id) || m.mem.contains(id))
                    continue;
                if (!expect(!m.dead.contains(id), QStringLiteral("kill"),
                        QStringLiteral("%1 holds %2 again, deleted before the app ended").arg(stemOf(s), id)))
                    return onDisk;
                unknown += s == inflightStore && kind.startsWith(QLatin1String("add")) ? 1 : 2;
            }
            if (!expect(unknown <= 1, QStringLiteral("kill"),
                    QStringLiteral("%1 holds records from nowhere after the app ended: %2")
                        .arg(stemOf(s), ids->join(u' '))))
                return onDisk;
        }
        return onDisk;
    }

    // The external copies made since the last look: each decodes, holds one
    // whole version of another program that the app had not read, none twice.
    bool checkNewCopies(Store s)
    {
        StoreModel &m = model(s);
        const QString stem = stemOf(s);
        const QStringList names
            = QDir(m_folder).entryList({ stem + QStringLiteral(".external.*") }, QDir::Files | QDir::Hidden);
        for (const QString &name : names) {
            if (m.copies.contains(name))
                continue;
            m.copies.insert(name);
            const QByteArray copy = readAll(m_folder + QLatin1Char('/') + name);
            const std::optional<QStringList> ids = idsIn(s, copy);
            if (!ids) {
                ++m.tornCopies;
                if (!expect(false, QStringLiteral("copies"),
                        QStringLiteral("the external copy %1 does not decode (%2 B)").arg(name).arg(copy.size())))
                    return false;
                continue;
            }
            for (const QString &id : *ids)
                m.copyIds.insert(id);
            const auto version = std::find_if(
                m.versions.cbegin(), m.versions.cend(), [&copy](const Version &v) { return v.bytes == copy; });
            if (version == m.versions.cend()) {
                ++m.tornCopies;
                if (!expect(false, QStringLiteral("copies"),
                        QStringLiteral("the external copy %1 is no version another program wrote (%2)")
                            .arg(name, ids->join(u' '))))
                    return false;
                continue;
            }
            if (!expect(!version->readByApp, QStringLiteral("copies"),
                    QStringLiteral("the external copy %1 keeps a version the app had read itself").arg(name)))
                return false;
            if (!expect(m.copyBytes.count(copy) < version->writes, QStringLiteral("copies"),
                    QStringLiteral("the external copy %1 repeats a version kept before").arg(name)))
                return false;
            m.copyBytes.append(copy);
        }
        return true;
    }

    // A new start read `onDisk`: what it holds is the app's from now on;
    // deletions that did not reach the disk are undone.
    void tookStart(const QList<std::optional<QByteArray>> &onDisk)
    {
        const QStringList blocked = stringList(m_dump[QStringLiteral("blocked")]);
        for (Store s : kStores) {
            StoreModel &m = model(s);
            const QStringList mem = stringList(m_dump[stemOf(s)]);
            const bool isBlocked = blocked.contains(stemOf(s));
            const std::optional<QByteArray> &bytes = onDisk[int(s)];
            const QStringList fileIds = bytes ? idsIn(s, *bytes).value_or(QStringList()) : QStringList();
            if (!expect(isBlocked || m.link != LinkState::dangling, QStringLiteral("dangling"),
                    QStringLiteral("a new start took %1, a link whose target is missing, for a removed file")
                        .arg(stemOf(s))))
                return;
            if (!isBlocked && !churning(s) && m.link != LinkState::dangling) {
                QStringList a = mem, b = fileIds;
                std::sort(a.begin(), a.end());
                std::sort(b.begin(), b.end());
                if (!expect(a == b, QStringLiteral("restart"),
                        QStringLiteral("after a new start the app holds %1 of %2, the file holds %3")
                            .arg(a.join(u' '), stemOf(s), b.join(u' '))))
                    return;
                // The version it read is its own now.
                for (Version &v : m.versions) {
                    if (bytes && v.bytes == *bytes)
                        v.readByApp = true;
                }
                m.outsideDirty = false;
            }
            m.live.clear();
            for (const QString &id : mem)
                m.live.insert(id);
            if (isBlocked) {
                for (const QString &id : fileIds)
                    m.live.insert(id);
            }
            for (const QString &id : std::as_const(m.live))
                m.dead.remove(id);
            // A record of another program that was neither on disk nor
            // kept aside went with the app's memory (the quit or the kill
            // checked that nothing on disk was lost).
            const QSet<QString> copied = externalIds(s);
            for (const QString &id : std::as_const(m.outside)) {
                if (!m.live.contains(id) && !copied.contains(id))
                    m.dropped.insert(id);
            }
            m.fileIds = fileIds;
            m.bytes = bytes;
        }
        look(nullptr, true);
    }

    static QStringList stringList(const QJsonValue &v)
    {
        QStringList out;
        for (const QJsonValue &e : v.toArray())
            out << e.toString();
        return out;
    }

    // The ids in every external copy of the store now.
    QSet<QString> externalIds(Store s) const
    {
        QSet<QString> out;
        const QStringList names
            = QDir(m_folder).entryList({ stemOf(s) + QStringLiteral(".external.*") }, QDir::Files | QDir::Hidden);
        for (const QString &name : names) {
            for (const QString &id : idsIn(s, readAll(m_folder + QLatin1Char('/') + name)).value_or(QStringList()))
                out.insert(id);
        }
        return out;
    }

    // ------------------------------------------------ the checks

    // Checks the app's last answer and the files against the model; `before`
    // is the model before the step (none after a start), `outsideStep` says
    // the step was another program's or a start (nothing of the app's own).
    void look(const QList<StoreModel> *before, bool outsideStep = false)
    {
        if (qEnvironmentVariableIsSet("TALVIK_SEEDED_VERBOSE"))
            qInfo("%s: %s", qPrintable(m_log.value(m_log.size() - 1)), QJsonDocument(m_dump).toJson(QJsonDocument::Compact).constData());
        std::lock_guard lock(m_churnMutex);
        const QStringList blocked = stringList(m_dump[QStringLiteral("blocked")]);
        const QStringList ownBlock = stringList(m_dump[QStringLiteral("ownBlock")]);
        const QStringList failed = stringList(m_dump[QStringLiteral("failed")]);
        for (Store s : kStores) {
            StoreModel &m = model(s);
            const QString stem = stemOf(s);
            const QStringList mem = stringList(m_dump[stem]);
            const QString memHash = m_dump[QStringLiteral("hash")].toObject()[stem].toString();
            const bool wasBlocked = m.blocked;
            const bool wasOwnBlock = m.ownBlock;
            const bool wasFailed = m.failed;
            m.blocked = blocked.contains(stem);
            m.ownBlock = ownBlock.contains(stem);
            m.failed = failed.contains(stem);
            const StoreModel *prev = before ? &(*before)[int(s)] : nullptr;

            // The app's memory: no id twice, every record it must keep,
            // nothing deleted. A blocked store's file holds what the app
            // takes back once the block ends.
            const QSet<QString> memSet(mem.cbegin(), mem.cend());
            if (!expect(memSet.size() == mem.size(), QStringLiteral("ids"),
                    QStringLiteral("the app holds two %1 records of one id: %2").arg(stem, mem.join(u' '))))
                return;
            const QString content = contentOf(s);
            std::optional<QByteArray> bytes;
            if (QFileInfo(content).isFile())
                bytes = readAll(content);
            const std::optional<QStringList> fileIds = bytes ? idsIn(s, *bytes) : QStringList();
            if (!fileIds) {
                expect(false, QStringLiteral("decodes"),
                    QStringLiteral("%1 holds %2 B that do not decode").arg(stem).arg(bytes ? bytes->size() : 0));
                return;
            }
            const QSet<QString> fileSet(fileIds->cbegin(), fileIds->cend());
            if (!expect(fileSet.size() == fileIds->size(), QStringLiteral("ids"),
                    QStringLiteral("%1 holds two records of one id: %2").arg(stem, fileIds->join(u' '))))
                return;
            for (const QString &id : std::as_const(m.live)) {
                const bool held = memSet.contains(id) || (m.blocked && fileSet.contains(id));
                if (!expect(held, QStringLiteral("memory"),
                        QStringLiteral("the app lost %1 record %2 (it holds %3)").arg(stem, id, mem.join(u' '))))
                    return;
            }
            for (const QString &id : mem) {
                if (!expect(!m.dead.contains(id), QStringLiteral("deleted"),
                        QStringLiteral("%1 record %2 came back after it was deleted").arg(stem, id)))
                    return;
            }
            // A block of its own file that ended took the version that stood then.
            if (wasOwnBlock && !m.blocked && prev && prev->bytes) {
                for (Version &v : m.versions) {
                    if (v.bytes == *prev->bytes)
                        v.readByApp = true;
                }
            }

            const Stamp stamp = Stamp::of(pathOf(s));
            const bool written = prev && !(stamp == prev->stamp);
            const bool changed = prev && memHash != prev->memHash;
            if (!outsideStep && prev) {
                // An edit that changed the store is written, or its failure
                // is said; a store the app did not change is not rewritten.
                // (A file that already holds just these bytes needs no write.)
                const bool fileHolds = bytes
                    && QString::fromLatin1(QCryptographicHash::hash(*bytes, QCryptographicHash::Md5).toHex()) == memHash;
                if (changed && !m.blocked && !m.failed) {
                    if (!expect(written || fileHolds, QStringLiteral("unsaved"),
                            QStringLiteral("the app changed %1 and neither wrote it nor said why").arg(stem)))
                        return;
                    if (!churning(s))
                        m.outsideDirty = false;
                }
                const bool inSync = !prev->blocked && !prev->failed && !prev->outsideDirty && prev->stamp.exists;
                if (!changed && inSync && !m.blocked && wasBlocked == m.blocked && !wasFailed) {
                    if (!expect(!written, QStringLiteral("rewrite"),
                            QStringLiteral("%1 was rewritten though the app did not change it").arg(stem)))
                        return;
                }
                if ((wasBlocked && !m.blocked && written) || (fileHolds && !churning(s)))
                    m.outsideDirty = false;
            }
            // Nothing goes through a link whose target is missing.
            if (m.link == LinkState::dangling) {
                if (!expect(!QFileInfo::exists(targetOf(s)), QStringLiteral("dangling"),
                        QStringLiteral("the app wrote %1 through a link whose target was missing").arg(stem)))
                    return;
            }
            // A store the app wrote last holds just the app's records.
            if (!m.blocked && !m.failed && !m.outsideDirty && !churning(s) && m.link != LinkState::dangling) {
                QStringList a = mem, b = *fileIds;
                std::sort(a.begin(), a.end());
                std::sort(b.begin(), b.end());
                if (!expect(a == b, QStringLiteral("file"),
                        QStringLiteral("%1 holds %2, the app holds %3").arg(stem, b.join(u' '), a.join(u' '))))
                    return;
            }
            if (!checkNewCopies(s))
                return;
            // No record of another program is lost: it is in the store, the
            // app's memory or a copy, unless that program dropped it or the
            // user deleted it.
            for (const QString &id : std::as_const(m.outside)) {
                if (m.dropped.contains(id) || m.dead.contains(id))
                    continue;
                const bool kept = memSet.contains(id) || fileSet.contains(id) || m.copyIds.contains(id)
                    || (churning(s) && m.fileIds.contains(id));
                if (!expect(kept, QStringLiteral("joined"),
                        QStringLiteral("%1 record %2 of another program is gone (the app holds %3; the file %4; "
                                       "%5 copies, %6 of them not whole)")
                            .arg(stem, id, mem.join(u' '), fileIds->join(u' '))
                            .arg(m.copies.size())
                            .arg(m.tornCopies)))
                    return;
            }

            for (const QString &id : mem)
                m.live.insert(id);
            m.mem = mem;
            m.memHash = memHash;
            if (!churning(s)) {
                m.fileIds = *fileIds;
                m.bytes = bytes;
            }
            m.stamp = stamp;
        }
    }

    // ------------------------------------------------ the end

    // Undoes the outside acts, gives the app its retries, writes an edit
    // to each store and checks it all; then a clean quit and a new start
    // must hold the same.
    void finish()
    {
        m_log << QStringLiteral("end");
        stopChurn();
        freeRoom();
        for (Store s : kStores) {
            StoreModel &m = model(s);
            if (m.link == LinkState::dangling) {
                must(moveFile(awayOf(s), targetOf(s)), QStringLiteral("move"));
                m.link = LinkState::linked;
                m.outsideDirty = true;
                // The target's coming back is no write of the app's.
                m.stamp = Stamp::of(pathOf(s));
            }
        }
        if (m_sizeLimit >= 0) {
            m_sizeLimit = -1;
            if (!send({ { "op", "sizeLimit" }, { "bytes", -1 } }))
                return;
        }
        const QDeadlineTimer deadline(kLoadedWaitMs);
        for (;;) {
            const QList<StoreModel> before = { model(Store::meetings), model(Store::people), model(Store::memories) };
            if (!send({ { "op", "retry" } }))
                return;
            look(&before);
            if (!m_failure.isEmpty())
                return;
            const bool clear = stringList(m_dump[QStringLiteral("blocked")]).isEmpty()
                && stringList(m_dump[QStringLiteral("failed")]).isEmpty();
            if (clear)
                break;
            if (!expect(!deadline.hasExpired(), QStringLiteral("retry"),
                    QStringLiteral("the stores stay blocked or unsaved once the outside acts are undone: %1")
                        .arg(m_dump[QStringLiteral("problem")].toString())))
                return;
            QThread::msleep(50);
        }
        for (Kind k : { Kind::addMeeting, Kind::addPerson, Kind::addMemory }) {
            Step step;
            step.kind = k;
            step.a = quint32(m_rng());
            step.b = quint32(m_rng());
            m_log << QStringLiteral("end:%1").arg(step.text());
            apply(step);
            if (!m_failure.isEmpty())
                return;
        }
        for (Store s : kStores) {
            if (!expect(!model(s).outsideDirty, QStringLiteral("unsaved"),
                    QStringLiteral("%1 was not written after an edit at the end").arg(stemOf(s))))
                return;
        }
        m_log << QStringLiteral("end:restart");
        apply(Step{ Kind::restart, Store::meetings, 0, 0 });
    }

    int m_steps;
    QStringList m_ignored;
    QSet<QString> m_ignoredSeen;
    const QStringList m_skippedKinds
        = qEnvironmentVariable("TALVIK_SEEDED_SKIP_KINDS").split(QLatin1Char(','), Qt::SkipEmptyParts);
    std::mt19937_64 m_rng;
    QString m_folder;
    QString m_elsewhere;
    bool m_tmpfs = false;
    bool m_filled = false;
    std::unique_ptr<RoomWatch> m_watch;
    std::unique_ptr<QProcess> m_child;
    QByteArray m_childErr;
    QJsonObject m_dump;
    int m_starts = 0;
    qint64 m_sizeLimit = -1;
    StoreModel m_models[3];
    int m_counter = 0;
    QStringList m_log;
    QStringList m_notes;
    QString m_failure;

    std::mutex m_churnMutex;
    bool m_churn = false;
    Store m_churnStore = Store::meetings;
    int m_churnSteps = 0;
    QByteArray m_churnBytes;
    std::atomic<bool> m_churnStop{ false };
    std::thread m_churnThread;
};

} // namespace

class TestStoreSeeded : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void seededRun();
};

// CI runs a few fixed seeds on a short budget; the environment replays one
// seed or runs seeds for as long as it says.
void TestStoreSeeded::seededRun()
{
    const QStringList ignored
        = qEnvironmentVariable("TALVIK_SEEDED_IGNORE").split(QLatin1Char(','), Qt::SkipEmptyParts);
    const int seconds = qEnvironmentVariableIntValue("TALVIK_SEEDED_SECONDS");
    int steps = qEnvironmentVariableIntValue("TALVIK_SEEDED_STEPS");
    QList<quint64> seeds;
    if (qEnvironmentVariableIsSet("TALVIK_SEEDED_SEED")) {
        seeds << qEnvironmentVariable("TALVIK_SEEDED_SEED").toULongLong();
    } else if (seconds <= 0) {
        // Between them these meet every rule: a link that dangles at a
        // start and during a run, copies of a version the app read, a full
        // disk, a file-size limit, and people merged after a block.
        seeds = { 1, 2, 3, 4, 5, 6, 13 };
    }
    if (steps <= 0)
        steps = seconds > 0 ? 80 : 50;

    QElapsedTimer clock;
    clock.start();
    QStringList failures;
    int runs = 0;
    qint64 totalSteps = 0;
    quint64 next = qEnvironmentVariableIsSet("TALVIK_SEEDED_FIRST_SEED")
        ? qEnvironmentVariable("TALVIK_SEEDED_FIRST_SEED").toULongLong()
        : 1000;
    for (int i = 0;; ++i) {
        quint64 seed = 0;
        if (seconds > 0 && seeds.isEmpty()) {
            if (clock.elapsed() >= qint64(seconds) * 1000)
                break;
            seed = next++;
        } else {
            if (i >= seeds.size())
                break;
            seed = seeds.at(i);
        }
        SeededRun run(seed, steps, ignored);
        const QString failure = run.run();
        ++runs;
        totalSteps += run.log().size();
        for (const QString &note : run.notes())
            qInfo("seed=%llu: %s", seed, qPrintable(note));
        if (failure.isEmpty())
            continue;
        const QString text = QStringLiteral("seed=%1 steps=%2 failed at %3: %4\n  steps: %5\n  replay: "
                                            "TALVIK_SEEDED_SEED=%1 TALVIK_SEEDED_STEPS=%2")
                                 .arg(seed)
                                 .arg(steps)
                                 .arg(run.log().value(run.log().size() - 1), failure, run.log().join(u' '));
        qWarning("%s", qPrintable(text));
        const QString child = run.childOutput().trimmed();
        if (!child.isEmpty())
            qWarning("the app's output:\n%s", qPrintable(child));
        failures << text;
        if (seconds > 0 && seeds.size() == 1)
            break;
    }
    qInfo("%d seeds, %lld steps in %.1f s", runs, totalSteps, clock.elapsed() / 1000.0);
    QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QLatin1Char('\n'))));
}

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet(kChildEnv))
        return childMain(argc, argv);
    // A run of TALVIK_SEEDED_SECONDS outlasts QtTest's own limit for a test
    // function.
    if (const int seconds = qEnvironmentVariableIntValue("TALVIK_SEEDED_SECONDS");
        seconds > 0 && !qEnvironmentVariableIsSet("QTEST_FUNCTION_TIMEOUT"))
        qputenv("QTEST_FUNCTION_TIMEOUT", QByteArray::number((qint64(seconds) + 900) * 1000));
    QApplication app(argc, argv);
    TestStoreSeeded test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_store_seeded.moc"
