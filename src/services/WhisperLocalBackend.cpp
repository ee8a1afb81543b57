/*
 * Transcribes an audio file by running whisper-cli as a child process and turning its JSON output
 * into timed segments. run() finds the tool, converts the audio to a WAV on a worker thread and
 * returns to the main thread, where a WhisperRun queues for the tool, starts it and watches it.
 * After a clean exit a worker parses the JSON, and the result goes back to the main thread for the
 * done callback. The active run and the waiting queue are shared by the runs and touched on the
 * main thread alone, so they have no lock.
 */
#include "services/WhisperLocalBackend.h"

#include "core/AppPaths.h"
#include "core/Clock.h"
#include "core/Graphemes.h"
#include "core/Json.h"
#include "core/SecurityGuard.h"
#include "platform/AudioConversion.h"
#include "platform/SessionBus.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QThread>
#include <QThreadPool>
#include <QUuid>

#include <algorithm>

namespace WhisperLocalBackend {

namespace {

using TranscriptionEngine::DoneFn;
using TranscriptionEngine::ProgressFn;
using TranscriptionEngine::Result;

// The output carries no speaker information that is read here, so every segment gets this one
// label.
const QString kSpeaker = QStringLiteral("화자 1");
// Floor of the time limit, 30 minutes, so that short recordings still leave the tool time on a
// slow machine.
constexpr qint64 kMinLimitMs = 30LL * 60 * 1000;
constexpr int kMessageChars = 160;

// The queued connection makes fn run from the event loop even when the caller is already on the
// main thread, so a callback passed through here never runs inside the call that posted it.
void onMain(std::function<void()> fn)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn), Qt::QueuedConnection);
}

TranscriptionError message(const QString &text)
{
    return TranscriptionError{text};
}

// Bytes cut in the middle of a UTF-8 sequence lose only that sequence.
QByteArray withoutSplitTail(const QByteArray &bytes)
{
    // Steps back over continuation bytes (10xxxxxx) to the lead byte, then compares how many were
    // found with how many the lead byte asks for. "화" is ED 99 94: cut to ED 99, one is found but
    // two are needed, so both bytes go; with all three present nothing is removed.
    int i = int(bytes.size());
    int back = 0;
    while (i > 0 && back < 4 && (uchar(bytes[i - 1]) & 0xC0) == 0x80) {
        --i;
        ++back;
    }
    if (i == 0)
        return bytes;
    const uchar lead = uchar(bytes[i - 1]);
    int need = 0;
    if ((lead & 0xE0) == 0xC0)
        need = 1;
    else if ((lead & 0xF0) == 0xE0)
        need = 2;
    else if ((lead & 0xF8) == 0xF0)
        need = 3;
    else
        return bytes; // ASCII or a stray byte: nothing is cut
    return back < need ? bytes.left(i - 1) : bytes;
}

// Valid UTF-8 (broken sequences become U+FFFD) with control characters inside
// strings escaped, so one stray byte in a text cannot make the document
// unreadable. Everything outside strings is left as it is.
QByteArray cleanJson(const QByteArray &raw)
{
    // The round trip through QString replaces broken sequences first, so the loop can work byte by
    // byte: in valid UTF-8 a quote, a backslash or a control byte is never part of a longer
    // character.
    const QByteArray utf8 = QString::fromUtf8(raw).toUtf8();
    QByteArray out;
    out.reserve(utf8.size() + 16);
    bool inString = false;
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        const char c = utf8[i];
        if (!inString) {
            if (c == '"')
                inString = true;
            out.append(c);
            continue;
        }
        if (c == '\\' && i + 1 < utf8.size()) {
            out.append(c);
            out.append(utf8[++i]);
        } else if (c == '"') {
            inString = false;
            out.append(c);
        } else if (uchar(c) < 0x20) {
            out.append(QByteArray("\\u00") + QByteArray::number(uchar(c), 16).rightJustified(2, '0'));
        } else {
            out.append(c);
        }
    }
    return out;
}

class WhisperRun;
// Tool runs go one at a time: each already uses every CPU (-t), and several
// at once (an import of many files) slow each other down many times over.
WhisperRun *g_activeRun = nullptr;
// Served first in, first out. The entries are guarded pointers because a waiting run can be
// destroyed before its turn.
QList<QPointer<WhisperRun>> g_waitingRuns;

// One run of the tool on the main thread; a watcher polls it every 100 ms and
// stops it on cancellation or at the time limit: SIGTERM, then SIGKILL after
// a grace, and only once it has been reaped are the work files removed.
class WhisperRun : public QObject {
public:
    WhisperRun(QString tool, QStringList args, QString wavPath, QString jsonPath, double duration, QString engineLabel,
               CancelToken cancel, ProgressFn progress, DoneFn done)
        : m_tool(std::move(tool)), m_args(std::move(args)), m_wavPath(std::move(wavPath)),
          m_jsonPath(std::move(jsonPath)), m_duration(duration), m_engineLabel(std::move(engineLabel)),
          m_cancel(std::move(cancel)), m_progress(std::move(progress)), m_done(std::move(done)),
          m_proc(new QProcess(this))
    {
    }

    // Only when the application ends with the tool still running: the tool
    // must not outlive it, nor its work files.
    ~WhisperRun() override
    {
        // finish() has already given up the tool and removed the files.
        if (m_ended)
            return;
        g_waitingRuns.removeAll(QPointer<WhisperRun>(this));
        if (g_activeRun == this)
            g_activeRun = nullptr;
        if (m_proc->state() != QProcess::NotRunning) {
            // No grace here: the event loop that would deliver the later SIGKILL may be gone, so
            // the process is killed at once and waited for, at most two seconds.
            m_proc->kill();
            m_proc->waitForFinished(2000);
        }
        QFile::remove(m_wavPath);
        QFile::remove(m_jsonPath);
    }

    // Starts now when no other run is active, else when the ones before it end.
    // A cancellation while waiting ends the run without starting the tool.
    void launchWhenFree()
    {
        QPointer<WhisperRun> self(this);
        // The token may call back on another thread or after this run is gone, so the stop is
        // posted to the main thread and the guarded pointer is tested there.
        m_cancel.onCancel([self] {
            onMain([self] {
                if (self)
                    self->stop(Stop::cancelled);
            });
        });
        if (m_ended)
            return;
        if (g_activeRun) {
            g_waitingRuns.append(this);
            return;
        }
        launch();
    }

private:
    void launch()
    {
        g_activeRun = this;
        QProcessEnvironment env = SessionBus::childEnvironment();
        // Backend libraries may sit in a "lib" folder beside the tool; the variable is set just
        // when that folder exists.
        const QString lib = QFileInfo(m_tool).absolutePath() + QStringLiteral("/lib");
        if (QFileInfo::exists(lib))
            env.insert(QStringLiteral("GGML_BACKEND_SEARCH_PATH"), lib);
        m_proc->setProcessEnvironment(env);
        m_proc->setProgram(m_tool);
        m_proc->setArguments(m_args);
        // The result is read from the JSON file, so standard output is dropped, and an empty input
        // keeps the tool from waiting for any.
        m_proc->setStandardInputFile(QProcess::nullDevice());
        m_proc->setStandardOutputFile(QProcess::nullDevice());
        connect(m_proc, &QProcess::readyReadStandardError, this, &WhisperRun::drainErrors);
        // QProcess emits no finished signal when the program could not be started, so this is the
        // one place that ends such a run. A crash does emit finished and is left to exited().
        connect(m_proc, &QProcess::errorOccurred, this, [this](QProcess::ProcessError e) {
            if (e == QProcess::FailedToStart && !m_ended)
                finish(tl::unexpected(message(m_proc->errorString())));
        });
        connect(m_proc, &QProcess::finished, this, &WhisperRun::exited);
        connect(m_proc, &QProcess::started, this, [this] {
            // The limit counts from the real start of the process, so time spent in the queue does
            // not use it up.
            m_launchedMs = Clock::instance()->monotonicMs();
            if (m_cancel.isCancelled())
                return stop(Stop::cancelled);
            schedulePoll();
        });
        m_limitMs = timeLimitMs(m_duration);
        m_proc->start(QIODevice::ReadOnly);
    }

    // Hands the tool to the next waiting run, if this one held it.
    void releaseTool()
    {
        // A run cancelled while waiting is still in the queue; it leaves here and then returns,
        // since it has no tool to pass on.
        g_waitingRuns.removeAll(QPointer<WhisperRun>(this));
        if (g_activeRun != this)
            return;
        g_activeRun = nullptr;
        while (!g_waitingRuns.isEmpty()) {
            QPointer<WhisperRun> next = g_waitingRuns.takeFirst();
            // Entries that were destroyed or have ended are skipped, otherwise the queue would
            // stall on them.
            if (next && !next->m_ended) {
                next->launch();
                return;
            }
        }
    }

    // The first reason to stop stays, and exited() uses it to choose the error to report.
    enum class Stop { none, cancelled, timedOut };

    void schedulePoll()
    {
        Clock::instance()->callAfter(kPollMs, this, [this] { poll(); });
    }

    void poll()
    {
        // Returning without a new schedule ends the polling chain.
        if (m_exited || m_stop != Stop::none)
            return;
        if (m_cancel.isCancelled())
            return stop(Stop::cancelled);
        if (Clock::instance()->monotonicMs() - m_launchedMs > m_limitMs)
            return stop(Stop::timedOut);
        schedulePoll();
    }

    void stop(Stop why)
    {
        // After the process has exited there is nothing to signal; a cancellation during parsing
        // is picked up by finish().
        if (m_exited || m_stop != Stop::none || m_ended)
            return;
        if (g_activeRun != this) // still waiting for the tool: nothing runs yet
            return finish(tl::unexpected(TranscriptionError::cancellation()));
        // The run does not finish here. It keeps the tool and its files until exited() reports
        // that the process is gone, so the next run cannot start beside it.
        m_stop = why;
        m_proc->terminate();
        Clock::instance()->callAfter(kKillGraceMs, this, [this] {
            if (!m_exited)
                m_proc->kill();
        });
    }

    void drainErrors()
    {
        // Reads even when the log is full, so that a talkative tool does not fill the process
        // object's buffer; what exceeds the room is thrown away.
        const QByteArray chunk = m_proc->readAllStandardError();
        const qsizetype room = kErrorLogBytes - m_log.size();
        if (room > 0)
            m_log.append(chunk.left(room));
    }

    void exited(int code, QProcess::ExitStatus status)
    {
        m_exited = true;
        drainErrors();
        // The stop reasons come before the exit status, because a process ended by our own signal
        // would otherwise be reported as a tool failure.
        if (m_stop == Stop::cancelled || m_cancel.isCancelled())
            return finish(tl::unexpected(TranscriptionError::cancellation()));
        if (m_stop == Stop::timedOut)
            return finish(tl::unexpected(message(timeoutMessage())));
        if (status != QProcess::NormalExit || code != 0)
            return finish(tl::unexpected(message(failureMessage(m_log))));

        m_progress(0.9);
        // The worker may outlive this run, so it gets copies of the fields and touches the run
        // itself only back on the main thread.
        QPointer<WhisperRun> self(this);
        const QString jsonPath = m_jsonPath;
        const double duration = m_duration;
        const QString label = m_engineLabel;
        TranscriptionEngine::workers()->start([self, jsonPath, duration, label] {
            Result result;
            QFile f(jsonPath);
            if (!f.open(QIODevice::ReadOnly))
                result = tl::unexpected(message(QStringLiteral("로컬 전사 결과를 읽지 못했습니다: ") + f.errorString()));
            else
                result = parseOutput(f.readAll(), duration, label);
            onMain([self, result] {
                if (self)
                    self->finish(result);
            });
        });
    }

    // The single exit of a run, whatever the outcome. The first call wins; the tool is passed on
    // and the files are removed before m_done runs.
    void finish(Result result)
    {
        if (m_ended)
            return;
        m_ended = true;
        releaseTool();
        // A cancellation that came during parsing turns a good result into a cancellation; an
        // error already found is kept.
        if (result && m_cancel.isCancelled())
            result = tl::unexpected(TranscriptionError::cancellation());
        QFile::remove(m_wavPath);
        QFile::remove(m_jsonPath);
        if (result)
            m_progress(1.0);
        m_done(std::move(result));
        // Deferred because this can run inside a signal of m_proc, which is a child of this
        // object.
        deleteLater();
    }

    QString m_tool;
    QStringList m_args;
    QString m_wavPath;
    QString m_jsonPath;
    double m_duration;
    QString m_engineLabel;
    CancelToken m_cancel;
    ProgressFn m_progress;
    DoneFn m_done;
    QProcess *m_proc;
    QByteArray m_log;
    qint64 m_launchedMs = 0;
    qint64 m_limitMs = 0;
    Stop m_stop = Stop::none;
    // Set when the process is gone, while m_ended is set once the result is settled; parsing
    // happens between the two, with the tool still held.
    bool m_exited = false;
    bool m_ended = false;
};

} // namespace

QString notInstalledMessage()
{
    return QStringLiteral("로컬 오픈소스 실행기(whisper-cli)가 설치되지 않았습니다. whisper-cli를 앱 실행 파일 옆이나 "
                          "/usr/local/bin에 설치한 후 다시 시도하거나, Model Hub에서 Talvik Cloud / 외부 API를 선택해 "
                          "주세요.");
}

QString timeoutMessage()
{
    return QStringLiteral("로컬 받아쓰기 시간이 초과되었습니다.");
}

QStringList toolCandidates()
{
    return {
        QCoreApplication::applicationDirPath() + QStringLiteral("/whisper-cli"),
        QStringLiteral("/usr/local/bin/whisper-cli"),
        QStringLiteral("/usr/bin/whisper-cli"),
        QDir::homePath() + QStringLiteral("/.local/bin/whisper-cli"),
    };
}

// The first match wins, so a copy beside the application is preferred to an installed one. The
// search is repeated for each run, so a newly installed tool is found without a restart.
std::optional<QString> findWhisperBinary()
{
    for (const QString &path : toolCandidates()) {
        const QFileInfo info(path);
        if (info.isFile() && info.isExecutable())
            return path;
    }
    return std::nullopt;
}

QStringList arguments(const QString &modelPath, const QString &wavPath, const QString &outputBase,
                      const QString &language, int threads)
{
    // Without "-l" the tool assumes English; "auto" asks it to detect the language.
    const QString lang = language.trimmed().isEmpty() ? QStringLiteral("auto") : language.trimmed();
    // "-oj" asks for JSON and "-of" gives the output path without its extension; the tool adds
    // ".json", which is the name run() expects.
    return {QStringLiteral("-m"), modelPath,  QStringLiteral("-f"), wavPath,
            QStringLiteral("-oj"), QStringLiteral("-of"), outputBase, QStringLiteral("-l"),
            lang,                 QStringLiteral("-t"), QString::number(std::max(1, threads))};
}

qint64 timeLimitMs(double audioSeconds)
{
    // An unknown, zero or negative length gets the floor, which also keeps NaN and infinity out of
    // the integer conversion below.
    if (!std::isfinite(audioSeconds) || audioSeconds <= 0)
        return kMinLimitMs;
    // Twice the audio's length, but at least the floor: 10 minutes gives 20 and is raised to 30,
    // one hour gives two hours.
    return std::max(kMinLimitMs, qint64(audioSeconds * 2000.0));
}

QString failureMessage(const QByteArray &errorOutput)
{
    const QString text = QString::fromUtf8(withoutSplitTail(errorOutput.left(kErrorLogBytes)));
    // Secrets are redacted before the text is shortened, since one cut in half by the limit might
    // no longer be recognised.
    return QStringLiteral("로컬 전사 실행 실패: ") + Graphemes::first(SecurityGuard::redactSecrets(text), kMessageChars);
}

// All or nothing: one item of the wrong form rejects the whole document. An empty list, or one
// with only blank texts, is a success without segments or speakers.
Result parseOutput(const QByteArray &json, double duration, const QString &engineLabel)
{
    const auto unreadable = [] {
        return tl::unexpected(message(QStringLiteral("로컬 전사 결과의 형식을 읽을 수 없습니다.")));
    };
    auto doc = Json::parse(cleanJson(json));
    if (!doc || !doc->IsObject())
        return unreadable();
    Json::ObjectReader top(*doc);
    const Json::Value *items = top.array("transcription");
    if (!top.ok() || !items)
        return unreadable();

    TranscriptionOutput out;
    out.duration = duration;
    out.engineLabel = engineLabel;
    for (const auto &item : items->GetArray()) {
        if (!item.IsObject())
            return unreadable();
        Json::ObjectReader r(item);
        const Json::Value *offsets = r.object("offsets");
        const QString text = r.string("text");
        if (!r.ok() || !offsets)
            return unreadable();
        Json::ObjectReader o(*offsets);
        const qint64 from = o.integer("from");
        const qint64 to = o.integer("to");
        if (!o.ok())
            return unreadable();
        // Blank items are dropped only after their offsets were checked, so a malformed one still
        // counts as an error.
        const QString trimmed = text.trimmed();
        if (trimmed.isEmpty())
            continue;
        TranscriptSegment seg;
        // Offsets are in milliseconds and segments in seconds: 1500 becomes 1.5.
        seg.start = double(from) / 1000.0;
        seg.end = double(to) / 1000.0;
        seg.speaker = kSpeaker;
        seg.text = trimmed;
        out.segments.append(seg);
    }
    if (!out.segments.isEmpty())
        out.speakers = {kSpeaker};
    return out;
}

void run(const QString &audioPath, const QString &modelPath, const QString &language, const QString &engineLabel,
         const CancelToken &cancel, ProgressFn progress, DoneFn done)
{
    const auto tool = findWhisperBinary();
    if (!tool) {
        onMain([done] { done(tl::unexpected(message(notInstalledMessage()))); });
        return;
    }
    onMain([progress] { progress(0.1); });

    const QString wavPath = AudioConversion::newWhisperWavPath();
    // A fresh UUID keeps the output files of runs that overlap apart.
    const QString outputBase = AppPaths::workDir() + QStringLiteral("/whisper-out-")
        + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QString jsonPath = outputBase + QStringLiteral(".json");
    const QStringList args = arguments(modelPath, wavPath, outputBase, language, QThread::idealThreadCount());

    TranscriptionEngine::workers()->start([=] {
        TranscriptionError error;
        const auto duration = AudioConversion::makeWav16k(audioPath, wavPath, cancel, &error);
        onMain([=] {
            // No WhisperRun exists yet to clean up, so both paths are removed here; a cancelled
            // conversion is reported as a cancellation even if it also set an error.
            if (!duration || cancel.isCancelled()) {
                QFile::remove(wavPath);
                QFile::remove(jsonPath);
                done(tl::unexpected(cancel.isCancelled() ? TranscriptionError::cancellation() : error));
                return;
            }
            progress(0.3);
            // From here the run owns both work files and the duty to call done.
            auto *job = new WhisperRun(*tool, args, wavPath, jsonPath, *duration, engineLabel, cancel, progress, done);
            job->setParent(QCoreApplication::instance()); // ended with the application at the latest
            job->launchWhenFree();
        });
    });
}

} // namespace WhisperLocalBackend
