#pragma once

#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace corvellane::test {

// Holds the commits made on one thread (a background writer of the store) at
// the point where they hold the store's write lock, as a sync's merge does
// while it commits a batch, until released. Every connection opened while the
// object lives can be held; one object at a time.
class CommitHold
{
public:
    CommitHold()
    {
        {
            std::lock_guard lock(state().mutex);
            state().thread = {};
            state().held = false;
            state().released = false;
            state().ended = false;
        }
        sqlite3_auto_extension(reinterpret_cast<void (*)()>(&CommitHold::install));
    }
    ~CommitHold()
    {
        release();
        sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&CommitHold::install));
    }
    CommitHold(const CommitHold&) = delete;
    CommitHold& operator=(const CommitHold&) = delete;

    // From the writer's thread: its next commit waits for `release`.
    void holdThisThread()
    {
        std::lock_guard lock(state().mutex);
        if (state().ended)
            return;
        state().thread = std::this_thread::get_id();
        state().released = false;
    }
    // True once the writer's commit waits; false after `timeoutMs` without it.
    bool waitUntilHeld(int timeoutMs = 20000)
    {
        std::unique_lock lock(state().mutex);
        return state().changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [] { return state().held; });
    }
    void release() { release(false); }
    // Released, and no commit is held from now on: a writer that has not
    // reached its commit yet must not wait at it for a release to come.
    void end() { release(true); }

private:
    void release(bool forGood)
    {
        {
            std::lock_guard lock(state().mutex);
            state().ended = state().ended || forGood;
            state().released = true;
            state().held = false;
            state().thread = {};
        }
        state().changed.notify_all();
    }

    struct State
    {
        std::mutex mutex;
        std::condition_variable changed;
        std::thread::id thread;
        bool held = false;
        bool released = false;
        bool ended = false;
    };
    static State& state()
    {
        static State shared;
        return shared;
    }
    static int install(sqlite3* db, char**, const void*)
    {
        sqlite3_commit_hook(db, &CommitHold::committing, nullptr);
        return SQLITE_OK;
    }
    static int committing(void*)
    {
        std::unique_lock lock(state().mutex);
        if (state().thread != std::this_thread::get_id())
            return 0;
        state().held = true;
        state().changed.notify_all();
        state().changed.wait(lock, [] { return state().released; });
        return 0;
    }
};

// A writer thread whose commit a CommitHold holds. Its end (also a test's
// early return on a failed ASSERT) ends the hold and joins the thread: a
// thread left joinable would abort the whole test program, and one left
// waiting at its commit would hang it.
class HeldWriter
{
public:
    HeldWriter(CommitHold& hold, std::function<void()> work)
        : m_hold(hold)
        , m_thread(std::move(work))
    {
    }
    ~HeldWriter() { join(); }
    HeldWriter(const HeldWriter&) = delete;
    HeldWriter& operator=(const HeldWriter&) = delete;

    // Lets the commit go and waits for the writer to end.
    void join()
    {
        m_hold.end();
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    CommitHold& m_hold;
    std::thread m_thread;
};

} // namespace corvellane::test
