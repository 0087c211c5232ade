#pragma once

class QThreadPool;

namespace corvellane {

// The pool that bulk work runs on (reading a folder's files, a pass over
// every photo): as many threads as Qt's shared pool, which stays free, since
// Qt's raster engine splits large fills over the shared pool and the GUI
// thread waits for them. Limiting the shared pool limits this one too.
QThreadPool* workerPool();

} // namespace corvellane
