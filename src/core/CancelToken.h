#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// A cancellation flag shared between the one who starts work and the work
// itself, safe across threads. Work checks isCancelled() at each block;
// asynchronous work registers onCancel() to abort what it waits for.
class CancelToken {
public:
    CancelToken() : m_state(std::make_shared<State>()) {}

    void cancel() const
    {
        std::vector<std::function<void()>> handlers;
        {
            std::lock_guard lock(m_state->mutex);
            if (m_state->cancelled)
                return;
            m_state->cancelled = true;
            handlers.swap(m_state->handlers);
        }
        for (auto &h : handlers)
            h();
    }

    bool isCancelled() const
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->cancelled;
    }

    // Runs `fn` when cancelled (at once when already cancelled), on the
    // thread that cancels. Use a queued call inside `fn` to reach QObjects.
    void onCancel(std::function<void()> fn) const
    {
        {
            std::lock_guard lock(m_state->mutex);
            if (!m_state->cancelled) {
                m_state->handlers.push_back(std::move(fn));
                return;
            }
        }
        fn();
    }

    bool operator==(const CancelToken &o) const { return m_state == o.m_state; }

private:
    struct State {
        std::mutex mutex;
        bool cancelled = false;
        std::vector<std::function<void()>> handlers;
    };
    std::shared_ptr<State> m_state;
};
