// CallsOnAThread: runs some calls on a thread of their own, as the game's
// thread would make them, while the test holds an engine thread parked; the
// test asks whether they returned in time, lets the parked thread go, and
// the calls' thread is joined at the end of the scope.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class CallsOnAThread {
public:
    explicit CallsOnAThread(std::function<void()> calls)
        : m_thread([this, calls] {
              calls();
              std::lock_guard<std::mutex> lock(m_mutex);
              m_done = true;
              m_changed.notify_all();
          }) {}
    ~CallsOnAThread() { m_thread.join(); }
    CallsOnAThread(const CallsOnAThread&) = delete;
    CallsOnAThread& operator=(const CallsOnAThread&) = delete;

    /// True when every call returned within `ms` milliseconds. A call that
    /// waits for the parked thread never returns before it is let go.
    bool returnedWithin(int ms) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_done; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_done = false;
    std::thread m_thread;  // last: started once the rest is made
};
