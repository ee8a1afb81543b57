/*
 * Runs queued jobs on a thread that lives only while there is work. enqueue() starts run() when
 * m_running is false, and run() clears that flag under the same lock under which it finds the
 * queue empty, so no job is left behind between the two.
 */
#include "core/FileWriter.h"

FileWriter &FileWriter::shared()
{
    static FileWriter writer;
    return writer;
}

FileWriter::~FileWriter()
{
    flush();
    if (m_thread.joinable())
        m_thread.join();
}

void FileWriter::submit(const QString &key, std::function<void()> job)
{
    enqueue(Job{key, std::move(job)});
}

void FileWriter::append(std::function<void()> job)
{
    enqueue(Job{std::nullopt, std::move(job)});
}

void FileWriter::enqueue(Job job)
{
    std::function<void()> replaced; // destroyed after the lock is released
    std::unique_lock lock(m_mutex);
    bool placed = false;
    if (job.key) {
        for (Job &waiting : m_pending) {
            if (waiting.key == job.key) {
                replaced = std::move(waiting.run);
                waiting.run = std::move(job.run);
                placed = true;
                break;
            }
        }
    }
    if (!placed)
        m_pending.push_back(std::move(job));
    if (m_running)
        return;
    m_running = true;
    // The thread of an earlier burst has left its loop; it only has to end.
    if (m_thread.joinable())
        m_thread.join();
    m_thread = std::thread([this] { run(); });
}

void FileWriter::flush()
{
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [this] { return !m_running; });
}

void FileWriter::run()
{
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(m_mutex);
            if (m_pending.empty()) {
                m_running = false;
                m_idle.notify_all();
                return;
            }
            // Once taken off the list a job can no longer be replaced: a submit() of its key from
            // here on queues a second one.
            job = std::move(m_pending.front().run);
            m_pending.pop_front();
        }
        // Runs without the lock, so others can queue jobs meanwhile. A job must not call flush(),
        // which would wait for itself.
        job();
    }
}
