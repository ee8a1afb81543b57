// Start-up to the first painted main window, with an empty store and with a
// generated store of 1,000 meetings x 500 segments, next to a bare Qt JSON
// parse of that same meetings.json in this run. Prints the times and ratios,
// and beside them the meetings load alone (RecordJson::readMeetingsFile, as
// AppState reads the file), the start-up without it, and the
// time from a ready AppState to the painted window, so the rest of start-up
// can be told apart from the decode; BENCH_STEPS=1 prints each start-up's
// steps.
// Then the same with the whole bench pinned to two CPUs (it runs itself again
// under `taskset -c 0,1`), where the large-store start-up must stay within
// 0.5x of Qt's parse, and the resident memory of an app started on the empty
// and on the large store (each in a process of its own), steady after the
// first paint and at its peak, beside the file size.
//
// After the in-process figures, start-up as a user meets it: the app binary
// (talvik beside the bench folder, or BENCH_APP) started as a child process
// on a data folder of its own, timed from fork/exec to the line it prints on
// stderr at its first painted window (TALVIK_MARK_FIRST_PAINT), five times
// with the empty and with the large store, in turns with qt_json_parse, a
// process linking Qt Core alone that reads and parses the same file with
// QJsonDocument; then the app's resident memory one second after its first
// paint. Run pinned (taskset -c 0,1), as the bench's second half is, these
// figures have targets: the large store within 1.25x the empty one and within
// 0.3x Qt's parse, the empty store under 0.5 s, memory within 2x the file.
// Last, a recording asked for right after the first paint (as Ctrl+R does),
// with the empty and with the large store: milliseconds from
// AppState::startNewRecording to the recording running (the sound server's
// stream started by the pool) and to the first sound level it reports (its
// first captured blocks, seen at the recorder's 100 ms tick); the large
// store's within 1.2x the empty one's is the target. It needs a sound server
// with an input; without one it says so and is skipped. A test input fed
// through a null sink must be fed at a low latency (pacat --latency-msec=20):
// at pacat's default the sink's monitor hands out sound in two-second parts,
// and the first level then says more about the feed than about the app.
// BENCH_WRITE_HOME=<folder> only writes the large store into a home there
// (<folder>/data/TalvikMac/meetings.json), to profile the app on it.

#include "BenchMachine.h"

#include "BenchHome.h"

#include "app/AppState.h"
#include "core/RecordJson.h"
#include "services/AudioCaptureEngine.h"
#include "ui/TalvikTheme.h"
#include "ui/shell/MainShellView.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/TalvikMacApp.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

class PaintWatch : public QObject {
public:
    bool painted = false;

protected:
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::Paint)
            painted = true;
        return false;
    }
};

// Opens the main window and returns once its shell has painted; `shownMs`
// gets the time the window took to be built and shown.
MainWindow *openAndWaitForPaint(TalvikMacApp &app, double *shownMs = nullptr)
{
    QElapsedTimer t;
    t.start();
    MainWindow *w = app.openMainWindow();
    if (shownMs)
        *shownMs = t.nsecsElapsed() / 1e6;
    PaintWatch watch;
    w->shell()->installEventFilter(&watch);
    while (!watch.painted)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    w->shell()->removeEventFilter(&watch);
    return w;
}

// Milliseconds from nothing to the first painted main window.
// The least time from a ready AppState to the painted window over the
// start-ups since it was last reset: the window's own share of start-up.
double g_windowShare = 1e300;

double startUp()
{
    QElapsedTimer t;
    t.start();
    double ms = 0;
    {
        AppState state;
        const double stateMs = t.nsecsElapsed() / 1e6;
        if (qEnvironmentVariableIsSet("BENCH_STEPS"))
            std::printf("  AppState ready after %.1f ms\n", stateMs);
        TalvikMacApp app(&state, TalvikMacApp::Options{ false, false });
        double shownMs = 0;
        MainWindow *w = openAndWaitForPaint(app, &shownMs);
        ms = t.nsecsElapsed() / 1e6;
        g_windowShare = std::min(g_windowShare, ms - stateMs);
        if (qEnvironmentVariableIsSet("BENCH_STEPS"))
            std::printf("  window built and shown in %.1f ms, painted after %.1f ms\n", shownMs, ms);
        w->close();
        QCoreApplication::processEvents();
    }
    QCoreApplication::processEvents();
    return ms;
}

QByteArray generatedStore()
{
    QList<MeetingRecord> meetings;
    meetings.reserve(1000);
    for (int i = 0; i < 1000; ++i) {
        MeetingRecord m;
        m.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        m.title = QStringLiteral("주간 제품 회의 %1").arg(i);
        m.createdAt = Date{ 800000000.0 - i * 3600.0 };
        m.duration = 3000;
        m.audioFileName = m.id + QStringLiteral(".m4a");
        m.status = MeetingStatus::done;
        m.language = QStringLiteral("ko");
        m.engineLabel = QStringLiteral("Whisper Small");
        m.speakers = { QStringLiteral("화자 1"), QStringLiteral("화자 2") };
        m.summary = QStringLiteral("출시 일정과 베타 피드백을 정리했습니다.");
        m.segments.edit().reserve(500);
        for (int s = 0; s < 500; ++s) {
            TranscriptSegment seg;
            seg.start = s * 6.0;
            seg.end = s * 6.0 + 5.5;
            seg.speaker = s % 2 ? QStringLiteral("화자 2") : QStringLiteral("화자 1");
            seg.text = QStringLiteral("이번 주 출시 일정과 베타 사용자 피드백을 함께 검토하고 다음 단계를 정합니다 %1")
                           .arg(s);
            m.segments.edit().append(seg);
        }
        meetings.append(std::move(m));
    }
    return RecordJson::encodeList(meetings).value_or(QByteArray());
}

// Resident and peak resident memory of this process (or of the process whose
// status file is named), in MB.
std::pair<double, double> residentMemory(const QString &status = QStringLiteral("/proc/self/status"))
{
    QFile f(status);
    double rss = 0, hwm = 0;
    if (f.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : f.readAll().split('\n')) {
            if (line.startsWith("VmRSS:"))
                rss = line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
            else if (line.startsWith("VmHWM:"))
                hwm = line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
        }
    }
    return { rss, hwm };
}

// The child that measures memory: starts the app on the home it is given,
// waits for the first paint and a second of idle time, prints "rss peak".
int memoryChild(int argc, char **argv, const QString &home)
{
    pointHomeAt(home);
    QApplication qapp(argc, argv);
    TalvikTheme::applyApplicationLook(qapp);
    AppState state;
    TalvikMacApp app(&state, TalvikMacApp::Options{ false, false });
    openAndWaitForPaint(app);
    QElapsedTimer idle;
    idle.start();
    while (idle.elapsed() < 1000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    const auto [rss, hwm] = residentMemory();
    std::printf("%.1f %.1f\n", rss, hwm);
    return 0;
}

std::pair<double, double> memoryOf(const char *self, const QString &home)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("BENCH_MEMORY_HOME"), home);
    p.setProcessEnvironment(env);
    p.start(QString::fromLocal8Bit(self), {});
    if (!p.waitForFinished(-1) || p.exitCode() != 0)
        return { -1, -1 };
    const QList<QByteArray> parts = p.readAllStandardOutput().trimmed().split(' ');
    return parts.size() == 2 ? std::pair(parts[0].toDouble(), parts[1].toDouble()) : std::pair(-1.0, -1.0);
}

// Milliseconds to read `file` and hand its bytes to `work`, whose result
// (an optional, empty on failure) is freed only after the time is taken.
template <typename F> double timedOnFile(const QString &file, F work)
{
    QElapsedTimer t;
    t.start();
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return 1e300;
    const auto result = work(f.readAll());
    const double ms = t.nsecsElapsed() / 1e6;
    return result ? ms : 1e300;
}

template <typename F> double bestOf(int n, F f)
{
    double best = 1e300;
    for (int i = 0; i < n; ++i)
        best = std::min(best, f());
    return best;
}

// ---------------------------------------------------------------- whole process

double monotonicMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// A child started with fork/exec, its stderr read through a pipe.
struct Child {
    pid_t pid = -1;
    int err = -1;
    double startedAt = 0;
    QByteArray seen;

    // Starts `program` with `args`, and `env` added to this environment.
    bool start(
        const QByteArray &program, const QList<QPair<QByteArray, QByteArray>> &env, const QList<QByteArray> &args = {})
    {
        // Everything the child needs is made before the fork: it only execs.
        QList<QByteArray> vars;
        for (char **e = environ; *e; ++e) {
            const QByteArray var(*e);
            const QByteArray name = var.left(var.indexOf('='));
            if (std::none_of(env.begin(), env.end(), [&](const auto &v) { return v.first == name; }))
                vars.append(var);
        }
        for (const auto &[name, value] : env)
            vars.append(name + '=' + value);
        std::vector<char *> envp, argv{ const_cast<char *>(program.constData()) };
        for (const QByteArray &v : vars)
            envp.push_back(const_cast<char *>(v.constData()));
        envp.push_back(nullptr);
        for (const QByteArray &a : args)
            argv.push_back(const_cast<char *>(a.constData()));
        argv.push_back(nullptr);
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return false;
        startedAt = monotonicMs();
        pid = fork();
        if (pid == 0) {
            dup2(fds[1], STDERR_FILENO);
            execve(program.constData(), argv.data(), envp.data());
            _exit(127);
        }
        close(fds[1]);
        err = fds[0];
        return pid > 0;
    }
    // Milliseconds from the fork to a stderr line starting with `marker`;
    // none when the child ends or stays silent for `timeoutMs`.
    std::optional<double> waitForLine(const QByteArray &marker, int timeoutMs = 60000)
    {
        const double deadline = monotonicMs() + timeoutMs;
        char buf[4096];
        while (monotonicMs() < deadline) {
            pollfd p{ err, POLLIN, 0 };
            const int r = poll(&p, 1, int(deadline - monotonicMs()) + 1);
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                return std::nullopt;
            const ssize_t n = read(err, buf, sizeof buf);
            if (n <= 0)
                return std::nullopt;
            seen.append(buf, n);
            for (const QByteArray &line : seen.split('\n')) {
                if (line.startsWith(marker))
                    return monotonicMs() - startedAt;
            }
        }
        return std::nullopt;
    }
    // Resident and peak resident memory, in MB.
    std::pair<double, double> memory() const { return residentMemory(QStringLiteral("/proc/%1/status").arg(pid)); }
    // Asks the child to quit (SIGTERM, the orderly way out) and reaps it;
    // kills it when it has not ended after 20 s.
    void end()
    {
        if (pid <= 0)
            return;
        kill(pid, SIGTERM);
        const double deadline = monotonicMs() + 20000;
        int status = 0;
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (monotonicMs() > deadline) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                break;
            }
            usleep(5000);
        }
        close(err);
        pid = -1;
    }
    ~Child() { end(); }
};

QList<QPair<QByteArray, QByteArray>> homeEnvironment(const QString &root)
{
    const QByteArray r = QFile::encodeName(root);
    return { { "HOME", r }, { "XDG_DATA_HOME", r + "/data" }, { "XDG_CONFIG_HOME", r + "/config" },
        { "XDG_CACHE_HOME", r + "/cache" }, { "XDG_RUNTIME_DIR", r + "/runtime" }, { "TALVIK_MARK_FIRST_PAINT", "1" } };
}

// Milliseconds from fork/exec of the app on `home` to its first painted
// window; with `memory`, also its memory one second after that paint.
std::optional<double> appStartUp(
    const QByteArray &app, const QString &home, std::pair<double, double> *memory = nullptr)
{
    Child c;
    if (!c.start(app, homeEnvironment(home)))
        return std::nullopt;
    const auto ms = c.waitForLine("talvik: first paint");
    if (!ms) {
        std::fprintf(stderr, "the app did not paint; it said:\n%s\n", c.seen.constData());
        return std::nullopt;
    }
    if (memory) {
        usleep(1000 * 1000);
        *memory = c.memory();
    }
    return ms;
}

// Milliseconds from fork/exec of a process that reads `file` and parses it
// with QJsonDocument (qt_json_parse, beside this bench, linking Qt Core
// alone) to the line it prints when the parse is done.
std::optional<double> qtParseProcess(const QByteArray &parser, const QString &file)
{
    Child c;
    if (!c.start(parser, {}, { QFile::encodeName(file) }))
        return std::nullopt;
    return c.waitForLine("parsed");
}

struct Figures {
    QList<double> runs;
    double best() const { return runs.isEmpty() ? 0 : *std::min_element(runs.begin(), runs.end()); }
    double median() const
    {
        QList<double> v = runs;
        std::sort(v.begin(), v.end());
        return v.isEmpty() ? 0 : v.at(v.size() / 2);
    }
};

// The whole-process figures, printed as they come; false when a child failed.
bool wholeProcess(const QString &emptyRoot, const QString &bigRoot, const QString &file, double fileMb, bool pinned)
{
    const QByteArray app = qEnvironmentVariableIsSet("BENCH_APP")
        ? qgetenv("BENCH_APP")
        : QFile::encodeName(QCoreApplication::applicationDirPath() + QStringLiteral("/../talvik"));
    if (!QFileInfo(QFile::decodeName(app)).isExecutable()) {
        std::printf("whole process: no app binary at %s (set BENCH_APP)\n", app.constData());
        return false;
    }
    const QByteArray parser
        = QFile::encodeName(QCoreApplication::applicationDirPath() + QStringLiteral("/qt_json_parse"));
    // One start of each, not counted: the binary, its libraries and the file
    // are in the page cache for every counted one.
    if (!appStartUp(app, emptyRoot) || !appStartUp(app, bigRoot) || !qtParseProcess(parser, file))
        return false;
    Figures empty, big, qt;
    for (int i = 0; i < 5; ++i) {
        const auto e = appStartUp(app, emptyRoot);
        const auto b = appStartUp(app, bigRoot);
        const auto q = qtParseProcess(parser, file);
        if (!e || !b || !q)
            return false;
        empty.runs.append(*e);
        big.runs.append(*b);
        qt.runs.append(*q);
    }
    const auto print = [](const char *what, const Figures &f) {
        QStringList all;
        for (double r : f.runs)
            all.append(QString::number(r, 'f', 0));
        std::printf("  %-46s best %7.1f ms, median %7.1f ms  (%s)\n", what, f.best(), f.median(),
            qPrintable(all.join(QStringLiteral(", "))));
    };
    std::printf("whole process, fork/exec to the first painted window, 5 runs in turns:\n");
    print("app, empty store:", empty);
    print("app, large store:", big);
    print("process reading and parsing it with Qt:", qt);
    const auto verdict = [](bool ok) { return ok ? "within target" : "OUTSIDE target"; };
    std::printf("  empty store, best:                             %7.1f ms (target < 500 ms) %s\n", empty.best(),
        verdict(empty.best() < 500));
    std::printf("  large / empty, best:                           %7.2f (target <= 1.25)%s %s\n",
        big.best() / empty.best(), pinned ? "" : " [the target is for two pinned CPUs]",
        verdict(big.best() <= 1.25 * empty.best()));
    std::printf("  large / Qt parse process, best:                %7.2f (target <= 0.30)%s %s\n",
        big.best() / qt.best(), pinned ? "" : " [the target is for two pinned CPUs]",
        verdict(big.best() <= 0.3 * qt.best()));
    std::printf("  (medians: large / empty %.2f, large / Qt parse %.2f)\n", big.median() / empty.median(),
        big.median() / qt.median());
    std::pair<double, double> emptyMem{ -1, -1 }, bigMem{ -1, -1 };
    if (!appStartUp(app, emptyRoot, &emptyMem) || !appStartUp(app, bigRoot, &bigMem))
        return false;
    std::printf("  memory 1 s after the first paint: empty store %.0f MB (peak %.0f MB); large store %.0f MB "
                "(peak %.0f MB) = %.2fx the %.0f MB file (target <= 2.0) %s\n",
        emptyMem.first, emptyMem.second, bigMem.first, bigMem.second, bigMem.first / fileMb, fileMb,
        verdict(bigMem.first <= 2 * fileMb));
    std::fflush(stdout);
    return true;
}

// Milliseconds from a recording asked for right after the first paint to the
// recording running and to its first sound level; none when it did not start.
std::optional<std::pair<double, double>> recordingStart()
{
    std::optional<std::pair<double, double>> out;
    {
        AppState state;
        TalvikMacApp app(&state, TalvikMacApp::Options{ false, false });
        MainWindow *w = openAndWaitForPaint(app);
        AudioCaptureEngine *recorder = state.recorder();
        QElapsedTimer t;
        t.start();
        state.startNewRecording();
        double running = -1, level = -1;
        while (t.elapsed() < 10000 && level < 0) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            if (running < 0 && recorder->isRecording())
                running = t.nsecsElapsed() / 1e6;
            if (running >= 0 && recorder->micLevel() > 0)
                level = t.nsecsElapsed() / 1e6;
            if (running < 0 && !recorder->isStarting() && !state.activeDraftID())
                break; // the start failed
        }
        if (running >= 0)
            out = std::pair(running, level);
        if (recorder->isRecording())
            recorder->stopAndFinishBlocking();
        state.flushStore();
        w->close();
        QCoreApplication::processEvents();
    }
    QCoreApplication::processEvents();
    return out;
}

// The recording start on the store `bytes` (none: no store), nine times on a
// fresh copy each; prints the times and returns the median to the recording
// running.
std::optional<double> recordingStarts(const char *what, const QString &root, const QByteArray *bytes)
{
    pointHomeAt(root);
    const QString dir = root + QStringLiteral("/data/TalvikMac");
    QList<double> running, level;
    for (int i = 0; i < 9; ++i) {
        QDir(dir).removeRecursively();
        QDir().mkpath(dir);
        if (bytes) {
            QFile f(dir + QStringLiteral("/meetings.json"));
            if (!f.open(QIODevice::WriteOnly) || f.write(*bytes) != bytes->size())
                return std::nullopt;
        }
        const auto r = recordingStart();
        if (!r)
            return std::nullopt;
        running.append(r->first);
        level.append(r->second);
    }
    QStringList all;
    for (int i = 0; i < running.size(); ++i)
        all.append(QStringLiteral("%1/%2").arg(running[i], 0, 'f', 0).arg(level[i], 0, 'f', 0));
    std::sort(running.begin(), running.end());
    std::sort(level.begin(), level.end());
    std::printf("  %-14s to running: best %6.1f ms, median %6.1f ms; to the first level: median %6.1f ms  (%s)\n", what,
        running.first(), running.at(4), level.at(4), qPrintable(all.join(QStringLiteral(", "))));
    return running.at(4);
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", qEnvironmentVariableIsEmpty("DISPLAY") ? "offscreen" : "xcb");
    if (qEnvironmentVariableIsSet("BENCH_MEMORY_HOME"))
        return memoryChild(argc, argv, qEnvironmentVariable("BENCH_MEMORY_HOME"));
    if (qEnvironmentVariableIsSet("BENCH_WRITE_HOME")) {
        const QString dir = qEnvironmentVariable("BENCH_WRITE_HOME") + QStringLiteral("/data/TalvikMac");
        const QByteArray store = generatedStore();
        QDir().mkpath(dir);
        QFile f(dir + QStringLiteral("/meetings.json"));
        return f.open(QIODevice::WriteOnly) && f.write(store) == store.size() ? 0 : 1;
    }
    const bool pinnedChild = qEnvironmentVariableIsSet("BENCH_STARTUP_PINNED");
    benchPrintMachine();
    QTemporaryDir emptyHome, bigHome;
    pointHomeAt(emptyHome.path());
    QApplication qapp(argc, argv);
    TalvikTheme::applyApplicationLook(qapp);

    const double empty = startUp(); // the very first start, fonts and all
    const double emptyWarm = bestOf(3, startUp);

    pointHomeAt(bigHome.path());
    const QByteArray store = generatedStore();
    const QString appSupport = bigHome.path() + QStringLiteral("/data/TalvikMac");
    QDir().mkpath(appSupport);
    const QString file = appSupport + QStringLiteral("/meetings.json");
    {
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly) || f.write(store) != store.size()) {
            std::fprintf(stderr, "could not write %s\n", qPrintable(file));
            return 1;
        }
    }
    // Each side reads the file afresh; the time is taken before what it
    // built is freed.
    const double qtParse = bestOf(3, [&] {
        return timedOnFile(file, [](const QByteArray &bytes) {
            QJsonDocument doc = QJsonDocument::fromJson(bytes);
            return doc.isArray() ? std::optional(std::move(doc)) : std::nullopt;
        });
    });
    // The meetings load alone, as AppState does it (transcripts checked,
    // made on first use), so the rest of start-up can be told apart; and
    // with every transcript made, as the pool does after the first paint.
    const auto load = [&](RecordJson::Transcripts transcripts) {
        return bestOf(3, [&] {
            QElapsedTimer t;
            t.start();
            const auto list = RecordJson::readMeetingsFile(file, 0, transcripts);
            const double ms = t.nsecsElapsed() / 1e6;
            return list ? ms : 1e300;
        });
    };
    const double decode = load(RecordJson::Transcripts::onFirstUse);
    const double decodeAll = load(RecordJson::Transcripts::made);
    g_windowShare = 1e300;
    const double big = bestOf(3, startUp);

    std::printf("store: 1000 meetings x 500 segments, %.1f MB\n", store.size() / 1e6);
    std::printf("start-up, empty store, first start:   %8.1f ms (target < 500 ms)\n", empty);
    std::printf("start-up, empty store, warm:          %8.1f ms\n", emptyWarm);
    std::printf("bare Qt JSON parse of meetings.json:  %8.1f ms\n", qtParse);
    std::printf("meetings load alone (read and decode): %7.1f ms\n", decode);
    std::printf("  with every transcript made:          %7.1f ms\n", decodeAll);
    std::printf("start-up, large store:                %8.1f ms\n", big);
    std::printf("start-up minus the decode:            %8.1f ms (from a ready AppState to the painted window: "
                "%.1f ms)\n",
        big - decode, g_windowShare);
    const double target = pinnedChild ? 0.5 : 0.6;
    std::printf("ratio large start-up / Qt parse:      %8.2f (target <= %.2f) %s\n", big / qtParse, target,
        big / qtParse <= target ? "within target" : "OUTSIDE target");
    std::fflush(stdout);
    if (!wholeProcess(emptyHome.path(), bigHome.path(), file, store.size() / 1048576.0, benchAllowedCpuCount() <= 2))
        return 1;
    {
        std::printf("recording asked for right after the first paint, 9 runs each (running / first level, ms):\n");
        QTemporaryDir emptyRec, bigRec;
        const auto e = recordingStarts("empty store:", emptyRec.path(), nullptr);
        const auto b = e ? recordingStarts("large store:", bigRec.path(), &store) : std::nullopt;
        if (!e || !b)
            std::printf("  skipped: no recording started (is a sound server with an input running?)\n");
        else
            std::printf("  large / empty, median to running: %.2f (target <= 1.20) %s\n", *b / *e,
                *b <= 1.2 * *e ? "within target" : "OUTSIDE target");
        std::fflush(stdout);
    }
    if (pinnedChild)
        return 0;

    const double fileMb = store.size() / 1048576.0;
    const auto [emptyRss, emptyPeak] = memoryOf(argv[0], emptyHome.path());
    const auto [bigRss, bigPeak] = memoryOf(argv[0], bigHome.path());
    std::printf("memory, empty store: %.0f MB resident, peak %.0f MB (target <= 80 MB)\n", emptyRss, emptyPeak);
    std::printf("memory, large store (meetings.json %.0f MB): %.0f MB resident = %.2fx (target <= 2.0), "
                "peak %.0f MB = %.2fx (target <= 2.5)\n",
        fileMb, bigRss, bigRss / fileMb, bigPeak, bigPeak / fileMb);
    std::fflush(stdout);

    if (benchAllowedCpuCount() > 2) {
        std::printf("\n--- pinned to two CPUs (taskset -c 0,1), both sides in one run ---\n");
        if (!benchRunPinned(argc, argv, "0,1", "BENCH_STARTUP_PINNED"))
            return 1;
    }
    return 0;
}
