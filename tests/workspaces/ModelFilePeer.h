/*
 * Each GET is counted and checked against the missing names under the mutex, then answered by a
 * content provider that httplib calls repeatedly with a growing offset until the fixed size is
 * sent. The test thread steers replies through the hold position, which the provider rereads on
 * every call. A held reply sleeps on the condition variable, so both releasing and stopping must
 * change the state first and then notify.
 */
#pragma once

// A loopback HTTP peer serving whisper model files made on the fly: the model
// magic first, then a byte pattern, as many bytes as asked. A reply can be
// held part way until the test lets it go, and chosen names answer 404.

#include "support/TestSupport.h"

#include <httplib.h>

#include <QByteArray>
#include <QSet>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <mutex>

class ModelFilePeer {
public:
    explicit ModelFilePeer(qint64 size) : m_size(size)
    {
        m_loopback.server().Get(R"(/models/([^/]+))", [this](const httplib::Request &req, httplib::Response &res) {
            const QString name = QString::fromStdString(req.matches[1].str());
            {
                // Counting comes before the missing check, so requests answered with 404 count
                // too.
                std::lock_guard lock(m_mutex);
                ++m_requests;
                if (m_missing.contains(name)) {
                    res.status = 404;
                    res.set_content("not found", "text/plain");
                    return;
                }
            }
            const qint64 size = m_size;
            res.set_content_provider(size_t(size), "application/octet-stream",
                                     [this, size](size_t offset, size_t, httplib::DataSink &sink) {
                                         return provide(qint64(offset), size, sink);
                                     });
        });
    }
    // Stopping here matters because m_loopback is declared first and destroyed last: its handlers
    // use the mutex and condition variable, which would be gone by then.
    ~ModelFilePeer() { stop(); }

    bool start() { return m_loopback.start(); }
    void stop()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
            m_holdAt = -1;
        }
        // Wake held replies before stopping the server, since a provider still waiting would keep
        // its server thread blocked.
        m_cv.notify_all();
        m_loopback.stop();
    }
    // "http://127.0.0.1:<port>/models/"
    QString base() const { return m_loopback.baseUrl() + QStringLiteral("/models/"); }

    // The next replies stop after `bytes` until release().
    void holdAt(qint64 bytes)
    {
        std::lock_guard lock(m_mutex);
        m_holdAt = bytes;
    }
    void release()
    {
        {
            std::lock_guard lock(m_mutex);
            m_holdAt = -1;
        }
        m_cv.notify_all();
    }
    bool holding() const { return m_holding.load(); }
    void setMissing(const QString &fileName)
    {
        std::lock_guard lock(m_mutex);
        m_missing.insert(fileName);
    }
    int requests() const
    {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }

    // The bytes of a served file at `offset`.
    static void fill(char *out, qint64 offset, qint64 n)
    {
        static const char magic[4] = {'l', 'm', 'g', 'g'};
        for (qint64 i = 0; i < n; ++i) {
            const qint64 at = offset + i;
            out[i] = at < 4 ? magic[at] : char((at * 31) & 0xff);
        }
    }

private:
    bool provide(qint64 offset, qint64 size, httplib::DataSink &sink)
    {
        {
            std::unique_lock lock(m_mutex);
            // Chunks are clipped to end at the hold position, so the wait begins with exactly that
            // many bytes written. With a hold at 100000, chunks of 65536 and 34464 go out and the
            // third call waits here.
            if (m_holdAt >= 0 && offset >= m_holdAt) {
                m_holding = true;
                m_cv.wait(lock, [this] { return m_holdAt < 0 || m_stopping; });
                m_holding = false;
                if (m_stopping)
                    return false;
            }
        }
        if (!sink.is_writable())
            return false;
        qint64 n = std::min<qint64>(size - offset, 1 << 16);
        {
            std::lock_guard lock(m_mutex);
            if (m_holdAt >= 0 && offset < m_holdAt)
                n = std::min(n, m_holdAt - offset);
        }
        // The pattern repeats every 256 bytes: send from a prepared buffer.
        static const QByteArray pattern = [] {
            // The extra 256 bytes leave room for a full 65536-byte chunk from any starting phase:
            // offset 1000 starts at index 232.
            QByteArray p((1 << 16) + 256, Qt::Uninitialized);
            for (qint64 i = 0; i < p.size(); ++i)
                p[i] = char((i * 31) & 0xff);
            return p;
        }();
        // The pattern buffer lacks the magic, so a chunk touching the first four bytes is built by
        // fill().
        if (offset < 4) {
            QByteArray head(n, Qt::Uninitialized);
            fill(head.data(), offset, n);
            return sink.write(head.constData(), size_t(n));
        }
        return sink.write(pattern.constData() + offset % 256, size_t(n));
    }

    LoopbackServer m_loopback;
    const qint64 m_size;
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    QSet<QString> m_missing;
    qint64 m_holdAt = -1;
    std::atomic<bool> m_holding{false};
    bool m_stopping = false;
    int m_requests = 0;
};
