#pragma once

#include "core/Date.h"
#include "core/Enums.h"
#include "core/MeetingRecord.h"
#include "core/MemoryEntry.h"
#include "core/BlockedStore.h"
#include "core/RecordJson.h"
#include "core/StoreSaver.h"
#include "services/EventKitService.h"

#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <optional>

// The rail's tools, in their default rail order.
enum class EdgeBarTool { calendar, record, notes, voice, memory, clipboard, tray, settings };

template <> struct EnumNames<EdgeBarTool> {
    static constexpr const char *names[] = {"calendar", "record", "notes", "voice",
                                            "memory",   "clipboard", "tray", "settings"};
};

namespace EdgeBarTools {
QString icon(EdgeBarTool tool);  // the symbol name
QString title(EdgeBarTool tool); // the Korean name shown everywhere
bool isWidePopover(EdgeBarTool tool);
} // namespace EdgeBarTools

// One remembered decision or action item.

// One file dropped on the tray (memory only).
struct TrayFileItem {
    QUuid id = QUuid::createUuid();
    QString path;
    QString name;
    qint64 sizeBytes = 0;
    Date addedAt;

    bool operator==(const TrayFileItem &) const = default;
};

// One clipboard history entry (memory only).
struct ClipboardItem {
    QUuid id = QUuid::createUuid();
    QString text;
    Date copiedAt;
    bool isFavorite = false;
    // `text` in its search form (NFC, case-folded), made once when taken so a
    // search over long copied texts folds only the query.
    QString searchKey;

    bool operator==(const ClipboardItem &) const = default;
};

// The model behind the screen-edge rail: rail settings (kept in the settings
// file), memories (kept in "memories.json"), the file tray, the clipboard
// history and the upcoming calendar events. Main thread only.
class BarToolsStore : public QObject {
    Q_OBJECT
public:
    // When the upcoming events are first read: at construction, or at the
    // first refreshCalendarEvents() (the app's state asks once its window
    // has painted).
    enum class FirstCalendarRead { atConstruction, onRefresh };
    // What the memories file holds, as read (off the main thread) by the
    // app's start-up; without it the store reads the file itself.
    using MemoriesRead = std::function<RecordJson::StoreRead<MemoryEntry>()>;
    explicit BarToolsStore(QObject *parent = nullptr,
                           FirstCalendarRead firstRead = FirstCalendarRead::atConstruction,
                           const MemoriesRead &readMemories = {});

    static constexpr int kMaxUpcomingEvents = 8;

    // --- rail settings ---
    std::optional<EdgeBarTool> activeTool() const { return m_activeTool; }
    void setActiveTool(std::optional<EdgeBarTool> tool);
    // The five stored settings are written on every assignment, also an equal
    // one; observers hear only of changes.
    bool barPinned() const { return m_barPinned; }
    void setBarPinned(bool v);
    const QList<EdgeBarTool> &enabledTools() const { return m_enabledTools; }
    int peekCountdownMinutes() const { return m_peekCountdownMinutes; }
    void setPeekCountdownMinutes(int v);
    bool hapticFeedbackEnabled() const { return m_hapticFeedbackEnabled; }
    void setHapticFeedbackEnabled(bool v);

    void toggleTool(EdgeBarTool tool);
    void toggleToolVisibility(EdgeBarTool tool);

    // --- clipboard history ---
    // Every this many milliseconds the monitor reads the pasteboard's change count.
    static constexpr int kClipboardPollMs = 900;
    // Above this many entries the history keeps the newest non-favourites
    // (kClipboardKeep of them) and every favourite.
    static constexpr int kClipboardMaxItems = 60;
    static constexpr int kClipboardKeep = 40;
    // Content that carries one of these types is never taken: the marks that
    // password managers and other programs put on concealed, transient and
    // generated content.
    static const QStringList &ignoredPasteboardTypes();
    // The search form of a text (see ClipboardItem::searchKey); a query in
    // this form is matched by plain containment.
    static QString clipboardSearchKey(const QString &text);

    // The stored switch. On: whatever is on the pasteboard now is left alone
    // and the monitor starts; off: it stops and the history empties,
    // favourites too. Every assignment runs these effects.
    bool clipboardMonitoringEnabled() const { return m_clipboardMonitoringEnabled; }
    void setClipboardMonitoringEnabled(bool v);
    const QList<ClipboardItem> &clipboardItems() const { return m_clipboardItems; }
    void setClipboardItems(const QList<ClipboardItem> &items);
    // Puts the entry's text back on the pasteboard; it is not taken again and
    // the history does not move.
    void copyClipboardItem(const ClipboardItem &item);
    void toggleFavoriteClipboard(const QUuid &id);

    // --- file tray ---
    const QList<TrayFileItem> &trayFiles() const { return m_trayFiles; }
    void addTrayFiles(const QList<QUrl> &urls);
    void clearTray();

    // --- memories ---
    const QList<MemoryEntry> &memories() const { return m_memories; }
    // Both change the list at once and rewrite the memories file on the
    // file writer's thread; memoriesSaveFinished tells how the write went.
    void ingestMemories(const MeetingRecord &meeting);
    void forgetMemory(const QUuid &id);
    // Writes the list in memory to the memories file (also a failed save's
    // retry). Another program's version of the file is kept beside it first.
    // `onlyIfReplaced` (the quit): only when another program replaced,
    // rewrote or removed the file since the app's last save of these entries.
    void saveMemories(bool onlyIfReplaced = false);
    // A memories file that was not read whole at start-up and not copied
    // aside is not written this run, until a look at it ends the block
    // (tookMemoriesLook()): whether that is so, the block (why, and what
    // the next look needs) and whether the list changed meanwhile.
    bool memoriesWriteBlocked() const { return m_memoryBlock.has_value(); }
    const std::optional<BlockedStore> &memoriesBlock() const { return m_memoryBlock; }
    bool memoriesChangedWhileBlocked() const { return m_memoryChangedWhileBlocked; }
    // What a look at the blocked file (on a copy of memoriesBlock()) found:
    // still blocked, or the file's entries merged with this run's (none
    // forgotten during the block comes back), or the file gone or copied
    // aside; an ended block saves the list.
    void tookMemoriesLook(const BlockedStore &looked, const BlockedStore::Look<MemoryEntry> &look);
    // The memories file's saver (its record() is the read's stamp).
    StoreSaverPtr memorySaver() const { return m_memorySaver; }
    QString memoryFile() const { return m_memoryFile; }

    // --- upcoming calendar events ---
    const QList<UpcomingCalendarEvent> &upcomingEvents() const { return m_upcomingEvents; }
    bool calendarAccessGranted() const { return m_calendarAccessGranted; }
    // Reads the events from 15 minutes ago to 24 hours ahead; the result
    // lands later. Access is granted whenever the calendar service answers.
    void refreshCalendarEvents();
    void requestCalendarAccess();
    // Whether a read is on its way (calendarEventsRead() says when it lands).
    bool isReadingCalendar() const { return m_calendarReading; }

    // The first meeting link in `text`: a web link whose host is one of the
    // known meeting hosts or a subdomain of one.
    static std::optional<QUrl> extractMeetingURL(const QString &text);
    // The list shown for these occurrences: earliest start first, at most eight.
    static QList<UpcomingCalendarEvent> makeUpcomingEvents(const QList<CalendarStore::Occurrence> &occurrences);

    // The JSON form of the memories file; none when anything breaks the rules.
    static std::optional<QByteArray> encodeMemories(const QList<MemoryEntry> &list);
    static std::optional<QList<MemoryEntry>> decodeMemories(const QByteArray &bytes);

    // What the start-up has to tell about an unreadable memories file.
    std::optional<QString> loadNotice() const { return m_loadNotice; }

Q_SIGNALS:
    void activeToolChanged();
    void barPinnedChanged();
    void enabledToolsChanged();
    void peekCountdownMinutesChanged();
    void hapticFeedbackEnabledChanged();
    void clipboardMonitoringEnabledChanged();
    void clipboardItemsChanged();
    void trayFilesChanged();
    void memoriesChanged();
    // After each write of the memories file `file`: whether it was kept, and
    // the errno when it was not; the errno of a folder sync that failed after
    // the new file was in place, and another program's version kept first.
    void memoriesSaveFinished(const QString &file, bool ok, int error, int folderSyncError, const QString &keptCopy,
        const RoomGate::Answer &room);
    void upcomingEventsChanged();
    void calendarAccessGrantedChanged();
    // The newest read landed: the events and the access are its answer,
    // changed or not.
    void calendarEventsRead();

private:
    std::optional<QString> m_loadNotice;
    void setEnabledTools(const QList<EdgeBarTool> &tools);
    void setMemories(const QList<MemoryEntry> &list);
    void setUpcomingEvents(const QList<UpcomingCalendarEvent> &events);
    void setCalendarAccessGranted(bool v);
    void loadSettings();
    void startClipboardMonitor();
    void scheduleClipboardPoll(quint64 generation);
    void pollPasteboard();
    void loadMemories(const MemoriesRead &read);
    // A save found the memories file's path to be a link to a missing file,
    // or a file another program kept rewriting (`cause`): blocked until a
    // look at the file ends the block.
    void blockMemoriesAfterSave(int cause);

    std::optional<EdgeBarTool> m_activeTool;
    bool m_barPinned = true;
    QList<EdgeBarTool> m_enabledTools = allCases<EdgeBarTool>();
    int m_peekCountdownMinutes = 5;
    bool m_hapticFeedbackEnabled = true;
    bool m_clipboardMonitoringEnabled = false;
    QList<ClipboardItem> m_clipboardItems;
    QList<TrayFileItem> m_trayFiles;
    QList<MemoryEntry> m_memories;
    QList<UpcomingCalendarEvent> m_upcomingEvents;
    bool m_calendarAccessGranted = false;

    // The pasteboard's change count last seen.
    int m_lastChangeCount = 0;
    // Bumped to stop the running monitor: a poll of an older generation ends.
    quint64 m_monitorGeneration = 0;
    // The text last put back on the pasteboard, until the next change is seen:
    // a late notice of our own write then takes nothing.
    std::optional<QString> m_copiedBackText;

    QString m_folder;
    QString m_clipboardFile;
    QString m_memoryFile;
    // Set while the memories file is not written (see memoriesWriteBlocked()).
    std::optional<BlockedStore> m_memoryBlock;
    bool m_memoryChangedWhileBlocked = false;
    // The entries last written to (or read from) the memories file.
    QList<MemoryEntry> m_memoriesSaved;
    StoreSaverPtr m_memorySaver;
    quint64 m_calendarGeneration = 0;
    bool m_calendarReading = false;
};
