#include "app/AppState.h"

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
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <cerrno>
#include <cmath>
#include <mutex>

namespace {
const QString kRailKey = QStringLiteral("talvik.mac.edgeRailPosition");
const QString kSessionKey = QStringLiteral("talvik.mac.sessionMeta");
const QString kInterruptedText = QStringLiteral("앱이 종료되어 중단되었습니다. 다시 받아쓰기를 눌러 재시도해 주세요.");
const QString kPeopleSaveFailure = QStringLiteral("사람 목록을 저장하지 못했습니다: %1");

using FileStamp = StableFile::Stamp;

// What a store file that could not be read whole says at start-up: `file`
// names it with its particle, `kept` what this run will not save.
QString unreadStoreNotice(StableFile::Outcome outcome, int error, const QString &file, const QString &kept)
{
    const QString why = outcome == StableFile::Outcome::keepsChanging
        ? QStringLiteral("다른 프로그램이 계속 바꾸고 있어 %1 온전히 읽지 못했습니다.").arg(file)
        : QStringLiteral("%1 읽지 못했습니다: %2.").arg(file, StableFile::readErrorCause(error));
    return why + QStringLiteral(" 파일을 지키기 위해 이번 실행에서는 %1 저장하지 않습니다.").arg(kept);
}

// Copies another program's version of `file` to "<stem>.external.<seconds>.json"
// beside it through the checked write (owner-only). The copy's path, or the errno.
std::pair<QString, int> keepExternalVersion(const QString &file, const QString &stem, qint64 seconds)
{
    const QDir dir = QFileInfo(file).dir();
    QString copy;
    do {
        copy = dir.filePath(QStringLiteral("%1.external.%2.json").arg(stem).arg(seconds++));
    } while (QFileInfo::exists(copy));
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return {QString(), EACCES};
    bool readOk = true;
    const auto result = SecurityGuard::writePrivateFile(copy, [&in, &readOk](QIODevice &out) {
        for (;;) {
            const QByteArray block = in.read(1 << 20);
            if (block.isEmpty())
                break;
            if (out.write(block) != block.size())
                return false;
        }
        readOk = in.error() == QFileDevice::NoError;
        return readOk;
    });
    if (!result)
        return {QString(), readOk ? result.error : EIO};
    return {copy, 0};
}
} // namespace

struct AppState::StoreStamps {
    std::mutex mutex;
    QHash<QString, FileStamp> known;

    void record(const QString &path)
    {
        const FileStamp now = FileStamp::of(path);
        std::lock_guard lock(mutex);
        known.insert(path, now);
    }
    FileStamp get(const QString &path)
    {
        std::lock_guard lock(mutex);
        return known.value(path);
    }
    void set(const QString &path, const FileStamp &stamp)
    {
        std::lock_guard lock(mutex);
        known.insert(path, stamp);
    }
};

AppState &AppState::shared()
{
    static AppState *instance = new AppState();
    return *instance;
}

AppState::AppState(QObject *parent)
    : QObject(parent)
    , m_stamps(std::make_shared<StoreStamps>())
{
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
    m_barTools = new BarToolsStore(this, BarToolsStore::FirstCalendarRead::onRefresh);
    connect(m_barTools, &BarToolsStore::memoriesSaveFinished, this,
            [this](const QString &file, bool, int error) { storeSaveFinished(StoreFile::memories, file, error); });

    // A settings write that failed is said in the save notice like a
    // store's, until a later write reaches the disk. Outcomes for the
    // settings file of an earlier environment (tests move the folders) are
    // not this instance's.
    Settings::setWriteOutcomeHandler([self = QPointer<AppState>(this)](const QString &file, int error) {
        if (self && file == Settings::filePath())
            self->storeSaveFinished(StoreFile::settings, file, error);
    });

    m_appSupportDir = AppPaths::appSupportDir();
    m_audioDir = m_appSupportDir + QStringLiteral("/Audio");
    AppPaths::ensurePrivateDir(m_audioDir);
    m_meetingsFile = m_appSupportDir + QStringLiteral("/meetings.json");
    m_peopleFile = m_appSupportDir + QStringLiteral("/people.json");

    m_edgeRailPosition = enumFromRaw<EdgeRailPosition>(Settings::value(kRailKey, QStringLiteral("right")).toString())
                             .value_or(EdgeRailPosition::right);

    loadStore();
    showStartupNotice();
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

void AppState::makeTranscripts()
{
    // Transcripts a large meetings file left as its checked bytes are made
    // now, rather than at a first search or save: one meeting at a time on a
    // thread of their own at the lowest priority, so that the pool and the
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
    maker->start(QThread::IdlePriority);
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
    // Kept in memory only: each add says that it will be lost.
    if (m_peopleWriteBlocked || m_storeWriteBlocked)
        showToast(kPeopleSaveFailure.arg(QDir::toNativeSeparators(m_peopleFile)));
}

// ---------------------------------------------------------------- store

void AppState::loadStore()
{
    using StableFile::Outcome;
    // Read from the top of main() on, when the app was started so.
    auto preloaded = StorePreload::take(m_meetingsFile);
    RecordJson::StoreRead<MeetingRecord> meetings = preloaded
        ? std::move(*preloaded)
        : RecordJson::readMeetingsStore(m_meetingsFile, 0, RecordJson::Transcripts::onFirstUse);
    if (meetings.outcome == Outcome::read) {
        for (auto &m : meetings.records) {
            if (m.status == MeetingStatus::recording || m.status == MeetingStatus::transcribing) {
                m.status = MeetingStatus::failed;
                m.progress = 0;
                m.errorMessage = kInterruptedText;
            }
            if (!std::isfinite(m.duration) || m.duration < 0)
                m.duration = 0;
        }
        m_meetings = std::move(meetings.records);
        if (!m_meetings.isEmpty())
            m_selectedMeetingID = m_meetings.first().id;
    } else if (meetings.outcome == Outcome::unreadable) {
        // Keep a verified copy of the unreadable file; only then may the
        // next save replace it. Without a copy nothing is written this run.
        if (auto backup = SecurityGuard::backupUnreadableFile(m_meetingsFile, QStringLiteral("meetings"))) {
            m_toastMessage = QStringLiteral("회의 파일을 읽을 수 없어 새로 시작합니다. 원래 파일은 %1 에 보관했습니다.")
                                 .arg(QDir::toNativeSeparators(*backup));
        } else {
            m_storeWriteBlocked = true;
            m_toastMessage = QStringLiteral("회의 파일을 읽을 수 없고 사본도 만들지 못했습니다. "
                                            "파일을 지키기 위해 이번 실행에서는 회의와 사람 목록을 저장하지 않습니다.");
        }
    } else if (meetings.outcome != Outcome::missing) {
        // Not read whole: nothing says the file is broken, so it is neither
        // copied aside nor replaced.
        m_storeWriteBlocked = true;
        m_toastMessage = unreadStoreNotice(
            meetings.outcome, meetings.error, QStringLiteral("회의 파일을"), QStringLiteral("회의와 사람 목록을"));
    }
    // The version that was read: a change since is another program's.
    m_stamps->set(m_meetingsFile, meetings.stamp);

    RecordJson::StoreRead<PersonContact> people = RecordJson::readListFile<PersonContact>(m_peopleFile);
    if (people.outcome == Outcome::read) {
        m_people = std::move(people.records);
    } else if (people.outcome == Outcome::unreadable) {
        if (auto backup = SecurityGuard::backupUnreadableFile(m_peopleFile, QStringLiteral("people"))) {
            m_peopleLoadNotice
                = QStringLiteral("사람 목록 파일을 읽을 수 없어 새로 시작합니다. 원래 파일은 %1 에 보관했습니다.")
                      .arg(QDir::toNativeSeparators(*backup));
        } else {
            m_peopleWriteBlocked = true;
            m_peopleLoadNotice = QStringLiteral("사람 목록 파일 %1 을 읽을 수 없고 사본도 만들지 못했습니다. "
                                                "파일을 지키기 위해 이번 실행에서는 사람 목록을 저장하지 않습니다.")
                                     .arg(QDir::toNativeSeparators(m_peopleFile));
        }
    } else if (people.outcome != Outcome::missing) {
        m_peopleWriteBlocked = true;
        m_peopleLoadNotice = unreadStoreNotice(people.outcome, people.error,
            QStringLiteral("사람 목록 파일 %1 을").arg(QDir::toNativeSeparators(m_peopleFile)),
            QStringLiteral("사람 목록을"));
    }
    m_stamps->set(m_peopleFile, people.stamp);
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
    if (m_storeWriteBlocked)
        return;
    // Implicitly shared copies: the encode runs on the writer thread.
    const QList<MeetingRecord> meetings = m_meetings;
    const QList<PersonContact> people = m_people;
    const QString meetingsFile = m_meetingsFile;
    const QString peopleFile = m_peopleFile;
    const bool writePeople = !m_peopleWriteBlocked;
    const qint64 seconds = qint64(std::floor(Clock::instance()->now().unixSeconds()));
    const std::shared_ptr<StoreStamps> stamps = m_stamps;
    // The job runs before this object goes (the destructor flushes the
    // writer); outcomes posted to it after that are dropped with it.
    FileWriter::shared().submit(meetingsFile, [=, this] {
        const auto save = [&](StoreFile store, const auto &list, const QString &file, const QString &stem,
                              const QString &keptText) {
            int error = 0;
            // Another program's version is kept before ours replaces it.
            const FileStamp now = FileStamp::of(file);
            if (now.exists && now != stamps->get(file)) {
                const auto [copy, copyError] = keepExternalVersion(file, stem, seconds);
                error = copyError;
                if (!copy.isEmpty()) {
                    stamps->set(file, now);
                    const QString text = keptText.arg(QDir::toNativeSeparators(copy));
                    QMetaObject::invokeMethod(this, [this, text] { showToast(text); }, Qt::QueuedConnection);
                }
            }
            if (error == 0) {
                error = RecordJson::writeListFile(list, file).error;
                if (error == 0)
                    stamps->record(file);
            }
            QMetaObject::invokeMethod(
                this, [this, store, file, error] { storeSaveFinished(store, file, error); }, Qt::QueuedConnection);
        };
        save(StoreFile::meetings, meetings, meetingsFile, QStringLiteral("meetings"),
             QStringLiteral("다른 프로그램이 회의 파일을 바꿔 두었습니다. 그 파일은 %1에 보관했습니다."));
        if (writePeople)
            save(StoreFile::people, people, peopleFile, QStringLiteral("people"),
                 QStringLiteral("다른 프로그램이 사람 목록 파일을 바꿔 두었습니다. 그 파일은 %1에 보관했습니다."));
    });
    // A failed memories save is tried again with any change.
    if (m_storeSaveFailures.contains(StoreFile::memories))
        m_barTools->saveMemories();
}

void AppState::storeSaveFinished(StoreFile store, const QString &file, int error)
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
    m_storeSaveFailures.insert(store, SaveFailure{file, error});
    updateStoreSaveProblem();
    // Tried again every few seconds while it fails, so that freeing space
    // saves everything without a further step.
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
}

void AppState::setDataFolderProblem(const QString &notice)
{
    m_dataFolderProblem = notice;
    updateStoreSaveProblem();
}

void AppState::updateStoreSaveProblem()
{
    QString text;
    if (!m_storeSaveFailures.isEmpty()) {
        // One notice for every store that failed: their names, files and causes.
        QStringList names;
        QStringList files;
        QList<int> errors;
        for (auto it = m_storeSaveFailures.cbegin(); it != m_storeSaveFailures.cend(); ++it) {
            switch (it.key()) {
            case StoreFile::meetings:
                names.append(QStringLiteral("회의 목록"));
                break;
            case StoreFile::people:
                names.append(QStringLiteral("사람 목록"));
                break;
            case StoreFile::memories:
                names.append(QStringLiteral("메모리"));
                break;
            case StoreFile::settings:
                names.append(QStringLiteral("설정"));
                break;
            }
            files.append(QDir::toNativeSeparators(it->file));
            if (!errors.contains(it->error))
                errors.append(it->error);
        }
        // "메모리" takes 를 and joins with 와; "… 목록" and "설정" take 을
        // and join with 과.
        const auto endsInVowel = [](StoreFile store) { return store == StoreFile::memories; };
        const bool vowelEnd = endsInVowel(m_storeSaveFailures.lastKey());
        QString subject;
        if (names.size() == 2)
            subject = names.first()
                + (endsInVowel(m_storeSaveFailures.firstKey()) ? QStringLiteral("와 ") : QStringLiteral("과 "))
                + names.last();
        else
            subject = names.join(QStringLiteral(", "));
        subject += vowelEnd ? QStringLiteral("를") : QStringLiteral("을");
        QStringList causes;
        for (int e : std::as_const(errors))
            causes.append(FileErrors::describe(e));
        text = QStringLiteral("%1 저장하지 못했습니다: %2. %3 변경 내용은 앱에 남아 있습니다.")
                   .arg(subject, files.join(QStringLiteral(", ")), causes.join(QLatin1Char(' ')));
    }
    if (text.isEmpty())
        text = m_dataFolderProblem;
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
    // The writer runs its jobs in order and each posts its outcome before
    // this one posts: by the time this arrives every outcome has been taken.
    QPointer<QObject> guard(context);
    FileWriter::shared().append([this, guard, done] {
        QMetaObject::invokeMethod(
            this,
            [this, guard, done] {
                if (guard)
                    done(m_storeSaveFailures.isEmpty());
            },
            Qt::QueuedConnection);
    });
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
