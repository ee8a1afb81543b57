#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// Runs write jobs on one background thread, in order. A job submitted while
// another still waits replaces the waiting one, so saves that pile up
// coalesce into the newest.
class CoalescingWriter {
public:
    CoalescingWriter() = default;
    ~CoalescingWriter()
    {
        flush();
        if (m_thread.joinable())
            m_thread.join();
    }
    CoalescingWriter(const CoalescingWriter &) = delete;
    CoalescingWriter &operator=(const CoalescingWriter &) = delete;

    void submit(std::function<void()> job)
    {
        std::unique_lock lock(m_mutex);
        m_pending = std::move(job);
        if (m_running)
            return;
        m_running = true;
        if (m_thread.joinable())
            m_thread.join();
        m_thread = std::thread([this] { run(); });
    }

    // Waits until every job submitted so far has finished.
    void flush()
    {
        std::unique_lock lock(m_mutex);
        m_idle.wait(lock, [this] { return !m_running; });
    }

private:
    void run()
    {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(m_mutex);
                if (!m_pending) {
                    m_running = false;
                    m_idle.notify_all();
                    return;
                }
                job = std::move(m_pending);
                m_pending = nullptr;
            }
            job();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_idle;
    std::function<void()> m_pending;
    bool m_running = false;
    std::thread m_thread;
};
