/*
 * Routes are registered before the start, while replies can be set or replaced even as requests
 * arrive. Each request on a registered route goes through handle(), which logs it, picks the reply
 * by path and, for a held one, waits until release() or stop(). The test and the handlers share
 * the log, the script and the counters under one mutex.
 */
#pragma once

// A loopback HTTP(S) peer that answers each route from a script and records
// every request it receives. A scripted reply can be held back until the test
// releases it, so a slow server costs no real time.

#include "TestSupport.h"

#include <httplib.h>

#include <QByteArray>
#include <QList>
#include <QString>

#include <condition_variable>
#include <map>
#include <mutex>

class ScriptedPeer {
public:
    struct Reply {
        // The implicit conversion lets a test pass a bare status: setReply(path, 503) scripts a
        // 503 with an empty body.
        Reply(int status = 200, QByteArray body = {}) : status(status), body(std::move(body)) {}
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/json";
        QByteArray location; // sent as "Location" when set
        bool hold = false;   // wait for release() before answering
    };
    struct Hit {
        QByteArray method;
        QByteArray path;
        QByteArray body;
        QByteArray authorization;
        QByteArray contentType;
        QByteArray target; // path with the query, as sent
    };

    ScriptedPeer() : m_loopback(std::make_unique<LoopbackServer>()) {}
    ScriptedPeer(const QString &certFile, const QString &keyFile)
        : m_loopback(std::make_unique<LoopbackServer>(certFile, keyFile))
    {
    }
    ~ScriptedPeer() { stop(); }

    // Every route must be added before start().
    void route(const char *method, const QByteArray &path)
    {
        auto handler = [this](const httplib::Request &req, httplib::Response &res) { handle(req, res); };
        const std::string p = path.toStdString();
        if (qstrcmp(method, "GET") == 0)
            m_loopback->server().Get(p, handler);
        else
            m_loopback->server().Post(p, handler);
    }
    bool start() { return m_loopback->start(); }
    void stop()
    {
        {
            // The flag changes under the mutex so that a handler between testing its condition and
            // falling asleep cannot miss the wake-up. A held handler then sends its scripted reply
            // instead of waiting on during the shutdown.
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_cv.notify_all();
        m_loopback->stop();
    }
    QString baseUrl() const { return m_loopback->baseUrl(); }
    int port() const { return m_loopback->port(); }

    // Covers GET and POST of the path alike; the path is given without a query, as req.path has
    // none.
    void setReply(const QByteArray &path, const Reply &reply)
    {
        std::lock_guard lock(m_mutex);
        m_replies[path.toStdString()] = reply;
    }
    QList<Hit> hits() const
    {
        std::lock_guard lock(m_mutex);
        return m_hits;
    }
    int hitCount() const
    {
        std::lock_guard lock(m_mutex);
        return int(m_hits.size());
    }
    void clearHits()
    {
        std::lock_guard lock(m_mutex);
        m_hits.clear();
    }
    // A hit is logged before its hold, so hitCount() already includes the requests counted here.
    int waiting() const
    {
        std::lock_guard lock(m_mutex);
        return m_waiting;
    }
    // Lets `n` held replies go.
    void release(int n = 1)
    {
        {
            // Releases add up: release(2) with one request held lets it go and leaves one, so the
            // next held reply passes without waiting.
            std::lock_guard lock(m_mutex);
            m_releases += n;
        }
        m_cv.notify_all();
    }

private:
    void handle(const httplib::Request &req, httplib::Response &res)
    {
        Reply reply;
        {
            std::unique_lock lock(m_mutex);
            m_hits.append(Hit{QByteArray::fromStdString(req.method), QByteArray::fromStdString(req.path),
                              QByteArray::fromStdString(req.body),
                              QByteArray::fromStdString(req.get_header_value("Authorization")),
                              QByteArray::fromStdString(req.get_header_value("Content-Type")),
                              QByteArray::fromStdString(req.target)});
            // The reply is copied, so a later setReply() does not alter one already held. A path
            // with no script gets an empty 404 but is still logged.
            auto it = m_replies.find(req.path);
            if (it != m_replies.end())
                reply = it->second;
            else
                reply.status = 404;
            if (reply.hold) {
                ++m_waiting;
                // Waiting gives up the mutex, so the test can still read the hits and call
                // release() meanwhile.
                m_cv.wait(lock, [this] { return m_releases > 0 || m_stopping; });
                --m_waiting;
                if (m_releases > 0)
                    --m_releases;
            }
        }
        res.status = reply.status;
        if (!reply.location.isEmpty())
            res.set_header("Location", reply.location.toStdString());
        res.set_content(reply.body.toStdString(), reply.contentType.toStdString());
    }

    std::unique_ptr<LoopbackServer> m_loopback;
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::map<std::string, Reply> m_replies;
    QList<Hit> m_hits;
    int m_waiting = 0;
    int m_releases = 0;
    bool m_stopping = false;
};
