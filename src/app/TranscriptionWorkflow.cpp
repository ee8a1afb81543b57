#include "app/AppState.h"

#include "core/Async.h"
#include "core/Clock.h"
#include "core/FileErrors.h"
#include "core/RoomGate.h"
#include "core/SecurityGuard.h"
#include "services/ModelHubStore.h"
#include "services/TranscriptionEngine.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTextBoundaryFinder>
#include <QTimer>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include <cerrno>
#include <unistd.h>

namespace {

const QStringList kImportExtensions = {
    QStringLiteral("m4a"), QStringLiteral("wav"), QStringLiteral("mp3"), QStringLiteral("mp4"), QStringLiteral("flac"),
    QStringLiteral("ogg"), QStringLiteral("aac"), QStringLiteral("caf"), QStringLiteral("mov"),
};

constexpr int kSummaryMax = 180;

} // namespace

void AppState::transcribeMeeting(const QString &id)
{
    const int index = meetingIndex(id);
    if (index < 0)
        return;
    const MeetingRecord &m = m_meetings[index];
    if (m.status == MeetingStatus::recording) {
        showToast(QStringLiteral("녹음 중인 회의는 종료 후 받아쓸 수 있습니다."));
        return;
    }
    const auto audio = SecurityGuard::safeAudioFileURL(m_audioDir, m.audioFileName);
    if (!audio || !QFileInfo(*audio).isFile()) {
        showToast(QStringLiteral("연결된 오디오 파일이 없어 다시 받아쓸 수 없습니다."));
        return;
    }

    // The engine and its settings as they are at this moment.
    TranscriptionEngine::Request request;
    request.audioPath = *audio;
    request.entry = m_modelHub->activeEntry();
    request.language = m_modelHub->selectedLanguage();
    if (request.entry.kind == ModelBackendKind::externalAPI)
        request.externalConfig = m_modelHub->config(request.entry);
    if (request.entry.fileName)
        request.localModelPath = m_modelHub->modelsDirectory() + QLatin1Char('/') + *request.entry.fileName;
    request.session = m_session;

    cancelTranscription(id);
    const QUuid gen = QUuid::createUuid();
    const CancelToken token;
    m_transcriptionTasks.insert(id, TranscriptionTask{gen, token});

    const QString engineName = request.entry.name;
    updateMeeting(id, [&](MeetingRecord &r) {
        r.status = MeetingStatus::transcribing;
        r.progress = 0.05;
        r.errorMessage.clear();
        r.engineLabel = engineName;
    });
    saveStore();

    QPointer<AppState> self(this);
    // True while this start is still the meeting's current task.
    const auto current = [self, id, gen] {
        if (!self)
            return false;
        auto it = self->m_transcriptionTasks.constFind(id);
        return it != self->m_transcriptionTasks.constEnd() && it->gen == gen;
    };

    auto progress = [self, id, current](double p) {
        if (!current())
            return;
        self->updateMeeting(id, [p](MeetingRecord &r) { r.progress = p; });
    };

    auto done = [self, id, token, current](TranscriptionEngine::Result result) {
        if (!current() || token.isCancelled())
            return;
        if (!result && result.error().cancelled)
            return;
        self->m_transcriptionTasks.remove(id);
        const MeetingRecord *m = self->meeting(id);
        if (!m)
            return;
        // An empty result never replaces a transcript that exists.
        if (result && result->segments.isEmpty() && !m->segments.isEmpty())
            result = tl::unexpected(TranscriptionError{TranscriptionEngine::emptyReplyMessage()});
        if (result) {
            const TranscriptionOutput &out = *result;
            self->updateMeeting(id, [&out](MeetingRecord &r) {
                r.segments = out.segments;
                r.speakers = out.speakers;
                r.duration = out.duration;
                r.engineLabel = out.engineLabel;
                r.status = MeetingStatus::done;
                r.progress = 1.0;
                r.summary = buildQuickSummary(out.segments);
            });
        } else {
            const QString text = SecurityGuard::redactSecrets(result.error().localizedDescription());
            self->updateMeeting(id, [&text](MeetingRecord &r) {
                r.status = MeetingStatus::failed;
                r.progress = 0;
                r.errorMessage = text;
            });
        }
        self->saveStore();
    };

    TranscriptionEngine::transcribe(request, token, progress, done);
}

namespace {

struct ImportCopy {
    QString fileName;       // set on success
    QString error;          // the reason, on failure
    bool cancelled = false; // stopped by the token; nothing was left
};

// Why a step of the copy failed, in Korean, from the errno the failed call left.
QString copyCause(int errnum, bool reading)
{
    if (reading && (errnum == EACCES || errnum == EPERM))
        return QStringLiteral("파일을 읽을 권한이 없습니다.");
    if (errnum == 0)
        return reading ? QStringLiteral("파일을 읽지 못했습니다.") : QStringLiteral("파일을 쓰지 못했습니다.");
    return FileErrors::cause(errnum) + QLatin1Char('.');
}

// Copies `source` into `audioDir` as `fileName` through a hidden part file
// that only a complete copy turns into the real name; a failed or cancelled
// copy leaves nothing behind. The token is looked at before every block and
// before the rename. Runs on the worker pool.
ImportCopy copyImport(const QString &source, const QString &audioDir, const QString &fileName, const CancelToken &token)
{
    const QString part = audioDir + QStringLiteral("/.import-") + fileName + QStringLiteral(".part");
    const QString dest = audioDir + QLatin1Char('/') + fileName;
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return {{}, copyCause(errno, true)};
    // The copy is made only where the room gate lets its size through.
    if (const RoomGate::Answer room = RoomGate::ask(part, in.size()); !room.fits())
        return {{}, copyCause(room.error, false) + QLatin1Char(' ')
                + RoomGate::needText(room, QStringLiteral("가져오려면"))};
    QFile out(part);
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return {{}, copyCause(errno, false)};
    auto fail = [&](const QString &why) -> ImportCopy {
        out.close();
        QFile::remove(part);
        return {{}, why};
    };
    auto cancelled = [&]() -> ImportCopy {
        ImportCopy result = fail({});
        result.cancelled = true;
        return result;
    };
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (;;) {
        if (token.isCancelled())
            return cancelled();
        const qint64 n = in.read(block.data(), block.size());
        if (n < 0)
            return fail(copyCause(errno, true));
        if (n == 0)
            break;
        if (out.write(block.constData(), n) != n)
            return fail(copyCause(errno, false));
    }
    // Every byte on the disk before the copy takes its real name.
    if (!out.flush() || ::fsync(out.handle()) != 0)
        return fail(copyCause(errno, false));
    if (token.isCancelled())
        return cancelled();
    out.close();
    if (!QFile::rename(part, dest)) {
        QFile::remove(part);
        return {{}, QStringLiteral("복사한 파일을 저장하지 못했습니다.")};
    }
    return {fileName, {}};
}

} // namespace

void AppState::importAudioFiles(const QStringList &paths)
{
    if (m_importToken.isCancelled())
        return; // quitting
    for (const QString &source : paths) {
        const QFileInfo info(source);
        const QString ext = info.suffix().toLower();
        if (!kImportExtensions.contains(ext))
            continue;
        if (info.exists() && !info.isFile()) {
            showToast(QStringLiteral("파일 가져오기 실패: ") + info.fileName()
                      + QStringLiteral("은(는) 일반 파일이 아닙니다."));
            continue;
        }
        m_pendingImports.append(source);
    }
    importNext();
}

void AppState::importNext()
{
    // One copy at a time, in the given order, so the last file imported ends
    // up first in the list. The copy runs on the worker pool: a file of
    // several gigabytes must not stop the window.
    if (m_importRunning || m_pendingImports.isEmpty())
        return;
    m_importRunning = true;
    const QString source = m_pendingImports.takeFirst();
    const QFileInfo info(source);
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    const QString fileName = id + QLatin1Char('.') + info.suffix().toLower();
    const QString audioDir = m_audioDir;
    const CancelToken token = m_importToken;
    QPointer<AppState> self(this);
    Async::run(this, [source, audioDir, fileName, token] { return copyImport(source, audioDir, fileName, token); },
        [self, id, info, token](const ImportCopy &copy) {
            if (!self)
                return;
            self->m_importRunning = false;
            if (copy.cancelled) {
                // Quitting: the part file is gone.
            } else if (copy.fileName.isEmpty()) {
                self->showToast(QStringLiteral("파일 가져오기 실패: ") + copy.error);
            } else {
                MeetingRecord m;
                m.id = id;
                m.title = info.completeBaseName();
                if (m.title.isEmpty())
                    m.title = QStringLiteral("가져온 녹음");
                m.createdAt = Clock::instance()->now();
                m.duration = 0;
                m.audioFileName = copy.fileName;
                m.status = MeetingStatus::transcribing;
                m.progress = 0.05;
                m.language = self->m_modelHub->selectedLanguage();
                m.engineLabel = self->m_modelHub->activeEntry().name;
                m.isFavorite = false;
                m.source = QStringLiteral("imported");
                self->insertMeeting(m, true);
                self->saveStore();
                // A copy completed as the quit began keeps its meeting; the
                // next start shows it as interrupted, to be transcribed again.
                if (!token.isCancelled())
                    self->transcribeMeeting(id);
            }
            if (auto stopped = std::exchange(self->m_importsStopped, nullptr))
                stopped();
            self->importNext();
        });
}

void AppState::cancelImports(std::function<void()> stopped)
{
    m_importToken.cancel();
    m_pendingImports.clear();
    if (!m_importRunning) {
        stopped();
        return;
    }
    // A copy blocked in a read of a hung disk must not hold the quit: its
    // part file goes with the next start-up sweep.
    m_importsStopped = std::move(stopped);
    QTimer::singleShot(kImportStopGuardMs, this, [this] {
        if (auto late = std::exchange(m_importsStopped, nullptr))
            late();
    });
}

QString AppState::buildQuickSummary(const QList<TranscriptSegment> &segments)
{
    QStringList texts;
    for (int i = 0; i < segments.size() && i < 3; ++i)
        texts.append(segments[i].text);
    const QString joined = texts.join(QLatin1Char(' '));

    QTextBoundaryFinder f(QTextBoundaryFinder::Grapheme, joined);
    int count = 0;
    qsizetype cut = -1;
    while (f.toNextBoundary() != -1) {
        ++count;
        if (count == kSummaryMax - 2)
            cut = f.position();
        if (count > kSummaryMax)
            return joined.left(cut) + QStringLiteral("…");
    }
    return joined;
}
