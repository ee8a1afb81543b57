#include "app/AppState.h"

#include "core/Clock.h"
#include "core/Formatters.h"
#include "services/AudioCaptureEngine.h"
#include "services/ModelHubStore.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <algorithm>
#include <utility>

namespace {

// Shorter recordings are deleted when they stop.
constexpr double kMinKeptSeconds = 3.0;

// An automatic stop's text for a recording too short to keep: why it stopped,
// and that nothing was kept.
QString discardedAutoStopText(const QString &stopText)
{
    const QString savedTail = QStringLiteral("녹음을 중단하고 지금까지의 내용을 저장했습니다.");
    const QString nothingKept = QStringLiteral("3초 미만 녹음이라 아무것도 저장하지 않았습니다.");
    if (stopText.endsWith(savedTail))
        return stopText.chopped(savedTail.size()) + QStringLiteral("녹음을 중단했습니다. ") + nothingKept;
    return QStringLiteral("녹음이 자동으로 중단되었습니다. ") + nothingKept;
}

} // namespace

void AppState::startNewRecording()
{
    if (m_recorder->isRecording() || m_recorder->isStarting())
        return;
    // The last recording's meeting is being handed over after an automatic
    // stop: this one starts once that is done. A file still being finished
    // does not hold a start back: it is handed over by its own name.
    if (m_activeDraftID && !m_recorder->isStopping()) {
        queueStartAfterStop();
        return;
    }
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    const QString path = m_audioDir + QLatin1Char('/') + id + QStringLiteral(".m4a");
    setActiveDraftID(id);
    setLiveBookmarks({});

    QPointer<AppState> self(this);
    const bool began = m_recorder->start(path, [self, id](std::optional<AudioCaptureError> error) {
        if (!self)
            return;
        if (error) {
            if (self->m_activeDraftID == id)
                self->setActiveDraftID(std::nullopt);
            self->showToast(QStringLiteral("녹음을 시작하지 못했습니다: ") + error->message);
            return;
        }
        const Date startedAt = Clock::instance()->now();
        MeetingRecord m;
        m.id = id;
        m.title = QStringLiteral("회의 ") + Formatters::shortDate(startedAt);
        m.createdAt = startedAt;
        m.duration = 0;
        m.audioFileName = id + QStringLiteral(".m4a");
        m.status = MeetingStatus::recording;
        m.progress = 0;
        m.language = self->m_modelHub->selectedLanguage();
        m.engineLabel = self->m_modelHub->activeEntry().name;
        m.isFavorite = false;
        m.source = QStringLiteral("mac");
        self->insertMeeting(m, /*showMeetings=*/true);
        self->saveStore();
    });
    if (!began)
        setActiveDraftID(std::nullopt);
}

void AppState::queueStartAfterStop()
{
    if (m_startAfterStop)
        return;
    m_startAfterStop = true;
    const quint64 gen = ++m_startAfterStopGen;
    QPointer<AppState> self(this);
    Clock::instance()->callAfter(kStartAfterStopNoticeMs, this, [self, gen] {
        if (self && self->m_startAfterStop && self->m_startAfterStopGen == gen)
            self->showToast(kStartAfterStopText);
    });
}

void AppState::startQueuedRecording()
{
    if (!std::exchange(m_startAfterStop, false))
        return;
    startNewRecording();
}

void AppState::addLiveBookmark(const QString &note)
{
    if (!m_recorder->isRecording())
        return;
    MeetingBookmark b;
    // On the file's clock, where the sound said now lies.
    b.time = m_recorder->recordedPosition();
    b.note = note;
    b.privateOnly = true;
    QList<MeetingBookmark> list = m_liveBookmarks;
    list.prepend(b);
    setLiveBookmarks(list);
    // Kept on the recording's meeting at once (a coalesced save), so that a
    // crash during the recording keeps the memos.
    if (m_activeDraftID) {
        QList<MeetingBookmark> sorted = list;
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const MeetingBookmark &a, const MeetingBookmark &b) { return a.time < b.time; });
        if (updateMeeting(*m_activeDraftID, [&sorted](MeetingRecord &m) { m.bookmarks = sorted; }))
            saveStore();
    }
}

void AppState::stopRecording()
{
    m_startAfterStop = false;
    if (!m_recorder->isRecording())
        return;
    QPointer<AppState> self(this);
    const std::optional<QString> draft = m_activeDraftID;
    m_recorder->stop([self, draft](std::optional<QString> path, double duration) {
        if (!self)
            return;
        if (path)
            self->finishRecordingAndTranscribe(*path, duration);
        else if (self->m_activeDraftID == draft)
            self->setActiveDraftID(std::nullopt); // nothing to finish: a new recording may start
        self->startQueuedRecording();
    });
}

void AppState::installAutoStopHandler()
{
    QPointer<AppState> self(this);
    m_recorder->onAutoStop = [self](const QString &path, double duration, const std::optional<QString> &message) {
        if (!self)
            return;
        QMetaObject::invokeMethod(
            self.data(),
            [self, path, duration, message] {
                if (!self)
                    return;
                const bool hadDraft = self->m_activeDraftID.has_value();
                self->finishRecordingAndTranscribe(path, duration);
                QString text = message.value_or(
                    QStringLiteral("최대 녹음 시간(4시간)에 도달해 자동 저장하고 받아쓰기를 시작했습니다."));
                // A recording too short to keep was deleted: the text must
                // not say that anything was saved.
                if (hadDraft && duration < kMinKeptSeconds)
                    text = discardedAutoStopText(text);
                self->showToast(text);
                self->startQueuedRecording();
            },
            Qt::QueuedConnection);
    };
}

void AppState::finishRecordingAndTranscribe(const QString &path, double duration)
{
    // The recording's file is named after its meeting. A later recording
    // may already run (it started while this file was being finished): this
    // one's memos are then the ones stored on its meeting.
    const QString id = QFileInfo(path).completeBaseName();
    const bool current = m_activeDraftID == id;
    const int index = meetingIndex(id);
    // The draft is released on every path, also when its meeting was deleted
    // meanwhile; otherwise no recording could start again.
    if (current)
        setActiveDraftID(std::nullopt);
    if (index < 0)
        return;

    if (duration < 3.0) {
        removeMeetingAt(index);
        QFile::remove(path);
        saveStore();
        showToast(QStringLiteral("3초 미만 녹음은 저장하지 않습니다."));
        return;
    }

    QList<MeetingBookmark> bookmarks = current ? m_liveBookmarks : m_meetings.at(index).bookmarks;
    std::stable_sort(bookmarks.begin(), bookmarks.end(),
                     [](const MeetingBookmark &a, const MeetingBookmark &b) { return a.time < b.time; });
    updateMeeting(id, [&](MeetingRecord &m) {
        m.duration = duration;
        m.bookmarks = bookmarks;
        m.status = MeetingStatus::transcribing;
        m.progress = 0.05;
    });
    saveStore();
    transcribeMeeting(id);
}
