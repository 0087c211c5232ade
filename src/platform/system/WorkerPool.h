#pragma once

class QThreadPool;

namespace corvellane {

// The program's own pools. Its work never runs on Qt's shared pool
// (QThreadPool::globalInstance()): Qt's raster engine splits large fills and
// line drawing over that pool and the GUI thread waits for the pieces, so a
// long job there freezes the window. Each pool has as many threads as the
// shared one; limiting the shared pool (a bench standing in for one core)
// limits these too. scripts/check-pools keeps src/ off the shared pool.

// Ordinary work off the GUI thread: a decode, a count, a pass over every photo.
QThreadPool* workerPool();

// Work that can take many seconds, such as reading and merging a peer's shared
// file of hundreds of megabytes: kept apart so it cannot hold up the short
// work of workerPool() (the import's thumbnails, the folder watcher's sort).
QThreadPool* longWorkPool();

} // namespace corvellane
