#pragma once

#include <memory>

namespace corvellane {

// The one way a coroutine (or a callback it leaves behind) learns that the
// object it runs for is gone: take a guard before the first co_await, check
// `*alive` after each one and leave when it reads false.
//
//     const auto alive = m_lifetime.guard();
//     co_await loading;
//     if (!*alive)
//         co_return;
//
// An owner whose destructor does any work calls end() first in it: a
// coroutine that work resumes (a cancel, a stop, a last save) then already
// sees the object gone, where a QPointer, cleared only in ~QObject, would not.
// Otherwise the Lifetime is its last member. Works for QObjects and plain
// classes alike; a QObject the coroutine does not own is held by QPointer.
// A flag meaning "cancelled" is no lifetime and stays apart. GUI thread only.
class Lifetime
{
public:
    // Shares the flag read-only; lives on in a coroutine's frame or a
    // callback's captures after the owner is gone.
    using Guard = std::shared_ptr<const bool>;

    Lifetime() = default;
    Lifetime(const Lifetime&) = delete;
    Lifetime& operator=(const Lifetime&) = delete;
    ~Lifetime() { end(); }

    Guard guard() const { return m_alive; }
    void end() { *m_alive = false; }

private:
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace corvellane
