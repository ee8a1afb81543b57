/*
 * Asks the sound server for its defaults, devices and record streams and gathers the answers into
 * plain value objects. Each take() opens its own short-lived connection and sends its queries one
 * after another through run(), which blocks while callbacks on the event thread fill the result.
 * The server query comes first, because later steps compare device names with the defaults it
 * delivers. Connection and queries share one deadline.
 */
#include "platform/audio/PulseIntrospection.h"

#include "platform/audio/PulseConnection.h"

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/operation.h>
#include <pulse/proplist.h>
#include <pulse/thread-mainloop.h>

#include <algorithm>

namespace {

// Passed to the callbacks as userdata while it lives on the stack of take(), so it must outlast
// every query that points to it. Both threads touch it only under the loop's lock.
struct Query {
    PulseConnection *conn = nullptr;
    PulseServerSnapshot *snap = nullptr;
    bool done = false;

    // The server has sent all of the answer: wake the waiting thread.
    void finish()
    {
        done = true;
        conn->signal();
    }
};

QString prop(const pa_proplist *p, const char *key)
{
    const char *v = p ? pa_proplist_gets(p, key) : nullptr;
    return v ? QString::fromUtf8(v) : QString();
}

void serverInfo(pa_context *, const pa_server_info *i, void *userdata)
{
    auto *q = static_cast<Query *>(userdata);
    // A null answer means the request failed; the query still finishes, and the names stay empty.
    if (i) {
        q->snap->defaultSourceName = QString::fromUtf8(i->default_source_name ? i->default_source_name : "");
        q->snap->defaultSinkName = QString::fromUtf8(i->default_sink_name ? i->default_sink_name : "");
    }
    q->finish();
}

void sourceInfo(pa_context *, const pa_source_info *i, int eol, void *userdata)
{
    auto *q = static_cast<Query *>(userdata);
    // The callback runs once per source, then a last time with a non-zero eol and no source; an
    // error also arrives as a non-zero eol.
    if (eol) {
        q->finish();
        return;
    }
    // Without a match the index stays -1, which the snapshot reads as having no default source.
    if (i && QString::fromUtf8(i->name) == q->snap->defaultSourceName) {
        q->snap->defaultSourceIndex = i->index;
        q->snap->defaultSourceIsMonitor = i->monitor_of_sink != PA_INVALID_INDEX;
    }
}

void sinkInfo(pa_context *, const pa_sink_info *i, int eol, void *userdata)
{
    auto *q = static_cast<Query *>(userdata);
    if (eol) {
        q->finish();
        return;
    }
    if (i && QString::fromUtf8(i->name) == q->snap->defaultSinkName && i->monitor_source_name)
        q->snap->defaultSinkMonitorName = QString::fromUtf8(i->monitor_source_name);
}

void sourceOutputInfo(pa_context *, const pa_source_output_info *i, int eol, void *userdata)
{
    auto *q = static_cast<Query *>(userdata);
    if (eol) {
        q->finish();
        return;
    }
    if (!i)
        return;
    PulseServerSnapshot::SourceOutput o;
    o.index = i->index;
    o.sourceIndex = i->source;
    bool ok = false;
    // A missing or non-numeric property fails to parse and gives -1, while "4242" gives 4242.
    const qint64 pid = prop(i->proplist, PA_PROP_APPLICATION_PROCESS_ID).toLongLong(&ok);
    o.pid = ok ? pid : -1;
    o.binary = prop(i->proplist, PA_PROP_APPLICATION_PROCESS_BINARY);
    o.applicationName = prop(i->proplist, PA_PROP_APPLICATION_NAME);
    o.corked = i->corked != 0;
    q->snap->sourceOutputs.append(o);
}

struct SinkQuery {
    PulseConnection *conn = nullptr;
    PulseSinkList *list = nullptr;
    bool done = false;

    void finish()
    {
        done = true;
        conn->signal();
    }
};

void sinkServerInfo(pa_context *, const pa_server_info *i, void *userdata)
{
    auto *q = static_cast<SinkQuery *>(userdata);
    // Without a default the name stays empty.
    if (i && i->default_sink_name)
        q->list->defaultSinkName = QString::fromUtf8(i->default_sink_name);
    q->finish();
}

void sinkListInfo(pa_context *, const pa_sink_info *i, int eol, void *userdata)
{
    auto *q = static_cast<SinkQuery *>(userdata);
    if (eol) {
        q->finish();
        return;
    }
    if (!i)
        return;
    PulseSinkList::Sink s;
    s.index = i->index;
    s.name = QString::fromUtf8(i->name ? i->name : "");
    s.description = QString::fromUtf8(i->description ? i->description : "");
    s.channels = i->channel_map.channels;
    q->list->sinks.append(s);
}

// Runs one query to its end or the deadline. A query given up is cancelled,
// so that no late answer reaches `q` once the caller has moved on.
template <typename Q, typename Start>
bool run(PulseConnection &conn, Q &q, QDeadlineTimer deadline, Start start)
{
    // The same query object serves several requests in a row; a leftover true would end the next
    // wait before its answer came.
    q.done = false;
    // Needs the lock, so the answer can't arrive before the wait begins. No operation means that
    // the request could not be sent.
    pa_operation *op = start();
    if (!op)
        return false;
    const bool ok = conn.waitUntil([&] { return q.done; }, deadline);
    if (!ok)
        pa_operation_cancel(op);
    // Gives up only this side's reference, needed after success and cancellation alike.
    pa_operation_unref(op);
    return ok;
}

} // namespace

PulseServerSnapshot PulseServerSnapshot::take()
{
    PulseServerSnapshot snap;
    // One deadline for the whole exchange.
    const QDeadlineTimer deadline(PulseConnection::kTimeoutMs);
    PulseConnection conn;
    if (!conn.connect(QStringLiteral("Talvik"), nullptr, deadline)) {
        snap.timedOut = conn.timedOut();
        return snap;
    }
    Query q{&conn, &snap, false};
    pa_context *c = conn.context();
    // Declared after the connection and therefore destroyed before it: the lock is released before
    // the connection's destructor joins the event thread.
    PulseConnection::Locker lock(conn);
    // The first failure skips the remaining queries. Fields filled until then keep their values,
    // so callers must look at connected first. If connecting took 1000 of the 3000 ms, all four
    // queries together have 2000 left.
    snap.connected = run(conn, q, deadline, [&] { return pa_context_get_server_info(c, serverInfo, &q); }) &&
                     run(conn, q, deadline, [&] { return pa_context_get_source_info_list(c, sourceInfo, &q); }) &&
                     run(conn, q, deadline, [&] { return pa_context_get_sink_info_list(c, sinkInfo, &q); }) &&
                     run(conn, q, deadline,
                         [&] { return pa_context_get_source_output_info_list(c, sourceOutputInfo, &q); });
    snap.timedOut = !snap.connected && conn.timedOut();
    return snap;
}

// With default source 2 and own pid 100, streams of pid 100 and 200 on source 2, a corked one of
// pid 300 there and one of pid 400 on source 5 leave only pid 200.
QList<PulseServerSnapshot::SourceOutput> PulseServerSnapshot::othersOnDefaultSource(qint64 ownPid) const
{
    QList<SourceOutput> out;
    // Must come before the cast below, which would turn -1 into 4294967295, a valid-looking
    // unsigned index.
    if (defaultSourceIndex < 0)
        return out;
    for (const SourceOutput &o : sourceOutputs) {
        // Streams without a process are the server's own (loopback, remap).
        if (o.sourceIndex != quint32(defaultSourceIndex) || o.corked || o.pid < 0 || o.pid == ownPid)
            continue;
        out.append(o);
    }
    return out;
}

// Sinks A, B, C with default B come back as B, A, C; if no name matches, the order is unchanged.
PulseSinkList PulseSinkList::take()
{
    PulseSinkList list;
    const QDeadlineTimer deadline(PulseConnection::kTimeoutMs);
    PulseConnection conn;
    if (!conn.connect(QStringLiteral("Talvik"), nullptr, deadline)) {
        list.timedOut = conn.timedOut();
        return list;
    }
    SinkQuery q{&conn, &list, false};
    pa_context *c = conn.context();
    {
        // Covers just the queries. After them each operation is finished or cancelled, so no
        // callback writes to the list while it is reordered.
        PulseConnection::Locker lock(conn);
        list.connected = run(conn, q, deadline, [&] { return pa_context_get_server_info(c, sinkServerInfo, &q); }) &&
                         run(conn, q, deadline, [&] { return pa_context_get_sink_info_list(c, sinkListInfo, &q); });
        list.timedOut = !list.connected && conn.timedOut();
    }
    // A list cut short is dropped, so it can't pass for the full set of outputs.
    if (!list.connected) {
        list.sinks.clear();
        return list;
    }
    // The default output leads; the others keep the server's order.
    std::stable_partition(list.sinks.begin(), list.sinks.end(),
                          [&](const Sink &s) { return s.name == list.defaultSinkName; });
    return list;
}
