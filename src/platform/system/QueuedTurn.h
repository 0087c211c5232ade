#pragma once

#include <qcoro/qcorotask.h>

namespace corvellane {

// One turn of the event loop, taken even when nothing waits: what was queued
// meanwhile (progress texts, a window closing) runs first. Queued behind those
// events, not on a timer, so the order is certain.
QCoro::Task<> queuedTurn();

} // namespace corvellane
