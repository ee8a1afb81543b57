/*
 * Reads, adds and removes items in the desktop's calendar service so that tests can check what
 * really reached it. Calls go down through withClient, which opens a fresh client, and withSource,
 * which looks up the built-in source on the calendar thread. Results come back through locals
 * captured by reference. The steps on the way down leave their failure text in g_lastMiss, which
 * missReport joins with a survey of the sources, so it tells most when called right after an empty
 * find.
 */
#include <libecal/libecal.h>
#include <libedataserver/libedataserver.h>

#include "CalendarFixture.h"

#include "platform/CalendarStore.h"

#include <QDeadlineTimer>
#include <QTest>

namespace CalendarFixture {

namespace {

// Set by failed lookups of the service, source or client from any of the helpers, but cleared only
// by find. It is written inside runBlocking while the caller waits, so it has no lock.
QString g_lastMiss;

// Frees the error and resets the caller's pointer to null, so the same variable can be passed to
// another call. Gives "?" when the call failed without setting an error.
QString takeMessage(GError *&err)
{
    const QString text = err ? QString::fromUtf8(err->message) : QStringLiteral("?");
    g_clear_error(&err);
    return text;
}

// Goes by fixed UID, not by whichever source the registry currently names as the default.
const char *builtinUid(bool tasks)
{
    return tasks ? "system-task-list" : "system-calendar";
}

// Runs `fn` on the calendar service's thread with the source of the built-in
// task list or calendar; not at all when the service or the source is missing.
void withSource(bool tasks, const std::function<void(ESource *)> &fn)
{
    // The lambda uses the caller's locals by reference, so this relies on runBlocking returning
    // only after the lambda has finished.
    CalendarStore::instance().runBlocking([&](void *reg) {
        if (!reg) {
            g_lastMiss = QStringLiteral("the calendar service did not answer");
            return;
        }
        // Returns a new reference, dropped after `fn`; a callback that wants to keep the source
        // must take its own.
        ESource *source = e_source_registry_ref_source(static_cast<ESourceRegistry *>(reg), builtinUid(tasks));
        if (!source) {
            g_lastMiss = QStringLiteral("no source %1").arg(QLatin1String(builtinUid(tasks)));
            return;
        }
        fn(source);
        g_object_unref(source);
    });
}

// A new client of `source`; null with `why` set when it cannot connect.
ECalClient *connect(ESource *source, bool tasks, QString *why)
{
    GError *err = nullptr;
    // The value -1 for the wait means not waiting for the backend to reach its data store.
    EClient *client = e_cal_client_connect_sync(
        source, tasks ? E_CAL_CLIENT_SOURCE_TYPE_TASKS : E_CAL_CLIENT_SOURCE_TYPE_EVENTS, guint32(-1), nullptr, &err);
    if (!client)
        *why = QStringLiteral("connect failed: ") + takeMessage(err);
    return client ? E_CAL_CLIENT(client) : nullptr;
}

// Every item of `client` (free with e_client_util_free_object_slist); false
// with `why` set when the list fails.
bool listAll(ECalClient *client, GSList **comps, QString *why)
{
    GError *err = nullptr;
    // "#t" is the query expression that is true for every item.
    if (e_cal_client_get_object_list_as_comps_sync(client, "#t", comps, nullptr, &err))
        return true;
    *why = QStringLiteral("listing failed: ") + takeMessage(err);
    return false;
}

// Runs `fn` with a client of the built-in task list or calendar.
void withClient(bool tasks, const std::function<void(ECalClient *)> &fn)
{
    withSource(tasks, [&](ESource *source) {
        if (ECalClient *client = connect(source, tasks, &g_lastMiss)) {
            fn(client);
            g_object_unref(client);
        }
    });
}

// Reads the clock fields in the zone that the time itself carries and gives the instant in UTC.
QDateTime toUtc(ICalTime *t)
{
    ICalTimezone *zone = i_cal_time_get_timezone(t);
    return QDateTime::fromSecsSinceEpoch(qint64(i_cal_time_as_timet_with_zone(t, zone)), Qt::UTC);
}

} // namespace

std::optional<Item> find(bool tasks, const QString &summary)
{
    std::optional<Item> out;
    g_lastMiss.clear();
    withClient(tasks, [&](ECalClient *client) {
        GSList *comps = nullptr;
        if (!listAll(client, &comps, &g_lastMiss))
            return;
        // Set before the scan, so this text stays behind even when the item is then found; only an
        // empty result gives it meaning.
        g_lastMiss = QStringLiteral("%1 items, none titled \"%2\"").arg(g_slist_length(comps)).arg(summary);
        for (GSList *l = comps; l; l = l->next) {
            ICalComponent *c = e_cal_component_get_icalcomponent(E_CAL_COMPONENT(l->data));
            const char *s = i_cal_component_get_summary(c);
            // The match is exact and case-sensitive; items without a summary are skipped.
            if (!s || QString::fromUtf8(s) != summary)
                continue;
            Item item;
            item.uid = QString::fromUtf8(i_cal_component_get_uid(c));
            item.summary = summary;
            item.description = QString::fromUtf8(i_cal_component_get_description(c));
            if (tasks) {
                ICalTime *due = i_cal_component_get_due(c);
                if (due) {
                    // UTC counts as a zone here, so only a floating time leaves this false.
                    item.dueHasZone = i_cal_time_get_timezone(due) != nullptr || i_cal_time_is_utc(due);
                    // The clock fields are copied without conversion, so a floating 14:37 stays
                    // 14:37 whatever the machine's zone.
                    item.due = QDateTime(QDate(i_cal_time_get_year(due), i_cal_time_get_month(due),
                                               i_cal_time_get_day(due)),
                                         QTime(i_cal_time_get_hour(due), i_cal_time_get_minute(due),
                                               i_cal_time_get_second(due)));
                    g_object_unref(due);
                }
            } else {
                ICalTime *start = i_cal_component_get_dtstart(c);
                ICalTime *end = i_cal_component_get_dtend(c);
                item.start = toUtc(start);
                item.end = toUtc(end);
                g_object_unref(start);
                g_object_unref(end);
            }
            // The scan goes on after a match: of several items with the same summary, the last one
            // listed is returned.
            out = item;
        }
        e_client_util_free_object_slist(comps);
    });
    return out;
}

// Looks before it checks the deadline, so even a zero timeout gets one try. With 500 ms and quick
// lookups it looks at about 0, 200, 400 and 600 ms, then gives up.
std::optional<Item> waitFor(bool tasks, const QString &summary, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        if (auto item = find(tasks, summary))
            return item;
        if (deadline.hasExpired())
            return std::nullopt;
        // Keeps the event loop running between tries, so work the app has queued on this thread
        // can go on.
        QTest::qWait(200);
    }
}

// What this process's view of the calendar service holds: each calendar or
// task list, enabled or not, and how many items it lists.
static QString describe()
{
    QStringList out;
    CalendarStore::instance().runBlocking([&](void *reg) {
        if (!reg) {
            out << QStringLiteral("no service");
            return;
        }
        auto *registry = static_cast<ESourceRegistry *>(reg);
        for (const char *ext : {E_SOURCE_EXTENSION_CALENDAR, E_SOURCE_EXTENSION_TASK_LIST}) {
            GList *sources = e_source_registry_list_sources(registry, ext);
            for (GList *l = sources; l; l = l->next) {
                ESource *source = E_SOURCE(l->data);
                // "enabled" is the source's own flag, while "checked" also takes its parent
                // sources into account.
                QString line = QStringLiteral("%1 %2 enabled=%3 checked=%4")
                                   .arg(QLatin1String(ext), QString::fromUtf8(e_source_get_uid(source)))
                                   .arg(e_source_get_enabled(source))
                                   .arg(e_source_registry_check_enabled(registry, source));
                // Ends up as either the failure text or the item count, so one unreachable source
                // does not stop the survey of the others.
                QString why;
                if (ECalClient *client = connect(source, qstrcmp(ext, E_SOURCE_EXTENSION_TASK_LIST) == 0, &why)) {
                    GSList *comps = nullptr;
                    if (listAll(client, &comps, &why))
                        why = QStringLiteral("items=%1").arg(g_slist_length(comps));
                    e_client_util_free_object_slist(comps);
                    g_object_unref(client);
                }
                out << line + QLatin1Char(' ') + why;
            }
            // The list owns a reference to each source, so both the list and its elements are
            // released.
            g_list_free_full(sources, g_object_unref);
        }
    });
    return out.join(QStringLiteral("; "));
}

QString missReport()
{
    return g_lastMiss.isEmpty() ? describe() : g_lastMiss + QStringLiteral(" / ") + describe();
}

bool addEvents(const QStringList &vevents)
{
    bool ok = false;
    withClient(false, [&](ECalClient *client) {
        // Becomes true only once a client is open, so an unreachable service gives false even for
        // an empty list.
        ok = true;
        for (const QString &text : vevents) {
            ICalComponent *comp = i_cal_component_new_from_string(text.toUtf8().constData());
            GError *err = nullptr;
            // A text that does not parse never reaches the service and leaves `err` null, which is
            // reported as "bad component". The remaining texts are still added after a failure.
            if (!comp || !e_cal_client_create_object_sync(client, comp, E_CAL_OPERATION_FLAG_NONE, nullptr, nullptr,
                                                          &err)) {
                qWarning("create failed: %s", err ? err->message : "bad component");
                g_clear_error(&err);
                ok = false;
            }
            if (comp)
                g_object_unref(comp);
        }
    });
    return ok;
}

void remove(bool tasks, const QStringList &uids)
{
    withClient(tasks, [&](ECalClient *client) {
        for (const QString &uid : uids) {
            GError *err = nullptr;
            // With no recurrence id and the "all" mode, a repeating event goes as a whole series.
            // Errors are dropped, so a UID that is already gone does not matter.
            e_cal_client_remove_object_sync(client, uid.toUtf8().constData(), nullptr, E_CAL_OBJ_MOD_ALL,
                                            E_CAL_OPERATION_FLAG_NONE, nullptr, &err);
            g_clear_error(&err);
        }
    });
}

// The change is written to the service and outlives the call, so a test that switches a source off
// has to switch it on again.
bool setDefaultEnabled(bool tasks, bool enabled)
{
    bool ok = false;
    withSource(tasks, [&](ESource *source) {
        e_source_set_enabled(source, enabled);
        GError *err = nullptr;
        // Setting the flag alone changes only this process's object; the write hands it to the
        // service, where other clients see it.
        ok = e_source_write_sync(source, nullptr, &err);
        if (!ok) {
            qWarning("source write failed: %s", err ? err->message : "?");
            g_clear_error(&err);
        }
    });
    return ok;
}

} // namespace CalendarFixture
