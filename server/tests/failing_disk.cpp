/*
 * Installs, once per process, an SQLite VFS that becomes the default and wraps the default VFS
 * found at registration, so every database file opened afterwards goes through the shim functions
 * here. Each opened file is a ShimFile followed in the same allocation by the system's own file,
 * and each shim method forwards to that inner file. The exceptions are writes, refused while any
 * fault is set, and syncs, refused only for io. FailingDisk sets the shared atomic fault when
 * constructed and resets it to none when destroyed; the first construction performs the
 * registration.
 */
#include "failing_disk.hpp"

#include <atomic>
#include <cstdlib>
#include <mutex>

#include <sqlite3.h>

namespace veltrano::testing {

namespace {

// Read on every write and sync, possibly from threads SQLite runs on, and set by FailingDisk;
// being atomic, each call sees the latest value without a lock.
std::atomic<sqlite::StorageFault> fault{sqlite::StorageFault::none};

// The file as SQLite holds it: our methods first, the system's file after.
struct ShimFile {
    // Must stay the first member: SQLite passes a sqlite3_file* that the shim casts back to
    // ShimFile*, and it reads base.pMethods to find the shim methods.
    sqlite3_file base;
    // Points just past this struct, into the space reserved by szOsFile, where the system VFS
    // builds its own file.
    sqlite3_file* real;
};

sqlite3_vfs* system_vfs = nullptr;
sqlite3_vfs shim_vfs;
sqlite3_io_methods shim_methods;

// Precondition: `file` was opened by shim_open, so it really is a ShimFile.
sqlite3_file* real_of(sqlite3_file* file) {
    return reinterpret_cast<ShimFile*>(file)->real;
}

// Called only while a fault is set: full gives SQLITE_FULL, and any other fault gives a write I/O
// error.
int refused_write() {
    return fault.load() == sqlite::StorageFault::full ? SQLITE_FULL : SQLITE_IOERR_WRITE;
}

int shim_close(sqlite3_file* file) {
    return real_of(file)->pMethods->xClose(real_of(file));
}
int shim_read(sqlite3_file* file, void* out, int amount, sqlite3_int64 offset) {
    return real_of(file)->pMethods->xRead(real_of(file), out, amount, offset);
}
// Refuses before the inner file is touched, so no byte of the database, log or journal changes
// while the fault lasts.
int shim_write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
    if (fault.load() != sqlite::StorageFault::none)
        return refused_write();
    return real_of(file)->pMethods->xWrite(real_of(file), data, amount, offset);
}
int shim_truncate(sqlite3_file* file, sqlite3_int64 size) {
    return real_of(file)->pMethods->xTruncate(real_of(file), size);
}
// Only io fails a sync; with full, syncs still reach the system so SQLite can finish what it
// already wrote.
int shim_sync(sqlite3_file* file, int flags) {
    if (fault.load() == sqlite::StorageFault::io)
        return SQLITE_IOERR_FSYNC;
    return real_of(file)->pMethods->xSync(real_of(file), flags);
}
int shim_file_size(sqlite3_file* file, sqlite3_int64* size) {
    return real_of(file)->pMethods->xFileSize(real_of(file), size);
}
int shim_lock(sqlite3_file* file, int level) {
    return real_of(file)->pMethods->xLock(real_of(file), level);
}
int shim_unlock(sqlite3_file* file, int level) {
    return real_of(file)->pMethods->xUnlock(real_of(file), level);
}
int shim_check_reserved(sqlite3_file* file, int* out) {
    return real_of(file)->pMethods->xCheckReservedLock(real_of(file), out);
}
int shim_file_control(sqlite3_file* file, int op, void* arg) {
    return real_of(file)->pMethods->xFileControl(real_of(file), op, arg);
}
int shim_sector_size(sqlite3_file* file) {
    return real_of(file)->pMethods->xSectorSize(real_of(file));
}
int shim_device(sqlite3_file* file) {
    return real_of(file)->pMethods->xDeviceCharacteristics(real_of(file));
}
int shim_shm_map(sqlite3_file* file, int page, int size, int extend, void volatile** out) {
    return real_of(file)->pMethods->xShmMap(real_of(file), page, size, extend, out);
}
int shim_shm_lock(sqlite3_file* file, int offset, int n, int flags) {
    return real_of(file)->pMethods->xShmLock(real_of(file), offset, n, flags);
}
void shim_shm_barrier(sqlite3_file* file) {
    real_of(file)->pMethods->xShmBarrier(real_of(file));
}
int shim_shm_unmap(sqlite3_file* file, int remove) {
    return real_of(file)->pMethods->xShmUnmap(real_of(file), remove);
}
int shim_fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
    return real_of(file)->pMethods->xFetch(real_of(file), offset, amount, out);
}
int shim_unfetch(sqlite3_file* file, sqlite3_int64 offset, void* page) {
    return real_of(file)->pMethods->xUnfetch(real_of(file), offset, page);
}

// The memory SQLite hands in is szOsFile bytes long, which is sizeof(ShimFile) plus the system's
// size, so shim + 1 leaves exactly the system's share for the inner file.
int shim_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
    auto* shim = reinterpret_cast<ShimFile*>(file);
    shim->real = reinterpret_cast<sqlite3_file*>(shim + 1);
    // The system's result code is passed back unchanged, so failed opens behave as without the
    // shim.
    const int rc = system_vfs->xOpen(system_vfs, name, shim->real, flags, out_flags);
    // SQLite closes the file only when its methods are set.
    shim->base.pMethods = shim->real->pMethods != nullptr ? &shim_methods : nullptr;
    return rc;
}

// Everything but opening a file is the system's own.
void register_shim() {
    // nullptr asks for the current default; this must run before ours is registered as default, or
    // the shim would wrap itself.
    system_vfs = sqlite3_vfs_find(nullptr);
    shim_vfs = *system_vfs;
    shim_vfs.zName = "veltrano-failing-disk";
    // Reserves room for the shim header and the system file side by side, as shim_open lays them
    // out.
    shim_vfs.szOsFile = static_cast<int>(sizeof(ShimFile)) + system_vfs->szOsFile;
    shim_vfs.xOpen = shim_open;
    // Version 3 lets SQLite call the shared-memory and memory-map methods too, and each forwards
    // to the inner file; the entries follow the field order of sqlite3_io_methods.
    shim_methods = sqlite3_io_methods{3,
                                      shim_close,
                                      shim_read,
                                      shim_write,
                                      shim_truncate,
                                      shim_sync,
                                      shim_file_size,
                                      shim_lock,
                                      shim_unlock,
                                      shim_check_reserved,
                                      shim_file_control,
                                      shim_sector_size,
                                      shim_device,
                                      shim_shm_map,
                                      shim_shm_lock,
                                      shim_shm_barrier,
                                      shim_shm_unmap,
                                      shim_fetch,
                                      shim_unfetch};
    // The 1 makes this VFS the default for later opens; if registration fails no fault could be
    // injected, so the process stops.
    if (sqlite3_vfs_register(&shim_vfs, 1) != SQLITE_OK)
        std::abort();
}

}  // namespace

FailingDisk::FailingDisk(sqlite::StorageFault kind) {
    // Registered once, as the default: databases opened afterwards go
    // through it, and while no fault is set it changes nothing.
    static std::once_flag registered;
    // call_once keeps registration to a single run even when fixtures are constructed from several
    // threads.
    std::call_once(registered, register_shim);
    // Takes effect at once for files already open through the shim, since each write reads the
    // fault afresh.
    fault.store(kind);
}

FailingDisk::~FailingDisk() {
    // Clears whichever fault was set; the VFS stays registered and from then on only forwards.
    fault.store(sqlite::StorageFault::none);
}

}  // namespace veltrano::testing
