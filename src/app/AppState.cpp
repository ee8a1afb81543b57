#include "app/AppState.h"

#include "app/SettingNames.h"
#include "app/StorePreload.h"
#include "core/AppPaths.h"
#include "core/Async.h"
#include "core/Clock.h"
#include "core/FileErrors.h"
#include "core/FileWriter.h"
#include "core/RecordJson.h"
#include "core/SecurityGuard.h"
#include "core/Settings.h"
#include "core/StableFile.h"
#include "platform/AudioConversion.h"
#include "platform/KeychainStore.h"
#include "services/AudioCaptureEngine.h"
#include "services/BarToolsStore.h"
#include "services/CallAutoDetector.h"
#include "services/EdgeRailWindowController.h"
#include "services/ModelHubStore.h"
#include "services/PermissionsService.h"
#include "services/VoiceTranslatorEngine.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <cerrno>
#include <cmath>
#include <future>
#include <mutex>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const QString kRailKey = QStringLiteral("talvik.mac.edgeRailPosition");
const QString kSessionKey = QStringLiteral("talvik.mac.sessionMeta");
const QString kInterruptedText = QStringLiteral("앱이 종료되어 중단되었습니다. 다시 받아쓰기를 눌러 재시도해 주세요.");
const QString kPeopleSaveFailure = QStringLiteral("사람 목록을 저장하지 못했습니다: %1. %2. %3.");

// Meetings read from the file: a recording or transcription that was running
// when the app ended was cut off.
void settleReadMeetings(QList<MeetingRecord> &list)
{
    for (auto &m : list) {
        if (m.status == MeetingStatus::recording || m.status == MeetingStatus::transcribing) {
            m.status = MeetingStatus::failed;
            m.progress = 0;
            m.errorMessage = kInterruptedText;
        }
        if (!std::isfinite(m.duration) || m.duration < 0)
            m.duration = 0;
    }
}

// A store's read at start-up, or a read that did not answer in time.
template <typename T> RecordJson::StoreRead<T> startRead(std::optional<RecordJson::StoreRead<T>> taken)
{
    if (taken)
        return std::move(*taken);
    RecordJson::StoreRead<T> none;
    none.outcome = StableFile::Outcome::ioError;
    none.error = FileErrors::kNotResponding;
    return none;
}

// The same records as `known`: for the meetings, the very list (any change
// detaches it), for the few people their values.
bool sameRecords(const QList<MeetingRecord> &now, const QList<MeetingRecord> &known)
{
    return (now.isEmpty() && known.isEmpty()) || now.isSharedWith(known);
}
bool sameRecords(const QList<PersonContact> &now, const QList<PersonContact> &known)
{
    return now == known;
}

// The keys of the records in `known` that `now` no longer has.
template <typename T, typename Key> QSet<QString> deletedSince(const QList<T> &known, const QList<T> &now, Key key)
{
    QSet<QString> kept;
    for (const T &r : now)
        kept.insert(key(r));
    QSet<QString> out;
    for (const T &r : known) {
        if (!kept.contains(key(r)))
            out.insert(key(r));
    }
    return out;
}

// Submits one store's save to the file writer; `finished` gets the outcome
// on the main thread with `context` alive.
template <typename T>
void submitSave(QObject *context, const StoreSaverPtr &saver, const QList<T> &list,
    std::function<void(const StoreSaver::Outcome &)> finished, bool onlyIfReplaced = false)
{
    const qint64 seconds = qint64(std::floor(Clock::instance()->now().unixSeconds()));
    // The job runs before `context` goes (the state's destructor flushes the
    // writer); outcomes posted after that are dropped with it.
    QPointer<QObject> guard(context);
    FileWriter::shared().submit(saver->file(), [saver, list, seconds, guard, finished, onlyIfReplaced] {
        // `onlyIfReplaced`: a file that still holds what the app last wrote
        // is left as it is, and nothing is said.
        if (onlyIfReplaced && saver->holdsOwnVersion())
            return;
        // Nothing is written through a link whose target is missing: the
        // target may come back with its records.
        const StoreSaver::Outcome outcome = BlockedStore::danglingLink(saver->file())
            ? StoreSaver::Outcome{ FileErrors::kDanglingLink, 0, QString(), {} }
            : saver->save(list, seconds);
        if (QCoreApplication *app = QCoreApplication::instance()) {
            QMetaObject::invokeMethod(
                app,
                [guard, finished, outcome] {
                    if (guard)
                        finished(outcome);
                },
                Qt::QueuedConnection);
        }
    });
}
} // namespace

AppState &AppState::shared()
{
    static AppState *instance = new AppState();
    return *instance;
}

AppState::AppState(QObject *parent)
    : QObject(parent)
{
    m_appSupportDir = AppPaths::appSupportDir();
    m_meetingsFile = m_appSupportDir + QStringLiteral("/meetings.json");
    m_peopleFile = m_appSupportDir + QStringLiteral("/people.json");
    // The three stores are read off this thread, side by side, while the
    // services start (from the top of main() on, when the app was started
    // so).
    StorePreload::start(m_meetingsFile);
    m_startDeadline = QDeadlineTimer(kStartReadWaitMs);

    m_recorder = new AudioCaptureEngine(this);
    m_modelHub = new ModelHubStore(this);
    // A failed model download is told wherever the window is, not only on its card.
    connect(m_modelHub, &ModelHubStore::downloadFailed, this,
        [this](const QString &model, const QString &text) { showToast(model + QStringLiteral(" 모델 ") + text); });
    m_callDetector = new CallAutoDetector(this);
    m_translator = new VoiceTranslatorEngine(this);
    connect(m_translator, &VoiceTranslatorEngine::translationFellBack, this,
        [this](const QString &notice) { showToast(notice); });
    m_permissions = new PermissionsService(this);
    m_barTools = new BarToolsStore(this, BarToolsStore::FirstCalendarRead::onRefresh, [this] {
        const QString file = m_appSupportDir + QStringLiteral("/memories.json");
        return startRead(StorePreload::takeMemories(file, m_startDeadline));
    });
    connect(m_barTools, &BarToolsStore::memoriesSaveFinished, this,
        [this](const QString &file, bool, int error, int folderSyncError, const QString &keptCopy,
            const RoomGate::Answer &room) {
            storeSaved(StoreFile::memories, file, StoreSaver::Outcome{ error, folderSyncError, keptCopy, room });
        });

    // A settings write that failed is said in the save notice like a
    // store's, until a later write reaches the disk. Outcomes for the
    // settings file of an earlier environment (tests move the folders) are
    // not this instance's.
    Settings::setWriteOutcomeHandler([self = QPointer<AppState>(this)](const QString &file, int error, bool reading) {
        if (self && file == Settings::filePath())
            self->storeSaveFinished(StoreFile::settings, file, error, reading);
    });
    Settings::setReplacedChangeHandler([self = QPointer<AppState>(this)](const QString &file, const QStringList &keys) {
        if (self && file == Settings::filePath())
            self->showToast(QStringLiteral("다른 프로그램이 설정 파일에서 바꾼 값(%1)을 앱의 값으로 덮어썼습니다.")
                                .arg(SettingNames::list(keys)));
    });

    m_audioDir = m_appSupportDir + QStringLiteral("/Audio");
    AppPaths::ensurePrivateDir(m_audioDir);
    m_meetingsSaver = std::make_shared<StoreSaver>(m_meetingsFile, QStringLiteral("meetings"));
    m_peopleSaver = std::make_shared<StoreSaver>(m_peopleFile, QStringLiteral("people"));

    m_edgeRailPosition = enumFromRaw<EdgeRailPosition>(Settings::value(kRailKey, QStringLiteral("right")).toString())
                             .value_or(EdgeRailPosition::right);

    loadStore();
    showStartupNotice();
    noteBlockedStores();
    recoverInterruptedRecordings();
    loadSession();
    installAutoStopHandler();

    QPointer<AppState> self(this);
    m_callDetector->startMonitoring([self] { return self && self->m_recorder->isRecording(); });
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!m_startupWorkHeld)
                runStartupWork();
        },
        Qt::QueuedConnection);
}

void AppState::holdStartupWork()
{
    m_startupWorkHeld = true;
}

void AppState::runStartupWork()
{
    if (m_startupWorkDone)
        return;
    m_startupWorkDone = true;
    m_permissions->refresh();
    m_barTools->refreshCalendarEvents();
    makeTranscripts();
}

bool AppState::transcriptsPending() const
{
    for (const MeetingRecord &m : m_meetings) {
        if (!m.segments.isMade())
            return true;
    }
    return false;
}

void AppState::makeTranscripts()
{
    // Transcripts a large meetings file left as its checked bytes are made
    // now, rather than at a first search or save: one meeting at a time on a
    // thread of their own at the lowest normal priority, so that the pool and the
    // cores stay free for what the user starts meanwhile. A thread that needs
    // a transcript first makes it itself rather than wait for this one.
    QList<MeetingRecord> pending;
    for (const MeetingRecord &m : std::as_const(m_meetings)) {
        if (!m.segments.isMade())
            pending.append(m);
    }
    if (pending.isEmpty() || m_transcriptMaker)
        return;
    auto stop = std::make_shared<std::atomic<bool>>(false);
    m_stopMakingTranscripts = stop;
    QThread *maker = QThread::create([pending = std::move(pending), stop]() mutable {
        for (const MeetingRecord &m : std::as_const(pending)) {
            if (stop->load(std::memory_order_relaxed))
                return;
            m.segments.list();
        }
        pending.clear();
    });
    m_transcriptMaker = maker;
    connect(maker, &QThread::finished, maker, &QObject::deleteLater);
    connect(maker, &QThread::finished, this, [this, maker] {
        if (m_transcriptMaker != maker)
            return; // stopped meanwhile
        m_transcriptMaker = nullptr;
        Q_EMIT transcriptsMade();
    });
    if (QCoreApplication *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &AppState::stopMakingTranscripts, Qt::UniqueConnection);
    // The lowest normal priority, not the idle class: a thread in that class
    // gets next to no time while a local transcription keeps the cores busy,
    // and searches would go without the transcripts for as long.
    maker->setObjectName(QStringLiteral("transcripts"));
    maker->start(QThread::LowestPriority);
}

void AppState::stopMakingTranscripts()
{
    if (!m_transcriptMaker)
        return;
    // It ends within the meeting it is making (and deletes itself then);
    // what it leaves is made on use.
    *m_stopMakingTranscripts = true;
    m_transcriptMaker->wait(QDeadlineTimer(2000));
    m_transcriptMaker = nullptr;
}

AppState::~AppState()
{
    stopMakingTranscripts();
    m_importToken.cancel();
    cancelAllTranscriptions();
    flushStore();
}

// ---------------------------------------------------------------- navigation

void AppState::setActiveSpace(WorkspaceSpace v)
{
    if (m_activeSpace == v)
        return;
    m_activeSpace = v;
    Q_EMIT activeSpaceChanged();
}

void AppState::setSidebarCollapsed(bool v)
{
    if (m_sidebarCollapsed == v)
        return;
    m_sidebarCollapsed = v;
    Q_EMIT sidebarCollapsedChanged();
}

void AppState::setInspectorVisible(bool v)
{
    if (m_inspectorVisible == v)
        return;
    m_inspectorVisible = v;
    Q_EMIT inspectorVisibleChanged();
}

void AppState::setSelectedMeetingID(const std::optional<QString> &id)
{
    if (m_selectedMeetingID == id)
        return;
    m_selectedMeetingID = id;
    Q_EMIT selectedMeetingIDChanged();
}

void AppState::setSearchQuery(const QString &q)
{
    if (m_searchQuery == q)
        return;
    m_searchQuery = q;
    Q_EMIT searchQueryChanged();
}

void AppState::setShowCommandPalette(bool v)
{
    if (m_showCommandPalette == v)
        return;
    m_showCommandPalette = v;
    Q_EMIT showCommandPaletteChanged();
}

void AppState::setEdgeRailPosition(EdgeRailPosition p)
{
    const bool changed = m_edgeRailPosition != p;
    m_edgeRailPosition = p;
    Settings::setValue(kRailKey, rawValue(p));
    EdgeRailWindowController::shared().apply(p, this);
    if (changed)
        Q_EMIT edgeRailPositionChanged();
}

void AppState::setSyncPairCode(const QString &code)
{
    if (m_syncPairCode == code)
        return;
    m_syncPairCode = code;
    Q_EMIT syncPairCodeChanged();
}

void AppState::setToastMessage(const std::optional<QString> &m)
{
    if (m_toastMessage == m)
        return;
    m_toastMessage = m;
    Q_EMIT toastMessageChanged();
}

void AppState::setSession(const std::optional<TalvikAccountSession> &s)
{
    if (m_session == s)
        return;
    m_session = s;
    Q_EMIT sessionChanged();
}

void AppState::setActiveDraftID(const std::optional<QString> &id)
{
    if (m_activeDraftID == id)
        return;
    m_activeDraftID = id;
    Q_EMIT activeDraftIDChanged();
}

void AppState::setIsSummarizingMeetingID(const std::optional<QString> &id)
{
    if (m_isSummarizingMeetingID == id)
        return;
    m_isSummarizingMeetingID = id;
    Q_EMIT isSummarizingMeetingIDChanged();
}

void AppState::setLiveBookmarks(const QList<MeetingBookmark> &b)
{
    if (m_liveBookmarks == b)
        return;
    m_liveBookmarks = b;
    Q_EMIT liveBookmarksChanged();
}

// ---------------------------------------------------------------- records

int AppState::meetingIndex(const QString &id) const
{
    for (int i = 0; i < m_meetings.size(); ++i) {
        if (m_meetings[i].id == id)
            return i;
    }
    return -1;
}

const MeetingRecord *AppState::meeting(const QString &id) const
{
    const int i = meetingIndex(id);
    return i < 0 ? nullptr : &m_meetings[i];
}

std::optional<MeetingRecord> AppState::selectedMeeting() const
{
    if (m_selectedMeetingID) {
        if (const MeetingRecord *m = meeting(*m_selectedMeetingID))
            return *m;
    }
    if (m_meetings.isEmpty())
        return std::nullopt;
    return m_meetings.first();
}

bool AppState::meetingMatches(const MeetingRecord &m, const QString &q)
{
    if (m.title.toLower().contains(q) || m.summary.toLower().contains(q))
        return true;
    for (const auto &s : m.segments) {
        if (s.text.toLower().contains(q) || s.speaker.toLower().contains(q))
            return true;
    }
    return false;
}

QList<MeetingRecord> AppState::filteredMeetings() const
{
    const QString q = m_searchQuery.trimmed().toLower();
    if (q.isEmpty())
        return m_meetings;
    QList<MeetingRecord> out;
    for (const auto &m : m_meetings) {
        if (meetingMatches(m, q))
            out.append(m);
    }
    return out;
}

void AppState::insertMeeting(const MeetingRecord &m, bool showMeetings)
{
    m_meetings.prepend(m);
    Q_EMIT meetingsChanged();
    setSelectedMeetingID(m.id);
    if (showMeetings)
        setActiveSpace(WorkspaceSpace::meetings);
}

void AppState::removeMeetingAt(int index)
{
    m_meetings.removeAt(index);
    Q_EMIT meetingsChanged();
}

bool AppState::updateMeeting(const QString &id, const std::function<void(MeetingRecord &)> &change)
{
    const int i = meetingIndex(id);
    if (i < 0)
        return false;
    change(m_meetings[i]);
    Q_EMIT meetingChanged(id);
    return true;
}

// ---------------------------------------------------------------- toasts and people

void AppState::showToast(const QString &message)
{
    setToastMessage(message);
    QPointer<AppState> self(this);
    Clock::instance()->callAfter(3500, this, [self, message] {
        if (self && self->m_toastMessage == message)
            self->setToastMessage(std::nullopt);
    });
}

void AppState::addPerson(const QString &name, const QString &company)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        return;
    PersonContact p;
    p.name = trimmed;
    p.company = company;
    p.meetingCount = 0;
    p.lastMetAt = Clock::instance()->now();
    m_people.prepend(p);
    Q_EMIT peopleChanged();
    saveStore();
    // Kept in memory only: each add says why it is not saved.
    if (storeBlocked(StoreFile::people)) {
        const BlockedStore &block = m_peopleBlock ? *m_peopleBlock : *m_meetingsBlock;
        const QString where = m_peopleBlock
            ? QDir::toNativeSeparators(m_peopleFile)
            : QStringLiteral("회의 파일 %1 을 읽을 수 없습니다").arg(QDir::toNativeSeparators(m_meetingsFile));
        showToast(kPeopleSaveFailure.arg(
            where, FileErrors::readCause(block.cause()), FileErrors::readAdvice(block.cause())));
    }
}

// ---------------------------------------------------------------- store

void AppState::loadStore()
{
    // Read off this thread (from the top of main() on); the start waits
    // for the verdicts until its deadline at most.
    auto meetings = BlockedStore::atStart(startRead(StorePreload::take(m_meetingsFile, m_startDeadline)),
        m_meetingsFile, QStringLiteral("meetings"), m_meetingsSaver,
        { QStringLiteral("회의 파일을"), QStringLiteral("회의 파일을"), QStringLiteral("회의와 사람 목록을") });
    auto people = BlockedStore::atStart(startRead(StorePreload::takePeople(m_peopleFile, m_startDeadline)),
        m_peopleFile, QStringLiteral("people"), m_peopleSaver,
        { QStringLiteral("사람 목록 파일을"),
            QStringLiteral("사람 목록 파일 %1 을").arg(QDir::toNativeSeparators(m_peopleFile)),
            QStringLiteral("사람 목록을") });

    settleReadMeetings(meetings.records);
    m_meetings = std::move(meetings.records);
    if (!m_meetings.isEmpty())
        m_selectedMeetingID = m_meetings.first().id;
    m_meetingsBlock = std::move(meetings.block);
    if (!meetings.notice.isEmpty())
        m_toastMessage = meetings.notice;
    m_meetingsKnown = m_meetings;

    m_people = std::move(people.records);
    m_peopleBlock = std::move(people.block);
    if (!people.notice.isEmpty())
        m_peopleLoadNotice = people.notice;
    m_peopleKnown = m_people;
}

void AppState::showStartupNotice()
{
    // What the loading found goes through the toast line and its timer.
    QStringList notices;
    if (m_toastMessage)
        notices.append(*m_toastMessage);
    if (m_peopleLoadNotice)
        notices.append(*m_peopleLoadNotice);
    if (const auto memories = m_barTools->loadNotice())
        notices.append(*memories);
    m_toastMessage.reset();
    if (notices.isEmpty())
        return;
    // Shown once the event loop runs, so the window that opens with this
    // state is up for the whole toast time.
    const QString text = notices.join(QLatin1Char(' '));
    QMetaObject::invokeMethod(
        this, [this, text] { showToast(text); }, Qt::QueuedConnection);
}

void AppState::recoverInterruptedRecordings()
{
    // A recording cut off by a crash or a kill kept everything up to its last
    // fragment; its length is read from the file (on the worker pool).
    QList<QPair<QString, QString>> files;
    for (const MeetingRecord &m : std::as_const(m_meetings)) {
        if (m.status != MeetingStatus::failed || m.duration > 0 || m.errorMessage != kInterruptedText)
            continue;
        const auto file = SecurityGuard::safeAudioFileURL(m_audioDir, m.audioFileName);
        if (file && QFileInfo(*file).isFile())
            files.append({ m.id, *file });
    }
    if (files.isEmpty())
        return;
    Async::run(
        this,
        [files] {
            QList<QPair<QString, double>> out;
            for (const auto &[id, path] : files) {
                if (const auto d = AudioConversion::audioDuration(path); d && std::isfinite(*d))
                    out.append({ id, *d });
            }
            return out;
        },
        [this](const QList<QPair<QString, double>> &found) {
            bool changed = false;
            for (const auto &[id, duration] : found) {
                changed |= updateMeeting(id, [duration](MeetingRecord &m) {
                    if (m.duration <= 0)
                        m.duration = duration;
                });
            }
            if (changed)
                saveStore();
        });
}

void AppState::saveStore()
{
    // Implicitly shared copies: the encode runs on the writer thread. A
    // blocked store keeps its changes; one whose records are what its file
    // holds is not written again.
    if (!m_meetingsBlock && storeChanged(StoreFile::meetings)) {
        const QList<MeetingRecord> list = m_meetings;
        submitSave(this, m_meetingsSaver, list, [this, list](const StoreSaver::Outcome &outcome) {
            if (outcome.error == 0)
                m_meetingsKnown = list;
            storeSaved(StoreFile::meetings, m_meetingsFile, outcome);
        });
    }
    if (!storeBlocked(StoreFile::people) && storeChanged(StoreFile::people)) {
        const QList<PersonContact> list = m_people;
        submitSave(this, m_peopleSaver, list, [this, list](const StoreSaver::Outcome &outcome) {
            if (outcome.error == 0)
                m_peopleKnown = list;
            storeSaved(StoreFile::people, m_peopleFile, outcome);
        });
    }
    // A failed memories save is tried again with any change.
    if (m_storeSaveFailures.contains(StoreFile::memories))
        m_barTools->saveMemories();
}

const StoreNames &AppState::namesOf(StoreFile store)
{
    switch (store) {
    case StoreFile::meetings:
        return StoreNames::meetings();
    case StoreFile::people:
        return StoreNames::people();
    case StoreFile::memories:
        return StoreNames::memories();
    case StoreFile::settings:
        break;
    }
    return StoreNames::settings();
}

void AppState::storeSaved(StoreFile store, const QString &file, const StoreSaver::Outcome &outcome)
{
    // A save that found the path to be a link to a missing file, or another
    // program rewriting the file through every read of its version, wrote
    // nothing: the store is blocked as a start-up read that met it blocks
    // it (the memories' own store has blocked them already), and the
    // blocked stores' retry takes it up again.
    if (outcome.error == FileErrors::kDanglingLink || outcome.error == FileErrors::kKeepsChanging) {
        blockAfterSave(store, outcome.error);
        return;
    }
    const StoreNames &names = namesOf(store);
    if (!outcome.keptCopy.isEmpty())
        showToast(names.externalKept.arg(QDir::toNativeSeparators(outcome.keptCopy)));
    // In place but not known to be on the disk: the save counts as done (a
    // retry would write the same again), said once a run.
    if (outcome.error == 0 && outcome.folderSyncError != 0 && !m_unconfirmedSaid.contains(store)) {
        m_unconfirmedSaid.insert(store);
        // EINVAL: the file system cannot sync a folder at all.
        const QString cause = outcome.folderSyncError == EINVAL
            ? QStringLiteral("이 폴더의 파일 시스템은 디스크 기록을 확인할 수 없습니다.")
            : FileErrors::describe(outcome.folderSyncError);
        showToast(
            QStringLiteral("%1 저장했지만 디스크에 기록되었는지 확인하지 못했습니다: %2").arg(names.object, cause));
    }
    storeSaveFinished(store, file, outcome.error, false, outcome.room);
}

void AppState::storeSaveFinished(
    StoreFile store, const QString &file, int error, bool reading, const RoomGate::Answer &room)
{
    if (error == 0) {
        // A save that reached the disk also shows the data folder writable
        // again (the settings live in another folder).
        const bool folderNoticeGone = store != StoreFile::settings && !m_dataFolderProblem.isEmpty();
        if (folderNoticeGone)
            m_dataFolderProblem.clear();
        if (m_storeSaveFailures.remove(store) > 0 || folderNoticeGone)
            updateStoreSaveProblem();
        return;
    }
    m_storeSaveFailures.insert(store, SaveFailure{ file, error, reading, room });
    updateStoreSaveProblem();
    // Tried again every few seconds while it fails, so that freeing space
    // saves everything without a further step.
    scheduleSaveRetry();
}

void AppState::scheduleSaveRetry()
{
    if (m_saveRetryScheduled)
        return;
    m_saveRetryScheduled = true;
    Clock::instance()->callAfter(kSaveRetryMs, this, [this] {
        m_saveRetryScheduled = false;
        retryFailedSaves();
    });
}

void AppState::retryFailedSaves()
{
    if (m_storeSaveFailures.contains(StoreFile::meetings) || m_storeSaveFailures.contains(StoreFile::people))
        saveStore(); // also retries the memories
    else if (m_storeSaveFailures.contains(StoreFile::memories))
        m_barTools->saveMemories();
    if (m_storeSaveFailures.contains(StoreFile::settings))
        Settings::retryWrite();
    retryBlockedStores();
}

bool AppState::hasUnsavedChanges() const
{
    if (!m_storeSaveFailures.isEmpty())
        return true;
    for (StoreFile store : { StoreFile::meetings, StoreFile::people }) {
        if (storeBlocked(store) && storeChanged(store))
            return true;
    }
    return m_barTools->memoriesWriteBlocked() && m_barTools->memoriesChangedWhileBlocked();
}

bool AppState::storeChanged(StoreFile store) const
{
    if (m_storeSaveFailures.contains(store))
        return true;
    switch (store) {
    case StoreFile::meetings:
        return !m_meetingsKnown || !sameRecords(m_meetings, *m_meetingsKnown);
    case StoreFile::people:
        return !m_peopleKnown || !sameRecords(m_people, *m_peopleKnown);
    case StoreFile::memories:
    case StoreFile::settings:
        break;
    }
    return false;
}

void AppState::blockAfterSave(StoreFile store, int cause)
{
    // What this run deleted since its last save stays deleted when the
    // target comes back; the changes since stay unsaved (and said) until then.
    if (store == StoreFile::meetings && !m_meetingsBlock) {
        m_meetingsBlock.emplace(m_meetingsFile, QStringLiteral("meetings"), m_meetingsSaver, cause);
        if (m_meetingsKnown) {
            for (const QString &key : deletedSince(*m_meetingsKnown, m_meetings, &BlockedStore::meetingKey))
                m_meetingsBlock->forget(key);
        }
    } else if (store == StoreFile::people && !m_peopleBlock) {
        m_peopleBlock.emplace(m_peopleFile, QStringLiteral("people"), m_peopleSaver, cause);
        if (m_peopleKnown) {
            for (const QString &key : deletedSince(*m_peopleKnown, m_people, &BlockedStore::personKey))
                m_peopleBlock->forget(key);
        }
    }
    // The memories' block is their store's own.
    m_storeSaveFailures.remove(store);
    updateStoreSaveProblem();
    scheduleSaveRetry();
}

bool AppState::storeBlocked(StoreFile store) const
{
    switch (store) {
    case StoreFile::meetings:
        return m_meetingsBlock.has_value();
    case StoreFile::people:
        return m_meetingsBlock || m_peopleBlock;
    case StoreFile::memories:
        return m_barTools->memoriesWriteBlocked();
    case StoreFile::settings:
        break;
    }
    return false;
}

const BlockedStore *AppState::blockOf(StoreFile store) const
{
    const auto of = [](const std::optional<BlockedStore> &block) { return block ? &*block : nullptr; };
    switch (store) {
    case StoreFile::meetings:
        return of(m_meetingsBlock);
    case StoreFile::people:
        return of(m_peopleBlock);
    case StoreFile::memories:
        return of(m_barTools->memoriesBlock());
    case StoreFile::settings:
        break;
    }
    return nullptr;
}

void AppState::noteBlockedStores()
{
    // Each block knows why its file was not read; the retries, off this
    // thread, look at the files again.
    if (!m_meetingsBlock && !m_peopleBlock && !m_barTools->memoriesWriteBlocked())
        return;
    updateStoreSaveProblem();
    scheduleSaveRetry();
}

struct AppState::BlockedLooks {
    std::optional<BlockedStore> meetingsBlock;
    std::optional<BlockedStore> peopleBlock;
    std::optional<BlockedStore> memoriesBlock;
    BlockedStore::Look<MeetingRecord> meetings;
    BlockedStore::Look<PersonContact> people;
    BlockedStore::Look<MemoryEntry> memories;
};

void AppState::retryBlockedStores()
{
    BlockedLooks looks{ m_meetingsBlock, m_peopleBlock, m_barTools->memoriesBlock(), {}, {}, {} };
    if (!looks.meetingsBlock && !looks.peopleBlock && !looks.memoriesBlock)
        return;
    if (m_blockedRetryRunning) {
        m_blockedRetryAgain = true;
        return;
    }
    m_blockedRetryRunning = true;
    Async::run(
        this,
        [looks = std::move(looks)]() mutable {
            if (looks.meetingsBlock) {
                looks.meetings = looks.meetingsBlock->look<MeetingRecord>([](const QString &file) {
                    return RecordJson::readMeetingsStore(file, 0, RecordJson::Transcripts::onFirstUse);
                });
            }
            if (looks.peopleBlock)
                looks.people = looks.peopleBlock->look<PersonContact>(&RecordJson::readListFile<PersonContact>);
            if (looks.memoriesBlock)
                looks.memories = looks.memoriesBlock->look<MemoryEntry>(&RecordJson::readListFile<MemoryEntry>);
            return looks;
        },
        [this](const BlockedLooks &looks) { tookBlockedLooks(looks); });
}

void AppState::tookBlockedLooks(const BlockedLooks &looks)
{
    using Verdict = BlockedStore::Verdict;
    m_blockedRetryRunning = false;
    const auto sayCopy = [this](StoreFile store, const QString &copy) {
        showToast(QStringLiteral("읽을 수 없던 %1 %2 에 보관했습니다. 앱의 내용을 저장합니다.")
                      .arg(namesOf(store).fileObject.chopped(1) + QStringLiteral("은"), QDir::toNativeSeparators(copy)));
    };
    bool unblocked = false;
    // A block ends unless the look left it blocked; `merge` takes the
    // records of a file read whole.
    const auto took = [&](std::optional<BlockedStore> &block, const std::optional<BlockedStore> &looked,
                          const auto &look, StoreFile store, const auto &merge, const auto &known) {
        if (!looked || !block)
            return;
        if (look.verdict == Verdict::blocked) {
            block->tookLook(*looked);
            return;
        }
        if (look.verdict == Verdict::copied)
            sayCopy(store, look.copy);
        if (look.verdict == Verdict::read)
            merge(look.records, block->deleted());
        block.reset();
        unblocked = true;
        // A file read whole holds its records until the next save: what
        // this run deletes from them stays deleted should the save fail and
        // the store be blocked again. A file that went or was copied is
        // written with this run's records at the next save.
        if (store == StoreFile::meetings)
            m_meetingsKnown.reset();
        else
            m_peopleKnown.reset();
        if (look.verdict == Verdict::read)
            known(look.records);
    };
    took(m_meetingsBlock, looks.meetingsBlock, looks.meetings, StoreFile::meetings,
        [this](QList<MeetingRecord> read, const QSet<QString> &deleted) {
            // The meetings of this run stay on top; the file's that this
            // run does not have follow.
            settleReadMeetings(read);
            BlockedStore::mergeMeetings(m_meetings, read, deleted);
            Q_EMIT meetingsChanged();
            if (m_startupWorkDone)
                makeTranscripts();
        },
        [this](const QList<MeetingRecord> &read) { m_meetingsKnown = read; });
    took(m_peopleBlock, looks.peopleBlock, looks.people, StoreFile::people,
        [this](const QList<PersonContact> &read, const QSet<QString> &deleted) {
            BlockedStore::mergePeople(m_people, read, deleted);
            Q_EMIT peopleChanged();
        },
        [this](const QList<PersonContact> &read) { m_peopleKnown = read; });
    if (looks.memoriesBlock) {
        if (looks.memories.verdict == Verdict::copied)
            sayCopy(StoreFile::memories, looks.memories.copy);
        m_barTools->tookMemoriesLook(*looks.memoriesBlock, looks.memories);
    }
    // This run's records are written now; a store still held back keeps
    // its changes, and says only those.
    if (unblocked)
        saveStore();
    updateStoreSaveProblem();
    if (std::exchange(m_blockedRetryAgain, false))
        retryBlockedStores();
    else if (m_meetingsBlock || m_peopleBlock || m_barTools->memoriesWriteBlocked())
        scheduleSaveRetry();
    // A quit waiting for this look decides now (after the saves it started).
    if (!m_blockedRetryRunning) {
        const auto waiting = std::exchange(m_afterBlockedLook, {});
        for (const auto &decide : waiting)
            decide();
    }
}

void AppState::saveReplacedStores()
{
    // Only stores whose records are not already on their way: a change
    // sends its own save, a failed one is retried.
    if (!m_meetingsBlock && !m_meetings.isEmpty() && !storeChanged(StoreFile::meetings)) {
        const QList<MeetingRecord> list = m_meetings;
        submitSave(
            this, m_meetingsSaver, list,
            [this, list](const StoreSaver::Outcome &outcome) {
                if (outcome.error == 0)
                    m_meetingsKnown = list;
                storeSaved(StoreFile::meetings, m_meetingsFile, outcome);
            },
            /*onlyIfReplaced=*/true);
    }
    if (!storeBlocked(StoreFile::people) && !m_people.isEmpty() && !storeChanged(StoreFile::people)) {
        const QList<PersonContact> list = m_people;
        submitSave(
            this, m_peopleSaver, list,
            [this, list](const StoreSaver::Outcome &outcome) {
                if (outcome.error == 0)
                    m_peopleKnown = list;
                storeSaved(StoreFile::people, m_peopleFile, outcome);
            },
            /*onlyIfReplaced=*/true);
    }
    if (!m_storeSaveFailures.contains(StoreFile::memories))
        m_barTools->saveMemories(/*onlyIfReplaced=*/true);
}

void AppState::setDataFolderProblem(const QString &notice)
{
    m_dataFolderProblem = notice;
    updateStoreSaveProblem();
}

void AppState::updateStoreSaveProblem()
{
    QStringList parts;
    // One sentence for every store whose save failed: their names, files
    // and causes.
    QList<StoreFile> failed;
    QStringList files;
    QList<int> errors;
    // What the saves refused for room need: the most of each kind (the
    // stores are written one after another).
    RoomGate::Answer space;
    RoomGate::Answer sizeLimit;
    for (auto it = m_storeSaveFailures.cbegin(); it != m_storeSaveFailures.cend(); ++it) {
        if (it->reading) {
            parts.append(QStringLiteral("%1 읽지 못했습니다: %2. %3 변경 내용은 앱에 남아 있습니다.")
                             .arg(namesOf(it.key()).object, QDir::toNativeSeparators(it->file),
                                 FileErrors::describeRead(it->error)));
            continue;
        }
        failed.append(it.key());
        files.append(QDir::toNativeSeparators(it->file));
        if (!errors.contains(it->error))
            errors.append(it->error);
        RoomGate::Answer &most = it->room.error == EFBIG ? sizeLimit : space;
        if (!it->room.fits() && it->room.needed > most.needed)
            most = it->room;
    }
    if (!failed.isEmpty()) {
        QString subject;
        if (failed.size() == 2) {
            subject = namesOf(failed.first()).joined + QLatin1Char(' ') + namesOf(failed.last()).object;
        } else {
            QStringList names;
            for (int i = 0; i + 1 < failed.size(); ++i)
                names.append(namesOf(failed.at(i)).name);
            names.append(namesOf(failed.last()).object);
            subject = names.join(QStringLiteral(", "));
        }
        QStringList causes;
        for (int e : std::as_const(errors))
            causes.append(FileErrors::describe(e));
        for (const RoomGate::Answer &need : { space, sizeLimit }) {
            if (!need.fits())
                causes.append(RoomGate::needText(need));
        }
        parts.prepend(QStringLiteral("%1 저장하지 못했습니다: %2. %3 변경 내용은 앱에 남아 있습니다.")
                          .arg(subject, files.join(QStringLiteral(", ")), causes.join(QLatin1Char(' '))));
    }
    for (StoreFile store : { StoreFile::meetings, StoreFile::people, StoreFile::memories }) {
        if (const BlockedStore *block = blockOf(store))
            parts.append(block->notice(namesOf(store).fileObject));
    }
    if (!m_dataFolderProblem.isEmpty())
        parts.append(m_dataFolderProblem);
    const QString text = parts.join(QLatin1Char(' '));
    if (m_storeSaveProblem == text)
        return;
    m_storeSaveProblem = text;
    Q_EMIT storeSaveProblemChanged();
}

QString AppState::settingsSaveFailure(int error)
{
    return QStringLiteral("설정을 저장하지 못했습니다: %1").arg(FileErrors::describeForRetryByHand(error));
}

void AppState::saveBeforeQuit(QObject *context, std::function<void(bool saved)> done)
{
    retryFailedSaves();
    saveReplacedStores();
    // The writer runs its jobs in order and each posts its outcome before
    // this one posts: by the time this arrives every outcome has been taken.
    QPointer<QObject> guard(context);
    auto decided = std::make_shared<bool>(false);
    const auto decide = [this, guard, done, decided] {
        if (std::exchange(*decided, true))
            return;
        FileWriter::shared().append([this, guard, done] {
            QMetaObject::invokeMethod(
                this,
                [this, guard, done] {
                    if (guard)
                        done(!hasUnsavedChanges());
                },
                Qt::QueuedConnection);
        });
    };
    if (!m_blockedRetryRunning) {
        decide();
        return;
    }
    // The look at the blocked stores that the retry started comes first: a
    // store it unblocks is saved before the quit decides. A file system that
    // hangs is not waited for.
    m_afterBlockedLook.append(decide);
    QTimer::singleShot(kQuitLookWaitMs, this, decide);
}

void AppState::flushStore()
{
    FileWriter::shared().flush();
}

// ---------------------------------------------------------------- account

void AppState::loadSession()
{
    const QVariant meta = Settings::value(kSessionKey);
    if (!meta.isValid())
        return;
    auto decoded = RecordJson::decode<TalvikAccountSession>(meta.toByteArray());
    if (!decoded)
        return;
    // The window shows at once, signed out until the keyring answers.
    const quint64 epoch = m_accountEpoch;
    KeychainStore::read(QString::fromLatin1(KeychainStore::kSessionTokenAccount), this,
        [this, epoch, session = *decoded](const KeychainStore::ReadResult &token) mutable {
            // A sign-in or a sign-out in the meantime has the last word.
            if (m_accountEpoch != epoch || m_session)
                return;
            if (token.status != KeychainStore::ReadStatus::found || token.value.isEmpty())
                return;
            session.accessToken = token.value;
            setSession(session);
        });
}

void AppState::saveSession(const TalvikAccountSession &session, std::function<void(bool tokenKept)> done)
{
    setSession(session);
    TalvikAccountSession meta = session;
    meta.accessToken.clear();
    if (auto bytes = RecordJson::encode(meta))
        Settings::setValue(kSessionKey, *bytes);
    KeychainStore::write(
        session.accessToken, QString::fromLatin1(KeychainStore::kSessionTokenAccount), this, std::move(done));
}

// ---------------------------------------------------------------- transcription tasks

void AppState::cancelTranscription(const QString &id)
{
    auto it = m_transcriptionTasks.find(id);
    if (it == m_transcriptionTasks.end())
        return;
    it->token.cancel();
    m_transcriptionTasks.erase(it);
}

void AppState::cancelAllTranscriptions()
{
    const auto tasks = m_transcriptionTasks;
    m_transcriptionTasks.clear();
    for (const auto &t : tasks)
        t.token.cancel();
}
