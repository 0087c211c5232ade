#pragma once

#include "support/WriteFaults.h"

namespace corvellane::test {

// An SQLite VFS over the platform's own that refuses the writes a
// WriteFaults names, as a full or failing disk would (SQLITE_IOERR_WRITE).
// Put the store's write buffer over it, so a refused write of the log
// reaches the buffer as a real one would:
//     WriteFaults faults;
//     FailingVfs failing(faults);
//     ModelContainer::open(schema, {path, false, WalWriteBuffer::vfsNameOver(FailingVfs::name())});
// While the object lives, every file of the VFS asks `faults`.
class FailingVfs
{
public:
    explicit FailingVfs(WriteFaults& faults);
    ~FailingVfs();
    FailingVfs(const FailingVfs&) = delete;
    FailingVfs& operator=(const FailingVfs&) = delete;

    // Registers the VFS at the first call (not as the default).
    static const char* name();
};

} // namespace corvellane::test
