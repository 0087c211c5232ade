#include "platform/store/WalWriteBuffer.h"

#include <sqlite3.h>

#include <cstddef>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace corvellane {

namespace {

// The platform VFS writes at most 128 KiB - 1 bytes per call (larger writes
// fail as a full disk), so the buffer stays below that.
constexpr int kCapacity = 64 * 1024;
constexpr int kFrameHeader = 24; // bytes before each page in the log
constexpr int kLogHeader = 32; // bytes at the start of the log

struct BufferedLog
{
    sqlite3_file base; // SQLite's view; its methods are ours
    sqlite3_file* inner; // the platform's file, stored right after this struct
    char* buffer; // consecutive writes not yet in the file
    int used;
    sqlite3_int64 start; // file offset of buffer[0]
    bool commitPending; // the header of a commit frame is in; its page is next
};

sqlite3_vfs* innerVfs(sqlite3_vfs* vfs)
{
    return static_cast<sqlite3_vfs*>(vfs->pAppData);
}

BufferedLog* logOf(sqlite3_file* file)
{
    return reinterpret_cast<BufferedLog*>(file);
}

unsigned bigEndian32(const void* data)
{
    const auto* b = static_cast<const unsigned char*>(data);
    return (unsigned(b[0]) << 24) | (unsigned(b[1]) << 16) | (unsigned(b[2]) << 8) | unsigned(b[3]);
}

bool isPageSize(int size)
{
    return size >= 512 && size <= 65536 && (size & (size - 1)) == 0;
}

int flush(BufferedLog* log)
{
    if (log->used == 0)
        return SQLITE_OK;
    const int used = log->used;
    log->used = 0;
    // Whatever the outcome, the bytes leave the buffer: on failure SQLite
    // rolls the transaction back and writes those frames again.
    return log->inner->pMethods->xWrite(log->inner, log->buffer, used, log->start);
}

// ---- the log file ----------------------------------------------------------

int logClose(sqlite3_file* file)
{
    BufferedLog* log = logOf(file);
    const int flushed = flush(log);
    const int closed = log->inner->pMethods->xClose(log->inner);
    sqlite3_free(log->buffer);
    log->buffer = nullptr;
    return flushed != SQLITE_OK ? flushed : closed;
}

int logRead(sqlite3_file* file, void* data, int amount, sqlite3_int64 offset)
{
    BufferedLog* log = logOf(file);
    if (const int rc = flush(log); rc != SQLITE_OK)
        return rc;
    return log->inner->pMethods->xRead(log->inner, data, amount, offset);
}

int logWrite(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset)
{
    BufferedLog* log = logOf(file);
    // A frame is a header and a page, written apart or together; the header's
    // second word is the database size for the last frame of a transaction
    // and zero for every other frame.
    bool completesCommit = false;
    if (offset >= kLogHeader && amount == kFrameHeader) {
        log->commitPending = bigEndian32(static_cast<const char*>(data) + 4) != 0;
    } else if (offset >= kLogHeader && amount > kFrameHeader && isPageSize(amount - kFrameHeader)) {
        completesCommit = bigEndian32(static_cast<const char*>(data) + 4) != 0;
        log->commitPending = false;
    } else if (log->commitPending) {
        completesCommit = true;
        log->commitPending = false;
    }

    if (log->used > 0 && offset != log->start + log->used) {
        if (const int rc = flush(log); rc != SQLITE_OK)
            return rc;
    }
    if (!log->buffer && amount < kCapacity) {
        log->buffer = static_cast<char*>(sqlite3_malloc(kCapacity));
        log->used = 0;
    }
    if (!log->buffer || amount >= kCapacity) {
        if (const int rc = flush(log); rc != SQLITE_OK)
            return rc;
        return log->inner->pMethods->xWrite(log->inner, data, amount, offset);
    }
    if (log->used + amount > kCapacity) {
        if (const int rc = flush(log); rc != SQLITE_OK)
            return rc;
    }
    if (log->used == 0)
        log->start = offset;
    std::memcpy(log->buffer + log->used, data, size_t(amount));
    log->used += amount;
    // SQLite makes the frames visible right after the commit frame, through
    // shared memory this file never sees: they must be in the file by then.
    return completesCommit ? flush(log) : SQLITE_OK;
}

int logTruncate(sqlite3_file* file, sqlite3_int64 size)
{
    BufferedLog* log = logOf(file);
    if (const int rc = flush(log); rc != SQLITE_OK)
        return rc;
    return log->inner->pMethods->xTruncate(log->inner, size);
}

int logSync(sqlite3_file* file, int flags)
{
    BufferedLog* log = logOf(file);
    if (const int rc = flush(log); rc != SQLITE_OK)
        return rc;
    return log->inner->pMethods->xSync(log->inner, flags);
}

int logFileSize(sqlite3_file* file, sqlite3_int64* size)
{
    BufferedLog* log = logOf(file);
    if (const int rc = flush(log); rc != SQLITE_OK)
        return rc;
    return log->inner->pMethods->xFileSize(log->inner, size);
}

int logLock(sqlite3_file* file, int level)
{
    BufferedLog* log = logOf(file);
    if (const int rc = flush(log); rc != SQLITE_OK)
        return rc;
    return log->inner->pMethods->xLock(log->inner, level);
}

int logUnlock(sqlite3_file* file, int level)
{
    BufferedLog* log = logOf(file);
    if (const int rc = flush(log); rc != SQLITE_OK)
        return rc;
    return log->inner->pMethods->xUnlock(log->inner, level);
}

int logCheckReservedLock(sqlite3_file* file, int* result)
{
    BufferedLog* log = logOf(file);
    return log->inner->pMethods->xCheckReservedLock(log->inner, result);
}

int logFileControl(sqlite3_file* file, int op, void* arg)
{
    BufferedLog* log = logOf(file);
    if (const int rc = flush(log); rc != SQLITE_OK)
        return rc;
    return log->inner->pMethods->xFileControl(log->inner, op, arg);
}

int logSectorSize(sqlite3_file* file)
{
    BufferedLog* log = logOf(file);
    return log->inner->pMethods->xSectorSize(log->inner);
}

int logDeviceCharacteristics(sqlite3_file* file)
{
    BufferedLog* log = logOf(file);
    return log->inner->pMethods->xDeviceCharacteristics(log->inner);
}

// Version 1 only: SQLite maps shared memory and pages through the database
// file, never through its log.
const sqlite3_io_methods logMethods = {
    1,
    logClose,
    logRead,
    logWrite,
    logTruncate,
    logSync,
    logFileSize,
    logLock,
    logUnlock,
    logCheckReservedLock,
    logFileControl,
    logSectorSize,
    logDeviceCharacteristics,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// ---- the VFS ---------------------------------------------------------------

constexpr int innerOffset()
{
    return int((sizeof(BufferedLog) + 15) & ~size_t(15));
}

int vfsOpen(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags)
{
    sqlite3_vfs* inner = innerVfs(vfs);
    if (!(flags & SQLITE_OPEN_WAL))
        return inner->xOpen(inner, name, file, flags, outFlags); // the file is large enough for it
    BufferedLog* log = logOf(file);
    log->base.pMethods = nullptr;
    log->inner = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + innerOffset());
    log->inner->pMethods = nullptr;
    log->buffer = nullptr;
    log->used = 0;
    log->start = 0;
    log->commitPending = false;
    const int rc = inner->xOpen(inner, name, log->inner, flags, outFlags);
    if (rc != SQLITE_OK) {
        if (log->inner->pMethods)
            log->inner->pMethods->xClose(log->inner);
        return rc;
    }
    if (log->inner->pMethods->iVersion < 1) {
        log->inner->pMethods->xClose(log->inner);
        return SQLITE_CANTOPEN;
    }
    log->base.pMethods = &logMethods;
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

// One buffering VFS per file system beneath it, kept for the process.
struct Registered
{
    sqlite3_vfs vfs{};
    std::string name;
};

sqlite3_vfs* registerVfs(sqlite3_vfs* inner, std::string name)
{
    // The forwarding below covers the third version of the interface.
    if (!inner || inner->iVersion < 3)
        return nullptr;
    auto* registered = new Registered; // lives as long as the process: SQLite keeps the pointer
    registered->name = std::move(name);
    sqlite3_vfs& vfs = registered->vfs;
    vfs.iVersion = 3;
    vfs.szOsFile = innerOffset() + inner->szOsFile;
    vfs.mxPathname = inner->mxPathname;
    vfs.zName = registered->name.c_str();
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
    if (sqlite3_vfs_register(&vfs, 0) != SQLITE_OK) {
        delete registered;
        return nullptr;
    }
    return &vfs;
}

} // namespace

const char* WalWriteBuffer::vfsName()
{
    static sqlite3_vfs* vfs = [] {
        sqlite3_initialize();
        return registerVfs(sqlite3_vfs_find(nullptr), "corvellane-wal-buffer");
    }();
    return vfs ? vfs->zName : nullptr;
}

const char* WalWriteBuffer::vfsNameOver(const char* innerName)
{
    if (!innerName)
        return nullptr;
    static std::mutex mutex;
    static std::map<std::string, sqlite3_vfs*> byInner;
    const std::lock_guard<std::mutex> lock(mutex);
    const auto found = byInner.find(innerName);
    if (found != byInner.end())
        return found->second ? found->second->zName : nullptr;
    sqlite3_initialize();
    sqlite3_vfs* vfs = registerVfs(sqlite3_vfs_find(innerName), std::string("corvellane-wal-buffer:") + innerName);
    byInner.emplace(innerName, vfs);
    return vfs ? vfs->zName : nullptr;
}

} // namespace corvellane
