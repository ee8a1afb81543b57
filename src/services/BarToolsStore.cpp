#include "services/BarToolsStore.h"

#include "core/FileErrors.h"

#include "core/AppPaths.h"
#include "core/Clock.h"
#include "core/FileWriter.h"
#include "core/Json.h"
#include "core/RecordJson.h"
#include "core/SecurityGuard.h"
#include "core/Settings.h"
#include "platform/Pasteboard.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <utility>

namespace {
const QString kPinnedKey = QStringLiteral("talvik.mac.barPinned");
const QString kToolsKey = QStringLiteral("talvik.mac.enabledBarTools");
const QString kPeekKey = QStringLiteral("talvik.mac.peekMinutes");
const QString kHapticKey = QStringLiteral("talvik.mac.hapticEnabled");
const QString kClipboardKey = QStringLiteral("talvik.mac.clipboardEnabled");

// Hosts of the meeting services whose links get a join button; a link counts
// when its host is one of these or a subdomain of one.
const char *const kMeetingHosts[] = {"zoom.us", "meet.google.com", "teams.microsoft.com", "slack.com"};

QStringList toolNames(const QList<EdgeBarTool> &tools)
{
    QStringList out;
    for (EdgeBarTool t : tools)
        out.append(rawValue(t));
    return out;
}
} // namespace

// ---------------------------------------------------------------- tools

namespace EdgeBarTools {

QString icon(EdgeBarTool tool)
{
    switch (tool) {
    case EdgeBarTool::calendar: return QStringLiteral("calendar");
    case EdgeBarTool::record: return QStringLiteral("mic");
    case EdgeBarTool::notes: return QStringLiteral("doc.text");
    case EdgeBarTool::voice: return QStringLiteral("translate");
    case EdgeBarTool::memory: return QStringLiteral("clock.arrow.circlepath");
    case EdgeBarTool::clipboard: return QStringLiteral("doc.on.clipboard");
    case EdgeBarTool::tray: return QStringLiteral("tray");
    case EdgeBarTool::settings: return QStringLiteral("gearshape");
    }
    return {};
}

QString title(EdgeBarTool tool)
{
    switch (tool) {
    case EdgeBarTool::calendar: return QStringLiteral("오늘 일정");
    case EdgeBarTool::record: return QStringLiteral("회의 녹음");
    case EdgeBarTool::notes: return QStringLiteral("회의 메모 · 검색");
    case EdgeBarTool::voice: return QStringLiteral("음성 · 통화 중");
    case EdgeBarTool::memory: return QStringLiteral("제안 · 기억");
    case EdgeBarTool::clipboard: return QStringLiteral("클립보드 기록");
    case EdgeBarTool::tray: return QStringLiteral("파일 트레이");
    case EdgeBarTool::settings: return QStringLiteral("설정 · 모델");
    }
    return {};
}

bool isWidePopover(EdgeBarTool tool)
{
    return tool == EdgeBarTool::notes || tool == EdgeBarTool::settings;
}

} // namespace EdgeBarTools

// ---------------------------------------------------------------- start-up

BarToolsStore::BarToolsStore(QObject *parent, FirstCalendarRead firstRead, const MemoriesRead &readMemories)
    : QObject(parent)
{
    // Whatever is on the pasteboard at start is never taken.
    m_lastChangeCount = Pasteboard::general()->changeCount();
    m_folder = AppPaths::appSupportDir();
    AppPaths::ensureDir(m_folder);
    m_clipboardFile = m_folder + QStringLiteral("/clipboard.json");
    m_memoryFile = m_folder + QStringLiteral("/memories.json");
    m_memorySaver = std::make_shared<StoreSaver>(m_memoryFile, QStringLiteral("memories"));

    loadSettings();

    // The clipboard history is never kept on disk; an old file goes.
    if (QFileInfo::exists(m_clipboardFile))
        QFile::remove(m_clipboardFile);
    loadMemories(readMemories);

    // Replaces the monitor that loading the switch started: exactly one runs.
    if (m_clipboardMonitoringEnabled)
        startClipboardMonitor();

    if (firstRead == FirstCalendarRead::atConstruction)
        refreshCalendarEvents();
}

void BarToolsStore::loadSettings()
{
    if (Settings::contains(kPinnedKey))
        setBarPinned(Settings::boolean(kPinnedKey, true));

    if (Settings::contains(kToolsKey)) {
        QList<EdgeBarTool> tools;
        for (const QString &name : Settings::stringList(kToolsKey)) {
            if (auto t = enumFromRaw<EdgeBarTool>(name))
                tools.append(*t);
        }
        if (!tools.isEmpty()) {
            // Tool visibility is changed only from the settings tool: a list
            // without it would lock the user out of the rail for good.
            if (!tools.contains(EdgeBarTool::settings))
                tools.append(EdgeBarTool::settings);
            setEnabledTools(tools);
        }
    }

    const int peek = Settings::value(kPeekKey, 0).toInt();
    if (peek > 0)
        setPeekCountdownMinutes(peek);

    if (Settings::contains(kHapticKey))
        setHapticFeedbackEnabled(Settings::boolean(kHapticKey, true));

    setClipboardMonitoringEnabled(Settings::boolean(kClipboardKey, false));
}

// ---------------------------------------------------------------- settings

void BarToolsStore::setActiveTool(std::optional<EdgeBarTool> tool)
{
    if (m_activeTool == tool)
        return;
    m_activeTool = tool;
    Q_EMIT activeToolChanged();
}

void BarToolsStore::setBarPinned(bool v)
{
    Settings::setValue(kPinnedKey, v);
    if (m_barPinned == v)
        return;
    m_barPinned = v;
    Q_EMIT barPinnedChanged();
}

void BarToolsStore::setEnabledTools(const QList<EdgeBarTool> &tools)
{
    Settings::setValue(kToolsKey, toolNames(tools));
    if (m_enabledTools == tools)
        return;
    m_enabledTools = tools;
    Q_EMIT enabledToolsChanged();
}

void BarToolsStore::setPeekCountdownMinutes(int v)
{
    Settings::setValue(kPeekKey, v);
    if (m_peekCountdownMinutes == v)
        return;
    m_peekCountdownMinutes = v;
    Q_EMIT peekCountdownMinutesChanged();
}

void BarToolsStore::setHapticFeedbackEnabled(bool v)
{
    Settings::setValue(kHapticKey, v);
    if (m_hapticFeedbackEnabled == v)
        return;
    m_hapticFeedbackEnabled = v;
    Q_EMIT hapticFeedbackEnabledChanged();
}

void BarToolsStore::toggleTool(EdgeBarTool tool)
{
    // The desktop has no haptic feedback; the setting is only kept.
    if (m_activeTool == tool) {
        setActiveTool(std::nullopt);
        return;
    }
    setActiveTool(tool);
    if (tool == EdgeBarTool::calendar)
        refreshCalendarEvents();
}

void BarToolsStore::toggleToolVisibility(EdgeBarTool tool)
{
    if (tool == EdgeBarTool::settings)
        return;
    QList<EdgeBarTool> tools = m_enabledTools;
    if (tools.contains(tool))
        tools.removeAll(tool);
    else
        tools.append(tool);
    setEnabledTools(tools);
}

// ---------------------------------------------------------------- clipboard

const QStringList &BarToolsStore::ignoredPasteboardTypes()
{
    static const QStringList types = {
        QStringLiteral("org.nspasteboard.ConcealedType"),
        QStringLiteral("org.nspasteboard.TransientType"),
        QStringLiteral("org.nspasteboard.AutoGeneratedType"),
        QStringLiteral("com.agilebits.onepassword"),
        // Linux password managers mark their copies with this hint (value "secret").
        QStringLiteral("x-kde-passwordManagerHint"),
    };
    return types;
}

QString BarToolsStore::clipboardSearchKey(const QString &text)
{
    return text.normalized(QString::NormalizationForm_C).toCaseFolded();
}

void BarToolsStore::setClipboardMonitoringEnabled(bool v)
{
    Settings::setValue(kClipboardKey, v);
    if (v) {
        m_lastChangeCount = Pasteboard::general()->changeCount();
        startClipboardMonitor();
    } else {
        ++m_monitorGeneration;
        m_copiedBackText.reset();
        setClipboardItems({});
    }
    if (m_clipboardMonitoringEnabled == v)
        return;
    m_clipboardMonitoringEnabled = v;
    Q_EMIT clipboardMonitoringEnabledChanged();
}

void BarToolsStore::setClipboardItems(const QList<ClipboardItem> &items)
{
    if (m_clipboardItems == items)
        return;
    m_clipboardItems = items;
    Q_EMIT clipboardItemsChanged();
}

void BarToolsStore::startClipboardMonitor()
{
    const quint64 generation = ++m_monitorGeneration;
    scheduleClipboardPoll(generation);
}

void BarToolsStore::scheduleClipboardPoll(quint64 generation)
{
    Clock::instance()->callAfter(kClipboardPollMs, this, [this, generation] {
        if (generation != m_monitorGeneration)
            return;
        pollPasteboard();
        // The poll cannot stop the monitor, but check anyway before going on.
        if (generation == m_monitorGeneration)
            scheduleClipboardPoll(generation);
    });
}

void BarToolsStore::pollPasteboard()
{
    Pasteboard *pb = Pasteboard::general();
    const int count = pb->changeCount();
    if (count == m_lastChangeCount)
        return;
    // From here on this content is seen: whatever stops below, it is not
    // examined again.
    m_lastChangeCount = count;
    const std::optional<QString> copiedBack = std::exchange(m_copiedBackText, std::nullopt);

    const QStringList types = pb->types();
    for (const QString &ignored : ignoredPasteboardTypes()) {
        if (types.contains(ignored))
            return;
    }
    const std::optional<QString> raw = pb->string();
    // The formats and the text came in two requests: a content that changed
    // in between (a password manager's, whose formats were not the ones
    // looked at) is dropped here and read whole after its change notice.
    if (!pb->unchangedSince(count))
        return;
    if (!raw)
        return;
    const QString text = raw->trimmed();
    if (text.isEmpty() || SecurityGuard::looksLikeSecret(text))
        return;
    if (copiedBack && *copiedBack == text)
        return;
    if (!m_clipboardItems.isEmpty() && m_clipboardItems.first().text == text)
        return;

    QList<ClipboardItem> items = m_clipboardItems;
    items.removeIf([&](const ClipboardItem &i) { return !i.isFavorite && i.text == text; });
    ClipboardItem item;
    item.text = text;
    item.copiedAt = Clock::instance()->now();
    item.searchKey = clipboardSearchKey(text);
    items.prepend(item);

    if (items.size() > kClipboardMaxItems) {
        QList<ClipboardItem> kept;
        QList<ClipboardItem> favourites;
        for (const ClipboardItem &i : std::as_const(items)) {
            if (i.isFavorite)
                favourites.append(i);
            else if (kept.size() < kClipboardKeep)
                kept.append(i);
        }
        items = kept + favourites;
    }
    setClipboardItems(items);
}

void BarToolsStore::copyClipboardItem(const ClipboardItem &item)
{
    Pasteboard *pb = Pasteboard::general();
    pb->setString(item.text);
    m_lastChangeCount = pb->changeCount();
    m_copiedBackText = item.text;
}

void BarToolsStore::toggleFavoriteClipboard(const QUuid &id)
{
    QList<ClipboardItem> items = m_clipboardItems;
    for (ClipboardItem &i : items) {
        if (i.id == id) {
            i.isFavorite = !i.isFavorite;
            setClipboardItems(items);
            return;
        }
    }
}

// ---------------------------------------------------------------- tray

void BarToolsStore::addTrayFiles(const QList<QUrl> &urls)
{
    QList<TrayFileItem> tray = m_trayFiles;
    for (const QUrl &url : urls) {
        const QString path = url.isLocalFile() ? url.toLocalFile() : url.path();
        const bool known = std::any_of(tray.cbegin(), tray.cend(), [&](const TrayFileItem &i) { return i.path == path; });
        if (known)
            continue;
        const QFileInfo info(path);
        TrayFileItem item;
        item.path = path;
        // The last non-empty path component: a folder's URL may end in "/".
        item.name = url.fileName();
        if (item.name.isEmpty()) {
            const QStringList parts = url.path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
            if (!parts.isEmpty())
                item.name = parts.last();
        }
        item.sizeBytes = info.exists() ? info.size() : 0;
        item.addedAt = Clock::instance()->now();
        tray.prepend(item);
    }
    if (tray == m_trayFiles)
        return;
    m_trayFiles = tray;
    Q_EMIT trayFilesChanged();
}

void BarToolsStore::clearTray()
{
    m_trayFiles.clear();
    Q_EMIT trayFilesChanged();
}

// ---------------------------------------------------------------- memories

std::optional<QByteArray> BarToolsStore::encodeMemories(const QList<MemoryEntry> &list)
{
    return RecordJson::encodeList(list);
}

std::optional<QList<MemoryEntry>> BarToolsStore::decodeMemories(const QByteArray &bytes)
{
    return RecordJson::decodeList<MemoryEntry>(bytes);
}

void BarToolsStore::loadMemories(const MemoriesRead &readMemories)
{
    auto start = BlockedStore::atStart(readMemories ? readMemories() : RecordJson::readListFile<MemoryEntry>(m_memoryFile),
        m_memoryFile, QStringLiteral("memories"), m_memorySaver,
        { QStringLiteral("메모리 파일을"), QStringLiteral("메모리 파일을"), QStringLiteral("메모리를") });
    setMemories(start.records);
    m_memoriesSaved = m_memories;
    m_memoryBlock = std::move(start.block);
    if (!start.notice.isEmpty())
        m_loadNotice = start.notice;
}

void BarToolsStore::saveMemories(bool onlyIfReplaced)
{
    // Again only where another program took the app's file away: entries
    // that are on their way already, or none at all, need no second save.
    if (onlyIfReplaced && (m_memoryBlock || m_memories.isEmpty() || m_memories != m_memoriesSaved))
        return;
    if (m_memoryBlock) {
        m_memoryChangedWhileBlocked = true;
        return;
    }
    // Encoded and written on the writer thread from an implicitly shared
    // copy; saves that pile up coalesce into the newest list.
    const QList<MemoryEntry> list = m_memories;
    const QString file = m_memoryFile;
    const StoreSaverPtr saver = m_memorySaver;
    const qint64 seconds = qint64(std::floor(Clock::instance()->now().unixSeconds()));
    QPointer<BarToolsStore> self(this);
    FileWriter::shared().submit(file, [self, list, file, saver, seconds, onlyIfReplaced] {
        if (onlyIfReplaced && saver->holdsOwnVersion())
            return;
        // Nothing is written through a link whose target is missing: the
        // target may come back with its entries.
        const StoreSaver::Outcome out = BlockedStore::danglingLink(file)
            ? StoreSaver::Outcome{ FileErrors::kDanglingLink, 0, QString(), {} }
            : saver->save(list, seconds);
        if (QCoreApplication *app = QCoreApplication::instance()) {
            QMetaObject::invokeMethod(
                app,
                [self, list, file, out] {
                    if (!self)
                        return;
                    if (out.error == 0)
                        self->m_memoriesSaved = list;
                    else if (out.error == FileErrors::kDanglingLink || out.error == FileErrors::kKeepsChanging)
                        self->blockMemoriesAfterSave(out.error);
                    Q_EMIT self->memoriesSaveFinished(
                        file, out.error == 0, out.error, out.folderSyncError, out.keptCopy, out.room);
                },
                Qt::QueuedConnection);
        }
    });
}

void BarToolsStore::blockMemoriesAfterSave(int cause)
{
    if (m_memoryBlock)
        return;
    m_memoryBlock.emplace(m_memoryFile, QStringLiteral("memories"), m_memorySaver, cause);
    // What was forgotten since the last save stays forgotten when the
    // target comes back; the changes since are kept until then.
    QSet<QString> kept;
    for (const MemoryEntry &m : std::as_const(m_memories))
        kept.insert(BlockedStore::memoryKey(m));
    for (const MemoryEntry &m : std::as_const(m_memoriesSaved)) {
        if (!kept.contains(BlockedStore::memoryKey(m)))
            m_memoryBlock->forgetMemory(m);
    }
    m_memoryChangedWhileBlocked = true;
}

void BarToolsStore::tookMemoriesLook(const BlockedStore &looked, const BlockedStore::Look<MemoryEntry> &look)
{
    if (!m_memoryBlock)
        return;
    if (look.verdict == BlockedStore::Verdict::blocked) {
        m_memoryBlock->tookLook(looked);
        return;
    }
    if (look.verdict == BlockedStore::Verdict::read) {
        // The entries of this run stay on top.
        QList<MemoryEntry> list = m_memories;
        BlockedStore::mergeMemories(list, look.records, m_memoryBlock->deleted());
        setMemories(list);
        // The file holds its entries until the next save: what is forgotten
        // from them stays forgotten should that save fail and the store be
        // blocked again.
        m_memoriesSaved = look.records;
    }
    m_memoryBlock.reset();
    m_memoryChangedWhileBlocked = false;
    saveMemories();
}

void BarToolsStore::setMemories(const QList<MemoryEntry> &list)
{
    if (m_memories == list)
        return;
    m_memories = list;
    Q_EMIT memoriesChanged();
}

void BarToolsStore::ingestMemories(const MeetingRecord &meeting)
{
    QList<MemoryEntry> list = m_memories;
    bool added = false;
    auto add = [&](const QString &text) {
        const bool known =
            std::any_of(list.cbegin(), list.cend(), [&](const MemoryEntry &m) { return m.text == text; });
        if (known)
            return;
        MemoryEntry entry;
        entry.source = meeting.title;
        entry.text = text;
        entry.createdAt = Clock::instance()->now();
        list.prepend(entry);
        added = true;
    };
    for (const QString &d : meeting.decisions)
        add(d);
    for (const QString &a : meeting.actionItems)
        add(QStringLiteral("할 일: ") + a);
    if (!added)
        return;
    setMemories(list);
    saveMemories();
}

void BarToolsStore::forgetMemory(const QUuid &id)
{
    // In place: a long list that nothing else holds is not copied.
    if (m_memories.removeIf([&](const MemoryEntry &m) {
            if (m.id != id)
                return false;
            if (m_memoryBlock)
                m_memoryBlock->forgetMemory(m);
            return true;
        })
        > 0)
        Q_EMIT memoriesChanged();
    saveMemories();
}

// ---------------------------------------------------------------- calendar

void BarToolsStore::setUpcomingEvents(const QList<UpcomingCalendarEvent> &events)
{
    if (m_upcomingEvents == events)
        return;
    m_upcomingEvents = events;
    Q_EMIT upcomingEventsChanged();
}

void BarToolsStore::setCalendarAccessGranted(bool v)
{
    if (m_calendarAccessGranted == v)
        return;
    m_calendarAccessGranted = v;
    Q_EMIT calendarAccessGrantedChanged();
}

void BarToolsStore::refreshCalendarEvents()
{
    const Date now = Clock::instance()->now();
    const QDateTime from = now.addingSeconds(-900).toDateTime();
    const QDateTime to = now.addingSeconds(24 * 3600).toDateTime();
    // Only the newest read may land: the calendar tool can reopen before a
    // slow read returns.
    const quint64 generation = ++m_calendarGeneration;
    m_calendarReading = true;
    EventKitService::shared().fetchEvents(from, to, this, [this, generation](EventKitService::Upcoming u) {
        if (generation != m_calendarGeneration)
            return;
        m_calendarReading = false;
        setCalendarAccessGranted(u.reachable);
        setUpcomingEvents(u.reachable ? makeUpcomingEvents(u.occurrences) : QList<UpcomingCalendarEvent>{});
        Q_EMIT calendarEventsRead();
    });
}

void BarToolsStore::requestCalendarAccess()
{
    // There is nothing to ask for: the service either answers or it does not.
    refreshCalendarEvents();
}

std::optional<QUrl> BarToolsStore::extractMeetingURL(const QString &text)
{
    // Links as a reader sees them: a URL with a scheme, or a bare host name
    // with an optional path ("us02web.zoom.us/j/1"), which counts as http.
    // Only web links can be meeting links: file, ssh and other schemes are
    // skipped, as are e-mail addresses.
    static const QRegularExpression link(QStringLiteral(
        R"((?<![\w@.\-/])(?:([A-Za-z][A-Za-z0-9+.\-]*)://[^\s<>"']+)"
        R"(|(?<![\w@.\-/])(?:[A-Za-z0-9](?:[A-Za-z0-9\-]*[A-Za-z0-9])?\.)+[A-Za-z]{2,}(?::\d+)?(?:[/?#][^\s<>"']*)?(?![\w@])))"));
    static const QString trailing = QStringLiteral(".,;:!?)]}>'\"");
    auto it = link.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        QString candidate = match.captured(0);
        while (!candidate.isEmpty() && trailing.contains(candidate.back()))
            candidate.chop(1);
        const QString scheme = match.captured(1).toLower();
        if (match.capturedLength(1) == 0)
            candidate.prepend(QStringLiteral("http://"));
        else if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
            continue;
        const QUrl url(candidate, QUrl::StrictMode);
        if (!url.isValid())
            continue;
        const QString host = url.host().toLower();
        if (host.isEmpty())
            continue;
        for (const char *known : kMeetingHosts) {
            const QString h = QString::fromLatin1(known);
            if (host == h || host.endsWith(QLatin1Char('.') + h))
                return url;
        }
    }
    return std::nullopt;
}

QList<UpcomingCalendarEvent> BarToolsStore::makeUpcomingEvents(const QList<CalendarStore::Occurrence> &occurrences)
{
    QList<CalendarStore::Occurrence> sorted = occurrences;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const CalendarStore::Occurrence &a, const CalendarStore::Occurrence &b) {
                         return a.start < b.start;
                     });
    if (sorted.size() > kMaxUpcomingEvents)
        sorted.resize(kMaxUpcomingEvents);

    QList<UpcomingCalendarEvent> out;
    for (const auto &o : sorted) {
        UpcomingCalendarEvent e;
        if (o.uid.isEmpty())
            e.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        else if (o.recurring)
            // Every occurrence of a series shares the UID; the start tells them apart.
            e.id = o.uid + QLatin1Char('/') + o.start.toString(Qt::ISODate);
        else
            e.id = o.uid;
        e.title = o.summary.isEmpty() ? QStringLiteral("일정") : o.summary;
        e.startDate = Date::fromDateTime(o.start);
        e.endDate = Date::fromDateTime(o.end);
        e.location = o.location;
        const QUrl own(o.url.trimmed());
        if (!o.url.trimmed().isEmpty() && own.isValid())
            e.meetingURL = own;
        else
            e.meetingURL = extractMeetingURL(o.description + QLatin1Char(' ') + o.location);
        out.append(e);
    }
    return out;
}
