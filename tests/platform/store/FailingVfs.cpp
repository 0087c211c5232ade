/*
 * Puts a layer between SQLite and the platform's default VFS that forwards calls unchanged, except
 * that a write may be answered with SQLITE_IOERR_WRITE. Opening a file places the platform's own
 * file object behind a small wrapper in the same block of memory, and the file functions reach it
 * through that wrapper. The faults to consult sit in one process-wide pointer, set while a
 * FailingVfs lives and null otherwise, so the registered VFS outlasts the objects and simply
 * forwards between them. Registration happens once, at the first request for the name.
 */
#include "platform/store/FailingVfs.h"

#include <QString>

#include <sqlite3.h>

#include <atomic>

namespace corvellane::test {

namespace {

// Shared by all files of the VFS and atomic because SQLite may write on a thread other than the
// one that builds or destroys the FailingVfs. Null means that no write is refused.
std::atomic<WriteFaults*> currentFaults{nullptr};

struct FailingFile
{
    // Must stay the first member: SQLite only knows the sqlite3_file at the start of the block,
    // and the casts below turn that pointer into a FailingFile.
    sqlite3_file base;
    sqlite3_file* inner; // the platform's file, stored right after this struct
    const char* path; // SQLite keeps the name valid until the file closes
};

// Rounds the struct's size up to a multiple of 16 so that the platform's file starts on an aligned
// address. With 8-byte pointers the struct takes 24 bytes, and (24 + 15) & ~15 gives 32.
constexpr int innerOffset()
{
    return int((sizeof(FailingFile) + 15) & ~size_t(15));
}

sqlite3_file* innerOf(sqlite3_file* file)
{
    return reinterpret_cast<FailingFile*>(file)->inner;
}

// registerVfs() keeps the platform's VFS in pAppData. Forwarded calls must pass that one on, not
// the wrapper, because its functions expect their own structure.
sqlite3_vfs* innerVfs(sqlite3_vfs* vfs)
{
    return static_cast<sqlite3_vfs*>(vfs->pAppData);
}

int fileClose(sqlite3_file* file)
{
    return innerOf(file)->pMethods->xClose(innerOf(file));
}

int fileRead(sqlite3_file* file, void* data, int amount, sqlite3_int64 offset)
{
    return innerOf(file)->pMethods->xRead(innerOf(file), data, amount, offset);
}

// The one file operation that can fail on request. The faults are asked before anything is
// forwarded, so a refused write leaves the file untouched; truncating and syncing are not
// affected.
int fileWrite(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset)
{
    const auto* failing = reinterpret_cast<FailingFile*>(file);
    WriteFaults* faults = currentFaults.load();
    // SQLite opens temporary files without a name, so a null path is asked about as an empty one.
    if (faults && faults->refuses(QString::fromUtf8(failing->path ? failing->path : "")))
        return SQLITE_IOERR_WRITE;
    return innerOf(file)->pMethods->xWrite(innerOf(file), data, amount, offset);
}

int fileTruncate(sqlite3_file* file, sqlite3_int64 size)
{
    return innerOf(file)->pMethods->xTruncate(innerOf(file), size);
}

int fileSync(sqlite3_file* file, int flags)
{
    return innerOf(file)->pMethods->xSync(innerOf(file), flags);
}

int fileSize(sqlite3_file* file, sqlite3_int64* size)
{
    return innerOf(file)->pMethods->xFileSize(innerOf(file), size);
}

int fileLock(sqlite3_file* file, int level)
{
    return innerOf(file)->pMethods->xLock(innerOf(file), level);
}

int fileUnlock(sqlite3_file* file, int level)
{
    return innerOf(file)->pMethods->xUnlock(innerOf(file), level);
}

int fileCheckReservedLock(sqlite3_file* file, int* result)
{
    return innerOf(file)->pMethods->xCheckReservedLock(innerOf(file), result);
}

int fileControl(sqlite3_file* file, int op, void* arg)
{
    return innerOf(file)->pMethods->xFileControl(innerOf(file), op, arg);
}

int fileSectorSize(sqlite3_file* file)
{
    return innerOf(file)->pMethods->xSectorSize(innerOf(file));
}

int fileDeviceCharacteristics(sqlite3_file* file)
{
    return innerOf(file)->pMethods->xDeviceCharacteristics(innerOf(file));
}

// Shared memory and memory mapping go through the database file in WAL mode.
int fileShmMap(sqlite3_file* file, int region, int size, int extend, void volatile** out)
{
    return innerOf(file)->pMethods->xShmMap(innerOf(file), region, size, extend, out);
}

int fileShmLock(sqlite3_file* file, int offset, int n, int flags)
{
    return innerOf(file)->pMethods->xShmLock(innerOf(file), offset, n, flags);
}

void fileShmBarrier(sqlite3_file* file)
{
    innerOf(file)->pMethods->xShmBarrier(innerOf(file));
}

int fileShmUnmap(sqlite3_file* file, int deleteFlag)
{
    return innerOf(file)->pMethods->xShmUnmap(innerOf(file), deleteFlag);
}

int fileFetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out)
{
    return innerOf(file)->pMethods->xFetch(innerOf(file), offset, amount, out);
}

int fileUnfetch(sqlite3_file* file, sqlite3_int64 offset, void* page)
{
    return innerOf(file)->pMethods->xUnfetch(innerOf(file), offset, page);
}

// The entries are positional and must follow the order of sqlite3_io_methods. Version 3 lets
// SQLite call the shared memory functions and the fetch pair at the end.
const sqlite3_io_methods fileMethods = {
    3,
    fileClose,
    fileRead,
    fileWrite,
    fileTruncate,
    fileSync,
    fileSize,
    fileLock,
    fileUnlock,
    fileCheckReservedLock,
    fileControl,
    fileSectorSize,
    fileDeviceCharacteristics,
    fileShmMap,
    fileShmLock,
    fileShmBarrier,
    fileShmUnmap,
    fileFetch,
    fileUnfetch,
};

int vfsOpen(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags)
{
    auto* failing = reinterpret_cast<FailingFile*>(file);
    // SQLite calls xClose after a failed open if pMethods is set. It stays null until the open has
    // succeeded, so fileClose never runs on a half-opened file.
    failing->base.pMethods = nullptr;
    failing->inner = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + innerOffset());
    failing->inner->pMethods = nullptr;
    failing->path = name;
    const int rc = innerVfs(vfs)->xOpen(innerVfs(vfs), name, failing->inner, flags, outFlags);
    if (rc != SQLITE_OK) {
        // The same rule seen from the other side: an inner open that failed but set its methods
        // still has to be closed, and only this function knows of the inner file.
        if (failing->inner->pMethods)
            failing->inner->pMethods->xClose(failing->inner);
        return rc;
    }
    // The table above forwards the third version of the interface.
    if (failing->inner->pMethods->iVersion < 3) {
        // The inner file did open here, so it is closed before the failure is reported; SQLite
        // sees no methods on the outer file and will not do it.
        failing->inner->pMethods->xClose(failing->inner);
        return SQLITE_CANTOPEN;
    }
    failing->base.pMethods = &fileMethods;
    return SQLITE_OK;
}

int vfsDelete(sqlite3_vfs* vfs, const char* name, int syncDir)
{
    return innerVfs(vfs)->xDelete(innerVfs(vfs), name, syncDir);
}

int vfsAccess(sqlite3_vfs* vfs, const char* name, int flags, int* result)
{
    return innerVfs(vfs)->xAccess(innerVfs(vfs), name, flags, result);
}

int vfsFullPathname(sqlite3_vfs* vfs, const char* name, int size, char* out)
{
    return innerVfs(vfs)->xFullPathname(innerVfs(vfs), name, size, out);
}

int vfsRandomness(sqlite3_vfs* vfs, int size, char* out)
{
    return innerVfs(vfs)->xRandomness(innerVfs(vfs), size, out);
}

int vfsSleep(sqlite3_vfs* vfs, int microseconds)
{
    return innerVfs(vfs)->xSleep(innerVfs(vfs), microseconds);
}

int vfsCurrentTime(sqlite3_vfs* vfs, double* now)
{
    return innerVfs(vfs)->xCurrentTime(innerVfs(vfs), now);
}

int vfsGetLastError(sqlite3_vfs* vfs, int size, char* out)
{
    return innerVfs(vfs)->xGetLastError ? innerVfs(vfs)->xGetLastError(innerVfs(vfs), size, out) : 0;
}

int vfsCurrentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* now)
{
    return innerVfs(vfs)->xCurrentTimeInt64(innerVfs(vfs), now);
}

void* vfsDlOpen(sqlite3_vfs* vfs, const char* name)
{
    return innerVfs(vfs)->xDlOpen(innerVfs(vfs), name);
}

void vfsDlError(sqlite3_vfs* vfs, int size, char* message)
{
    innerVfs(vfs)->xDlError(innerVfs(vfs), size, message);
}

void (*vfsDlSym(sqlite3_vfs* vfs, void* handle, const char* symbol))(void)
{
    return innerVfs(vfs)->xDlSym(innerVfs(vfs), handle, symbol);
}

void vfsDlClose(sqlite3_vfs* vfs, void* handle)
{
    innerVfs(vfs)->xDlClose(innerVfs(vfs), handle);
}

int vfsSetSystemCall(sqlite3_vfs* vfs, const char* name, sqlite3_syscall_ptr call)
{
    return innerVfs(vfs)->xSetSystemCall(innerVfs(vfs), name, call);
}

sqlite3_syscall_ptr vfsGetSystemCall(sqlite3_vfs* vfs, const char* name)
{
    return innerVfs(vfs)->xGetSystemCall(innerVfs(vfs), name);
}

const char* vfsNextSystemCall(sqlite3_vfs* vfs, const char* name)
{
    return innerVfs(vfs)->xNextSystemCall(innerVfs(vfs), name);
}

// Fills in the wrapper from the default VFS and registers it, or returns null if that VFS is older
// than version 3, whose system call functions are forwarded too.
sqlite3_vfs* registerVfs()
{
    sqlite3_initialize();
    sqlite3_vfs* inner = sqlite3_vfs_find(nullptr);
    if (!inner || inner->iVersion < 3)
        return nullptr;
    // Static because SQLite keeps the pointer after registration.
    static sqlite3_vfs vfs;
    vfs.iVersion = 3;
    // SQLite allocates this many bytes per open file, so the size must cover the wrapper, its
    // padding and the platform's file behind it.
    vfs.szOsFile = innerOffset() + inner->szOsFile;
    vfs.mxPathname = inner->mxPathname;
    vfs.zName = "corvellane-test-failing";
    vfs.pAppData = inner;
    vfs.xOpen = vfsOpen;
    vfs.xDelete = vfsDelete;
    vfs.xAccess = vfsAccess;
    vfs.xFullPathname = vfsFullPathname;
    vfs.xDlOpen = vfsDlOpen;
    vfs.xDlError = vfsDlError;
    vfs.xDlSym = vfsDlSym;
    vfs.xDlClose = vfsDlClose;
    vfs.xRandomness = vfsRandomness;
    vfs.xSleep = vfsSleep;
    vfs.xCurrentTime = vfsCurrentTime;
    vfs.xGetLastError = vfsGetLastError;
    vfs.xCurrentTimeInt64 = vfsCurrentTimeInt64;
    vfs.xSetSystemCall = vfsSetSystemCall;
    vfs.xGetSystemCall = vfsGetSystemCall;
    vfs.xNextSystemCall = vfsNextSystemCall;
    if (sqlite3_vfs_register(&vfs, 0) != SQLITE_OK)
        return nullptr;
    return &vfs;
}

} // namespace

// The faults are held by pointer, so they must outlive this object. One FailingVfs at a time: a
// second would replace the first one's faults, and the end of either clears them.
FailingVfs::FailingVfs(WriteFaults& faults)
{
    currentFaults.store(&faults);
}

FailingVfs::~FailingVfs()
{
    currentFaults.store(nullptr);
}

const char* FailingVfs::name()
{
    // The static runs the registration once even when threads race for it, and a failure is
    // remembered as well: later calls return null again.
    static sqlite3_vfs* vfs = registerVfs();
    return vfs ? vfs->zName : nullptr;
}

} // namespace corvellane::test
