#pragma once

#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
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
        state().thread = std::this_thread::get_id();
        state().released = false;
    }
    // True once the writer's commit waits; false after `timeoutMs` without it.
    bool waitUntilHeld(int timeoutMs = 20000)
    {
        std::unique_lock lock(state().mutex);
        return state().changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [] { return state().held; });
    }
    void release()
    {
        {
            std::lock_guard lock(state().mutex);
            state().released = true;
            state().held = false;
            state().thread = {};
        }
        state().changed.notify_all();
    }

private:
    struct State
    {
        std::mutex mutex;
        std::condition_variable changed;
        std::thread::id thread;
        bool held = false;
        bool released = false;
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

} // namespace corvellane::test
