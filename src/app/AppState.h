#pragma once

#include "core/BlockedStore.h"
#include "core/CancelToken.h"
#include "core/Enums.h"
#include "core/MeetingRecord.h"
#include "core/PersonContact.h"
#include "core/StoreSaver.h"
#include "core/TalvikAccountSession.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QObject>
#include <QUuid>
#include <QMap>
#include <QSet>
#include <functional>
#include <memory>
#include <optional>

class AudioCaptureEngine;
class ModelHubStore;
class CallAutoDetector;
class VoiceTranslatorEngine;
class PermissionsService;
class BarToolsStore;
class QThread;

// The one central application state: meetings, people, the account, the main
// window's navigation state and the toast line; owns the six long-lived
// services and runs the workflows that change records. Main thread only.
//
// Observation: each field has a ...Changed signal emitted only when the value
// changes. `meetingsChanged` is emitted when the list itself changes (insert,
// remove, reorder, load); a change of one meeting's fields in place emits
// `meetingChanged(id)` instead, so views update one row.
class AppState : public QObject {
    Q_OBJECT
    Q_PROPERTY(WorkspaceSpace activeSpace READ activeSpace WRITE setActiveSpace NOTIFY activeSpaceChanged)
    Q_PROPERTY(bool sidebarCollapsed READ sidebarCollapsed WRITE setSidebarCollapsed NOTIFY sidebarCollapsedChanged)
    Q_PROPERTY(bool inspectorVisible READ inspectorVisible WRITE setInspectorVisible NOTIFY inspectorVisibleChanged)
    Q_PROPERTY(QString searchQuery READ searchQuery WRITE setSearchQuery NOTIFY searchQueryChanged)
    Q_PROPERTY(
        bool showCommandPalette READ showCommandPalette WRITE setShowCommandPalette NOTIFY showCommandPaletteChanged)
    Q_PROPERTY(QString syncPairCode READ syncPairCode WRITE setSyncPairCode NOTIFY syncPairCodeChanged)
    Q_PROPERTY(QString storeSaveProblem READ storeSaveProblem NOTIFY storeSaveProblemChanged)

public:
    static AppState &shared();

    // Start-up: reads the folders from the XDG environment of this moment.
    explicit AppState(QObject *parent = nullptr);
    ~AppState() override;

    // --- navigation ---
    WorkspaceSpace activeSpace() const { return m_activeSpace; }
    void setActiveSpace(WorkspaceSpace v);
    bool sidebarCollapsed() const { return m_sidebarCollapsed; }
    void setSidebarCollapsed(bool v);
    bool inspectorVisible() const { return m_inspectorVisible; }
    void setInspectorVisible(bool v);
    std::optional<QString> selectedMeetingID() const { return m_selectedMeetingID; }
    void setSelectedMeetingID(const std::optional<QString> &id);
    QString searchQuery() const { return m_searchQuery; }
    void setSearchQuery(const QString &q);
    bool showCommandPalette() const { return m_showCommandPalette; }
    void setShowCommandPalette(bool v);
    EdgeRailPosition edgeRailPosition() const { return m_edgeRailPosition; }
    // Every assignment is stored and re-applies the rail, also an equal one.
    void setEdgeRailPosition(EdgeRailPosition p);

    // --- records ---
    const QList<MeetingRecord> &meetings() const { return m_meetings; }
    const QList<PersonContact> &people() const { return m_people; }
    const MeetingRecord *meeting(const QString &id) const;
    int meetingIndex(const QString &id) const;
    std::optional<MeetingRecord> selectedMeeting() const;
    QList<MeetingRecord> filteredMeetings() const;
    static bool meetingMatches(const MeetingRecord &m, const QString &loweredQuery);
    // Whether transcripts left as bytes by the store's read are still to be
    // made (transcriptsMade() says when they all are): until then the
    // meetings list searches those meetings' titles and summaries only.
    bool transcriptsPending() const;

    const std::optional<TalvikAccountSession> &session() const { return m_session; }
    QString syncPairCode() const { return m_syncPairCode; }
    void setSyncPairCode(const QString &code);
    std::optional<QString> toastMessage() const { return m_toastMessage; }
    std::optional<QString> isSummarizingMeetingID() const { return m_isSummarizingMeetingID; }
    std::optional<QString> activeDraftID() const { return m_activeDraftID; }
    const QList<MeetingBookmark> &liveBookmarks() const { return m_liveBookmarks; }

    // --- services (constant for the life of the instance) ---
    AudioCaptureEngine *recorder() const { return m_recorder; }
    ModelHubStore *modelHub() const { return m_modelHub; }
    CallAutoDetector *callDetector() const { return m_callDetector; }
    VoiceTranslatorEngine *translator() const { return m_translator; }
    PermissionsService *permissions() const { return m_permissions; }
    BarToolsStore *barTools() const { return m_barTools; }

    QString appSupportDir() const { return m_appSupportDir; }
    QString audioDir() const { return m_audioDir; }
    QString meetingsFile() const { return m_meetingsFile; }
    QString peopleFile() const { return m_peopleFile; }
    bool storeWriteBlocked() const { return m_meetingsBlock.has_value(); }
    // Whether a quit now would lose something: a failed save, or a change to
    // a store that is not written this run.
    bool hasUnsavedChanges() const;
    // The start waits this long at most for the stores' reads; a store whose
    // read has not ended by then is blocked as not answering, and taken like
    // any blocked store once a look at it ends.
    static constexpr int kStartReadWaitMs = 3000;
    // The quit waits this long at most for its look at the blocked stores.
    static constexpr int kQuitLookWaitMs = 3000;

    // --- core operations ---
    void showToast(const QString &message);
    void addPerson(const QString &name, const QString &company);
    // Writes both files off the main thread; piled-up saves coalesce into one.
    // A store file that another program replaced since the app last read or
    // wrote it is kept beside it as "<stem>.external.<seconds>.json" first.
    void saveStore();
    // Why the stores and the settings file whose last save failed are not on
    // disk (which files, the cause and what to do), shown until they are
    // saved; then the stores not written this run (a file that can be neither
    // read nor copied) and the data folder's problem; empty when there is
    // nothing to say. Failed saves are tried again with the next change and
    // every kSaveRetryMs, a failure for want of room only once there is room;
    // a store not written is read (or copied) again as often.
    QString storeSaveProblem() const { return m_storeSaveProblem; }
    // A data folder found unwritable at start-up: said in the same notice
    // until a store save reaches the disk.
    void setDataFolderProblem(const QString &notice);
    static constexpr int kSaveRetryMs = 5000;
    // "설정을 저장하지 못했습니다: <cause>. <what to do>."
    static QString settingsSaveFailure(int error);
    // Saves once more what failed, looks at the blocked stores once more
    // and lets every save asked for end (the look's too); then `done` says
    // (on this thread, with `context` alive) whether all of the stores and
    // the settings are on disk. A look that does not return within
    // kQuitLookWaitMs is not waited for. Never waits.
    void saveBeforeQuit(QObject *context, std::function<void(bool saved)> done);
    // Blocks until every save asked for so far, the settings' included, has
    // ended (quit, tests).
    void flushStore();
    // Start-up work that the first painted window does not need (the
    // permission rows' look at the sound server and the calendar service,
    // the first read of the upcoming events) runs on the first turn of the
    // event loop; after
    // holdStartupWork(), when a main window is on its way, only once
    // runStartupWork() says that window has painted.
    void holdStartupWork();
    void runStartupWork();

    // --- recording workflow ---
    // Said when a start pressed while the last recording is still being
    // finished waits longer than kStartAfterStopNoticeMs for it.
    static inline const QString kStartAfterStopText =
        QStringLiteral("이전 녹음을 마무리하고 새 녹음을 시작합니다");
    static constexpr int kStartAfterStopNoticeMs = 300;
    // Starts a recording; while the last one is still being finished, as
    // soon as that is done.
    void startNewRecording();
    void addLiveBookmark(const QString &note);
    // Stops the running recording; a start waiting for the last one to
    // finish no longer starts.
    void stopRecording();

    // --- transcription workflow and import ---
    void transcribeMeeting(const QString &id);
    // Copies on the worker pool, one file after another; each meeting appears
    // once its copy is complete.
    void importAudioFiles(const QStringList &paths);
    // Cancels every running transcription (quit, sign-out); their engines
    // remove their work files.
    void cancelAllTranscriptions();
    // Quit: stops the running import copy (its part file goes), drops the
    // waiting ones and takes no more for the rest of the run. `stopped` runs
    // once no copy can land in Audio/ any more: at once when none runs, else
    // when the copy has ended (a copy that was already complete gets its
    // meeting), or after kImportStopGuardMs when the copy does not end.
    void cancelImports(std::function<void()> stopped);
    static constexpr int kImportStopGuardMs = 1000;
    static QString buildQuickSummary(const QList<TranscriptSegment> &segments);

    // --- editing and exports ---
    void deleteMeeting(const QString &id);
    void renameSpeaker(const QString &meetingID, const QString &from, const QString &to);
    static QString exportSRT(const MeetingRecord &m);
    static QString exportMarkdown(const MeetingRecord &m);
    void addActionToReminders(const QString &title, const QString &meetingTitle);
    void addActionToCalendar(const QString &title, const QString &meetingTitle);
    void deletePerson(const QUuid &id);

    // --- language-model summary and demo ---
    void generateAISummary(const QString &meetingID);
    void loadDemoMeeting();

    // --- account ---
    // Each reports once: an empty error text on success, else the Korean message.
    void requestEmailOTP(const QString &email, const QString &server, std::function<void(QString error)> done);
    void verifyEmailOTP(
        const QString &email, const QString &code, const QString &server, std::function<void(QString error)> done);
    void signInWithAPIKey(
        const QString &email, const QString &apiKey, const QString &server, std::function<void(QString error)> done);
    void signOut();

Q_SIGNALS:
    void activeSpaceChanged();
    void sidebarCollapsedChanged();
    void inspectorVisibleChanged();
    void selectedMeetingIDChanged();
    void searchQueryChanged();
    void showCommandPaletteChanged();
    void edgeRailPositionChanged();
    void meetingsChanged();
    void meetingChanged(const QString &id);
    void peopleChanged();
    void sessionChanged();
    void syncPairCodeChanged();
    void toastMessageChanged();
    void storeSaveProblemChanged();
    void isSummarizingMeetingIDChanged();
    void activeDraftIDChanged();
    void liveBookmarksChanged();
    // The transcripts left as bytes by the store's read have all been made.
    void transcriptsMade();

private:
    // --- editing workflow tests ---
    // The editing tests reach the transcription tasks and the draft id that
    // only workflows set.
    friend class TestEditing;

    void loadStore();
    void makeTranscripts();
    void stopMakingTranscripts();
    // Shows what the loading of the stores found, for the usual toast time.
    void showStartupNotice();
    // Reads the length of recordings that a crash cut off from their files.
    void recoverInterruptedRecordings();
    void loadSession();
    // Stores the session at once; `done` tells later whether the keyring kept the token.
    void saveSession(const TalvikAccountSession &session, std::function<void(bool tokenKept)> done);
    void setToastMessage(const std::optional<QString> &m);
    // The store files whose saves are watched, in the order a notice names them.
    enum class StoreFile { meetings, people, memories, settings };
    static const StoreNames &namesOf(StoreFile store);
    // A store save's outcome (`error` 0 on success): failures stay in the
    // notice until the same file is saved, and bring a retry. `reading`: the
    // file could not be read back (its cause is a read's).
    // `room`: what a save refused for room needs.
    void storeSaveFinished(
        StoreFile store, const QString &file, int error, bool reading = false, const RoomGate::Answer &room = {});
    // The same from the store's saver: also says a kept external version and
    // a save not confirmed on disk.
    void storeSaved(StoreFile store, const QString &file, const StoreSaver::Outcome &outcome);
    void updateStoreSaveProblem();
    void retryFailedSaves();
    // A store file that another program replaced, rewrote or removed since
    // the app last wrote it holds nothing of this run: the quit writes the
    // app's records again (the other version kept beside it first), so that
    // what the user sees is what the next start reads.
    void saveReplacedStores();
    void scheduleSaveRetry();
    // Stores the app does not write this run: why, and whether anything
    // changed meanwhile.
    bool storeBlocked(StoreFile store) const;
    // The store's own block (none for a store held back by another's).
    const BlockedStore *blockOf(StoreFile store) const;
    void noteBlockedStores();
    // Whether the store's records differ from what its file holds as far
    // as this run knows (or its last save failed).
    bool storeChanged(StoreFile store) const;
    // A save found the store's path to be a link to a missing file, or a
    // file another program kept rewriting (`cause`): nothing was written,
    // and the store is blocked until a look at the file ends the block.
    void blockAfterSave(StoreFile store, int cause);
    // Looks at the files of the blocked stores again, off this thread: a
    // store whose file is gone is written, one whose file can now be read
    // merges its records with this run's, one whose file can be copied is
    // written again.
    void retryBlockedStores();
    struct BlockedLooks;
    void tookBlockedLooks(const BlockedLooks &looks);
    void setSession(const std::optional<TalvikAccountSession> &s);
    void setActiveDraftID(const std::optional<QString> &id);
    void setIsSummarizingMeetingID(const std::optional<QString> &id);
    void setLiveBookmarks(const QList<MeetingBookmark> &b);
    // Inserts at the top and selects; switches to the meetings workspace when asked.
    void insertMeeting(const MeetingRecord &m, bool showMeetings);
    void removeMeetingAt(int index);
    // Changes one meeting in place; false when no meeting has that id.
    bool updateMeeting(const QString &id, const std::function<void(MeetingRecord &)> &change);

    // --- recording workflow ---
    void installAutoStopHandler();
    void queueStartAfterStop();
    void startQueuedRecording(); // the last recording is finished
    bool m_startAfterStop = false;
    quint64 m_startAfterStopGen = 0;
    void finishRecordingAndTranscribe(const QString &path, double duration);

    // --- transcription workflow ---
    struct TranscriptionTask {
        QUuid gen;
        CancelToken token;
    };
    QHash<QString, TranscriptionTask> m_transcriptionTasks;

    // --- import ---
    QStringList m_pendingImports; // sources waiting for their copy, in order
    bool m_importRunning = false;
    CancelToken m_importToken; // cancelled on quit, for good
    std::function<void()> m_importsStopped; // waits for the running copy's end
    void importNext();
    void cancelTranscription(const QString &id); // cancels and forgets the task

    // --- summary workflow ---
    // Meeting ids of the summary requests still running, oldest first.
    QStringList m_runningSummaries;
    void finishSummary(const QString &meetingID);

    // --- account workflow ---
    // Bumped by every sign-out: sign-in replies of an earlier epoch are dropped.
    quint64 m_accountEpoch = 0;
    // Stores a new session and tells the user whether it will be kept.
    void signIn(const TalvikAccountSession &session, const QString &toast);

    // Tests reach the private workflow state (transcription tasks) through this.
    friend class AppStateTestAccess;

    WorkspaceSpace m_activeSpace = WorkspaceSpace::meetings;
    bool m_sidebarCollapsed = false;
    bool m_inspectorVisible = true;
    std::optional<QString> m_selectedMeetingID;
    QString m_searchQuery;
    bool m_showCommandPalette = false;
    EdgeRailPosition m_edgeRailPosition = EdgeRailPosition::right;
    QList<MeetingRecord> m_meetings;
    QList<PersonContact> m_people;
    std::optional<TalvikAccountSession> m_session;
    QString m_syncPairCode;
    std::optional<QString> m_toastMessage;

    AudioCaptureEngine *m_recorder = nullptr;
    ModelHubStore *m_modelHub = nullptr;
    CallAutoDetector *m_callDetector = nullptr;
    VoiceTranslatorEngine *m_translator = nullptr;
    PermissionsService *m_permissions = nullptr;
    BarToolsStore *m_barTools = nullptr;

    std::optional<QString> m_isSummarizingMeetingID;
    std::optional<QString> m_activeDraftID;
    QList<MeetingBookmark> m_liveBookmarks;

    // Set when the meetings (people) file was not read whole at start-up and
    // not copied aside: it is then not written until a look at it ends the
    // block. The meetings' block also holds the people file back.
    std::optional<BlockedStore> m_meetingsBlock;
    std::optional<BlockedStore> m_peopleBlock;
    // What each store file holds as far as this run knows: the records read
    // or last saved (while blocked, the records when the block began). A
    // store whose records are still these is not written again; none: it
    // is written at the next save (a block that ended).
    std::optional<QList<MeetingRecord>> m_meetingsKnown;
    std::optional<QList<PersonContact>> m_peopleKnown;
    bool m_blockedRetryRunning = false;
    bool m_blockedRetryAgain = false; // asked for while one ran
    // Quits waiting for the look at the blocked stores to return.
    QList<std::function<void()>> m_afterBlockedLook;
    // The start-up's wait for the stores' reads ends here.
    QDeadlineTimer m_startDeadline;
    // Stores whose save was said to be unconfirmed on disk (said once).
    QSet<StoreFile> m_unconfirmedSaid;
    // What the start-up has to tell about an unreadable people file.
    std::optional<QString> m_peopleLoadNotice;
    bool m_startupWorkHeld = false;
    bool m_startupWorkDone = false;
    struct SaveFailure {
        QString file;
        int error = 0;
        bool reading = false;
        RoomGate::Answer room;
    };
    QMap<StoreFile, SaveFailure> m_storeSaveFailures;
    QString m_storeSaveProblem;
    QString m_dataFolderProblem;
    bool m_saveRetryScheduled = false;
    // The saves of the two store files, shared with the writer thread.
    StoreSaverPtr m_meetingsSaver;
    StoreSaverPtr m_peopleSaver;
    QThread *m_transcriptMaker = nullptr;
    std::shared_ptr<std::atomic<bool>> m_stopMakingTranscripts;
    QString m_appSupportDir;
    QString m_audioDir;
    QString m_meetingsFile;
    QString m_peopleFile;
};
