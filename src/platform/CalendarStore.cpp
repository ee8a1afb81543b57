// GLib and libecal come before every Qt header: GLib uses identifiers that
// Qt's keywords would otherwise rewrite.
#include <libecal/libecal.h>
#include <libedataserver/libedataserver.h>

#include "platform/CalendarStore.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimeZone>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace {

const char *const kRegistryService = "org.gnome.evolution.dataserver.Sources5";
const char *const kCalendarService = "org.gnome.evolution.dataserver.Calendar8";

// Passing this as wait_for_connected_seconds skips the wait: local sources
// never report "connected", so any other value blocks (0 = forever).
constexpr guint32 kNoConnectWait = guint32(-1);

QString takeError(GError *&err)
{
    QString text;
    if (err) {
        text = QString::fromUtf8(err->message);
        g_clear_error(&err);
    }
    return text;
}

QString fromUtf8(const char *s)
{
    return s ? QString::fromUtf8(s) : QString();
}

// The process's local time zone as a libical zone; UTC when libical does not know it.
ICalTimezone *localZone()
{
    const QByteArray id = QTimeZone::systemTimeZoneId();
    ICalTimezone *zone = nullptr;
    if (!id.isEmpty())
        zone = i_cal_timezone_get_builtin_timezone(id.constData());
    return zone ? zone : i_cal_timezone_get_utc_timezone();
}

ICalTime *utcTime(const QDateTime &dt)
{
    return i_cal_time_new_from_timet_with_zone(time_t(dt.toSecsSinceEpoch()), 0, i_cal_timezone_get_utc_timezone());
}

QDateTime toUtc(const ICalTime *t, ICalTimezone *fallback)
{
    // Floating and all-day values carry no zone: they are local times.
    ICalTimezone *zone = i_cal_time_get_timezone(t);
    const time_t secs = i_cal_time_as_timet_with_zone(t, zone ? zone : fallback);
    return QDateTime::fromSecsSinceEpoch(qint64(secs), Qt::UTC);
}

} // namespace

struct CalendarStore::Impl {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::function<void()>> jobs;
    bool stopping = false;
    std::thread thread;
    QObject *receiver = nullptr; // lives on the main thread for the process

    // Touched on the calendar thread only.
    GMainContext *context = nullptr;
    GDBusConnection *bus = nullptr;
    ESourceRegistry *registry = nullptr;
    // One open client per source and kind, kept while the process runs. The
    // service shuts a calendar down when its last client closes and opens it
    // again for the next one; on a busy machine a client opening it in that
    // moment missed items another client had just added. Held clients keep
    // the one open calendar for every reader and writer.
    using ClientKey = std::pair<std::string, bool>; // source uid, task list
    std::map<ClientKey, ECalClient *> clients;
    // The calendar service's connection the held clients talk to.
    std::string clientsOwner;

    // False when the thread has stopped: the job is dropped.
    bool post(std::function<void()> job)
    {
        {
            std::lock_guard lock(mutex);
            if (stopping)
                return false;
            jobs.push_back(std::move(job));
        }
        cv.notify_one();
        return true;
    }

    void run()
    {
        context = g_main_context_new();
        g_main_context_push_thread_default(context);
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex);
                cv.wait(lock, [this] { return stopping || !jobs.empty(); });
                if (jobs.empty())
                    break;
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            // Signals of the registry and clients (sources switched on or off
            // elsewhere, for example) arrive on this thread's context.
            while (g_main_context_iteration(context, FALSE)) {
            }
            job();
            while (g_main_context_iteration(context, FALSE)) {
            }
        }
        forgetClients();
        if (registry)
            g_object_unref(registry);
        registry = nullptr;
        while (g_main_context_iteration(context, FALSE)) {
        }
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
        // The bus reference is kept: dropping it would let GLib hand out a new
        // shared connection that ends the process when the bus goes away.
    }

    void stop()
    {
        {
            std::lock_guard lock(mutex);
            if (stopping)
                return;
            stopping = true;
        }
        cv.notify_one();
        if (thread.joinable())
            thread.join();
    }

    // Asks the bus to start (or find) one service, with our own time-out.
    bool ping(const char *name, QString *message)
    {
        GError *err = nullptr;
        GVariant *reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "StartServiceByName",
                                                      g_variant_new("(su)", name, 0u), G_VARIANT_TYPE("(u)"),
                                                      G_DBUS_CALL_FLAGS_NONE, kPingTimeoutMs, nullptr, &err);
        if (!reply) {
            *message = takeError(err);
            return false;
        }
        g_variant_unref(reply);
        return true;
    }

    // The unique connection name that owns `name`, or empty.
    std::string nameOwner(const char *name)
    {
        GVariant *reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "GetNameOwner", g_variant_new("(s)", name),
                                                      G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, kPingTimeoutMs,
                                                      nullptr, nullptr);
        if (!reply)
            return {};
        const gchar *owner = nullptr;
        g_variant_get(reply, "(&s)", &owner);
        std::string out = owner ? owner : "";
        g_variant_unref(reply);
        return out;
    }

    // True when the service answers; sets up the bus and the registry once.
    bool ensureService(QString *message)
    {
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
            // No session bus: do not let GLib launch a private one for us.
            *message = QStringLiteral("DBUS_SESSION_BUS_ADDRESS is not set");
            return false;
        }
        if (bus && g_dbus_connection_is_closed(bus)) {
            forgetClients();
            if (registry)
                g_object_unref(registry);
            registry = nullptr;
            g_object_unref(bus);
            bus = nullptr;
        }
        if (!bus) {
            GError *err = nullptr;
            bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
            if (!bus) {
                *message = takeError(err);
                return false;
            }
            // The shared connection otherwise ends the whole process when the
            // bus goes away; keep this reference so the setting sticks.
            g_dbus_connection_set_exit_on_close(bus, FALSE);
        }
        if (!ping(kRegistryService, message) || !ping(kCalendarService, message))
            return false;
        // A service that was started anew since the clients were opened has
        // none of them: they would fail without asking it.
        const std::string owner = nameOwner(kCalendarService);
        if (owner != clientsOwner) {
            forgetClients();
            clientsOwner = owner;
        }
        if (!registry) {
            GError *err = nullptr;
            registry = e_source_registry_new_sync(nullptr, &err);
            if (!registry) {
                *message = takeError(err);
                return false;
            }
            g_signal_connect(registry, "source-removed", G_CALLBACK(&Impl::onSourceRemoved), this);
        }
        return true;
    }

    static ClientKey keyOf(ESource *source, bool tasks) { return {e_source_get_uid(source), tasks}; }

    // The held client of `source`, connected on first use; null with `err` set
    // when the service refuses it.
    ECalClient *client(ESource *source, bool tasks, GError **err)
    {
        const ClientKey key = keyOf(source, tasks);
        if (auto it = clients.find(key); it != clients.end())
            return it->second;
        EClient *opened = e_cal_client_connect_sync(
            source, tasks ? E_CAL_CLIENT_SOURCE_TYPE_TASKS : E_CAL_CLIENT_SOURCE_TYPE_EVENTS, kNoConnectWait, nullptr,
            err);
        if (!opened)
            return nullptr;
        clients.emplace(key, E_CAL_CLIENT(opened));
        return E_CAL_CLIENT(opened);
    }

    void forgetClient(const ClientKey &key)
    {
        if (auto it = clients.find(key); it != clients.end()) {
            g_object_unref(it->second);
            clients.erase(it);
        }
    }

    void forgetClients()
    {
        for (auto &[key, c] : clients)
            g_object_unref(c);
        clients.clear();
    }

    static void onSourceRemoved(ESourceRegistry *, ESource *source, gpointer data)
    {
        auto *self = static_cast<Impl *>(data);
        for (bool tasks : {false, true})
            self->forgetClient(keyOf(source, tasks));
    }

    // The enabled default source of one kind, or null.
    ESource *defaultSource(bool tasks)
    {
        // A registry without its built-in sources has no defaults (and would
        // complain when asked).
        ESource *builtin = e_source_registry_ref_source(registry, tasks ? "system-task-list" : "system-calendar");
        if (!builtin)
            return nullptr;
        g_object_unref(builtin);
        ESource *source = tasks ? e_source_registry_ref_default_task_list(registry)
                                : e_source_registry_ref_default_calendar(registry);
        if (!source)
            return nullptr;
        const char *extension = tasks ? E_SOURCE_EXTENSION_TASK_LIST : E_SOURCE_EXTENSION_CALENDAR;
        if (!e_source_has_extension(source, extension) || !e_source_registry_check_enabled(registry, source)) {
            g_object_unref(source);
            return nullptr;
        }
        return source;
    }

    Result create(bool tasks, ICalComponent *comp)
    {
        Result r;
        QString message;
        if (!ensureService(&message)) {
            g_object_unref(comp);
            return {Status::unreachable, message, {}};
        }
        ESource *source = defaultSource(tasks);
        if (!source) {
            g_object_unref(comp);
            return {Status::noDefault, {}, {}};
        }
        GError *err = nullptr;
        const ClientKey key = keyOf(source, tasks);
        ECalClient *cal = client(source, tasks, &err);
        g_object_unref(source);
        if (!cal) {
            g_object_unref(comp);
            return {Status::failed, takeError(err), {}};
        }
        gchar *uid = nullptr;
        if (e_cal_client_create_object_sync(cal, comp, E_CAL_OPERATION_FLAG_NONE, &uid, nullptr, &err)) {
            r.uid = fromUtf8(uid);
            g_free(uid);
        } else {
            r = {Status::failed, takeError(err), {}};
            // Not asked again here: the item may have landed all the same. The
            // next action opens the calendar anew.
            forgetClient(key);
        }
        g_object_unref(comp);
        return r;
    }

    static ICalComponent *newComponent(ICalComponentKind kind, const QString &title, const std::optional<QString> &notes)
    {
        ICalComponent *comp = i_cal_component_new(kind);
        gchar *uid = e_util_generate_uid();
        i_cal_component_set_uid(comp, uid);
        g_free(uid);
        ICalTime *stamp = i_cal_time_new_current_with_zone(i_cal_timezone_get_utc_timezone());
        i_cal_component_set_dtstamp(comp, stamp);
        g_object_unref(stamp);
        // Property setters escape and fold the texts; never build the text by hand.
        i_cal_component_set_summary(comp, title.toUtf8().constData());
        if (notes)
            i_cal_component_set_description(comp, notes->toUtf8().constData());
        return comp;
    }

    Result addTask(const NewTask &task)
    {
        ICalComponent *comp = newComponent(I_CAL_VTODO_COMPONENT, task.title, task.notes);
        i_cal_component_set_status(comp, I_CAL_STATUS_NEEDSACTION);
        if (task.dueDate) {
            ICalTime *due = i_cal_time_new_null_time();
            i_cal_time_set_date(due, task.dueDate->year(), task.dueDate->month(), task.dueDate->day());
            i_cal_time_set_time(due, task.dueTime.hour(), task.dueTime.minute(), 0);
            i_cal_time_set_is_date(due, FALSE);
            i_cal_component_set_due(comp, due);
            g_object_unref(due);
        }
        return create(true, comp);
    }

    Result addEvent(const NewEvent &event)
    {
        ICalComponent *comp = newComponent(I_CAL_VEVENT_COMPONENT, event.title, event.notes);
        ICalTime *start = utcTime(event.start);
        ICalTime *end = utcTime(event.end);
        i_cal_component_set_dtstart(comp, start);
        i_cal_component_set_dtend(comp, end);
        g_object_unref(start);
        g_object_unref(end);
        return create(false, comp);
    }

    struct Collect {
        QList<Occurrence> *items;
        ICalTimezone *zone;
    };

    static gboolean onInstance(ICalComponent *icomp, ICalTime *start, ICalTime *end, gpointer data, GCancellable *,
                               GError **)
    {
        auto *c = static_cast<Collect *>(data);
        Occurrence o;
        o.uid = fromUtf8(i_cal_component_get_uid(icomp));
        o.recurring = e_cal_util_component_has_recurrences(icomp) || e_cal_util_component_is_instance(icomp);
        o.summary = fromUtf8(i_cal_component_get_summary(icomp));
        o.location = fromUtf8(i_cal_component_get_location(icomp));
        o.description = fromUtf8(i_cal_component_get_description(icomp));
        if (ICalProperty *url = i_cal_component_get_first_property(icomp, I_CAL_URL_PROPERTY)) {
            o.url = fromUtf8(i_cal_property_get_url(url));
            g_object_unref(url);
        }
        // The component is the series; the occurrence's times are the arguments.
        o.start = toUtc(start, c->zone);
        o.end = toUtc(end, c->zone);
        c->items->append(o);
        return TRUE;
    }

    Occurrences occurrences(const QDateTime &from, const QDateTime &to)
    {
        Occurrences out;
        QString message;
        if (!ensureService(&message))
            return {Status::unreachable, message, {}};
        ICalTimezone *zone = localZone();
        GList *sources = e_source_registry_list_enabled(registry, E_SOURCE_EXTENSION_CALENDAR);
        for (GList *l = sources; l; l = l->next) {
            GError *err = nullptr;
            ECalClient *cal = client(E_SOURCE(l->data), false, &err);
            if (!cal) {
                // One calendar that cannot be opened does not hide the others.
                g_clear_error(&err);
                continue;
            }
            e_cal_client_set_default_timezone(cal, zone);
            Collect collect{&out.items, zone};
            e_cal_client_generate_instances_sync(cal, time_t(from.toSecsSinceEpoch()), time_t(to.toSecsSinceEpoch()),
                                                 nullptr, &Impl::onInstance, &collect);
        }
        g_list_free_full(sources, g_object_unref);
        return out;
    }

    template <typename R>
    void submit(QObject *ctx, std::function<R()> work, std::function<void(R)> done)
    {
        QPointer<QObject> guard(ctx);
        QObject *target = receiver;
        post([work = std::move(work), done = std::move(done), guard, target] {
            R result = work();
            QMetaObject::invokeMethod(
                target,
                [guard, done, result] {
                    if (guard)
                        done(result);
                },
                Qt::QueuedConnection);
        });
    }
};

CalendarStore::CalendarStore() : d(std::make_unique<Impl>())
{
    d->receiver = new QObject;
    if (QCoreApplication *app = QCoreApplication::instance())
        d->receiver->moveToThread(app->thread());
    // GLib deadlocks when two threads set up the same D-Bus types for the
    // first time at once: one waits in a type's one-time registration, the
    // other in a class set-up that needs that type. The keyring code sets
    // them up on the main thread, so the types this thread uses are
    // registered before it starts.
    for (GType type : {G_TYPE_DBUS_CONNECTION, G_TYPE_DBUS_PROXY, G_TYPE_DBUS_OBJECT_MANAGER_CLIENT,
                       G_TYPE_DBUS_OBJECT_PROXY, G_TYPE_SOCKET, G_TYPE_SOCKET_ADDRESS, G_TYPE_UNIX_SOCKET_ADDRESS,
                       G_TYPE_TASK, E_TYPE_SOURCE, E_TYPE_SOURCE_REGISTRY, E_TYPE_CAL_CLIENT})
        g_type_ensure(type);
    d->thread = std::thread([impl = d.get()] { impl->run(); });
    // Finish the calendar thread while the application still exists, so no
    // late result races the application's end.
    qAddPostRoutine([] { CalendarStore::instance().d->stop(); });
}

CalendarStore &CalendarStore::instance()
{
    // Made once and kept for the process: its thread owns the registry.
    static CalendarStore *store = new CalendarStore;
    return *store;
}

void CalendarStore::addTask(const NewTask &task, QObject *context, std::function<void(Result)> done)
{
    Impl *impl = d.get();
    d->submit<Result>(context, [impl, task] { return impl->addTask(task); }, std::move(done));
}

void CalendarStore::addEvent(const NewEvent &event, QObject *context, std::function<void(Result)> done)
{
    Impl *impl = d.get();
    d->submit<Result>(context, [impl, event] { return impl->addEvent(event); }, std::move(done));
}

void CalendarStore::occurrences(const QDateTime &from, const QDateTime &to, QObject *context,
                                std::function<void(Occurrences)> done)
{
    Impl *impl = d.get();
    d->submit<Occurrences>(context, [impl, from, to] { return impl->occurrences(from, to); }, std::move(done));
}

void CalendarStore::runBlocking(const std::function<void(void *registry)> &job)
{
    std::mutex m;
    std::condition_variable cv;
    bool finished = false;
    Impl *impl = d.get();
    const bool posted = d->post([&, impl] {
        QString message;
        job(impl->ensureService(&message) ? impl->registry : nullptr);
        std::lock_guard lock(m);
        finished = true;
        cv.notify_one();
    });
    if (!posted) {
        job(nullptr);
        return;
    }
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return finished; });
}
