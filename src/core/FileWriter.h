#pragma once

#include <QString>

#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <thread>

// The background thread that writes the application's files (the record
// stores, downloaded models), so the main thread never waits on the disk.
// Jobs run one at a time, in the order they were given, which makes this
// thread the one writer of each file it is given.
class FileWriter {
public:
    // The process's writer.
    static FileWriter &shared();

    FileWriter() = default;
    ~FileWriter();
    FileWriter(const FileWriter &) = delete;
    FileWriter &operator=(const FileWriter &) = delete;

    // A job that rewrites a whole file, keyed by that file: it replaces a
    // job of the same key that has not started yet and takes its place, so
    // saves that pile up coalesce into the newest.
    void submit(const QString &key, std::function<void()> job);
    // A job that always runs (one step of a longer write).
    void append(std::function<void()> job);

    // Waits until every job given so far has finished. The main thread calls
    // it only where it must (the end of the process, tests).
    void flush();

private:
    struct Job {
        std::optional<QString> key;
        std::function<void()> run;
    };
    void enqueue(Job job);
    void run();

    std::mutex m_mutex;
    std::condition_variable m_idle;
    std::list<Job> m_pending;
    bool m_running = false;
    std::thread m_thread;
};
