#pragma once

namespace corvellane {

// An SQLite VFS that wraps the platform's own and gathers the writes SQLite
// makes to a write-ahead log into large writes.
//
// SQLite appends each page of a commit to the log with two small writes (the
// frame header, then the page); a commit of thousands of pages costs
// thousands of system calls. Here consecutive log writes collect in a buffer
// that reaches the file in one write when the transaction's commit frame is
// complete, before SQLite makes the frames visible to other connections, and
// before any other use of the log file (read, size, sync, truncate, close).
// A failed write is reported by the write that completes the commit frame, so
// the transaction fails as it would have without the buffer. Database files
// and journals pass through untouched.
class WalWriteBuffer
{
public:
    // Registers the VFS once (not as the default) and returns its name, or
    // nullptr when it cannot be registered; callers then use SQLite's default.
    static const char* vfsName();
    // The same over another registered VFS (a test's failing file system),
    // registered at the first call for that name; nullptr when it cannot be.
    static const char* vfsNameOver(const char* innerName);
};

} // namespace corvellane
