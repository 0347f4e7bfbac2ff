#include "daemon/KadStorageLayer.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/os/SystemFaults.h"

namespace Kad {

namespace {

constexpr const char* kLayerName = "korvex-storage";

thread_local int t_lastError = 0;

// A call of the system's layer that failed keeps its errno at once.
int Kept(int rc) {
  if (rc != SQLITE_OK && (rc & 0xFF) != SQLITE_BUSY && (rc & 0xFF) != SQLITE_LOCKED && errno != 0) t_lastError = errno;
  return rc;
}

// Ours in front, the system's layer's file behind it. The database hands
// out room aligned for pointers only, so ours asks no more of it, and its
// size keeps the file behind it aligned the same way.
struct FaultyFile {
  sqlite3_file base;
  const char* path;
  sqlite3_file* real;
};
static_assert(sizeof(FaultyFile) % alignof(sqlite3_file) == 0 && alignof(FaultyFile) <= alignof(void*));

sqlite3_vfs g_system{};
sqlite3_vfs g_layer{};

sqlite3_file* Real(sqlite3_file* file) { return reinterpret_cast<FaultyFile*>(file)->real; }

// The error the seam gives a call on the file, left in errno where the
// system's layer reads its last error.
int Injected(sqlite3_file* file, OSSupport::SystemCall call) {
  const char* path = reinterpret_cast<FaultyFile*>(file)->path;
  const int error = OSSupport::InjectedFault(call, path ? path : "");
  if (error) errno = t_lastError = error;
  return error;
}

int Close(sqlite3_file* file) {
  sqlite3_file* real = Real(file);
  const int rc = real->pMethods ? real->pMethods->xClose(real) : SQLITE_OK;
  file->pMethods = nullptr;
  return rc;
}
int Read(sqlite3_file* file, void* to, int n, sqlite3_int64 at) {
  if (Injected(file, OSSupport::SystemCall::kRead)) return SQLITE_IOERR_READ;
  const int rc = Real(file)->pMethods->xRead(Real(file), to, n, at);
  // A short read is no failure of the system.
  return rc == SQLITE_IOERR_SHORT_READ ? rc : Kept(rc);
}
int Write(sqlite3_file* file, const void* from, int n, sqlite3_int64 at) {
  if (const int error = Injected(file, OSSupport::SystemCall::kWrite))
    return error == ENOSPC || error == EDQUOT ? SQLITE_FULL : SQLITE_IOERR_WRITE;
  return Kept(Real(file)->pMethods->xWrite(Real(file), from, n, at));
}
int Truncate(sqlite3_file* file, sqlite3_int64 size) { return Kept(Real(file)->pMethods->xTruncate(Real(file), size)); }
int Sync(sqlite3_file* file, int flags) {
  if (Injected(file, OSSupport::SystemCall::kMakeDurable)) return SQLITE_IOERR_FSYNC;
  return Kept(Real(file)->pMethods->xSync(Real(file), flags));
}
int FileSize(sqlite3_file* file, sqlite3_int64* size) { return Real(file)->pMethods->xFileSize(Real(file), size); }
int Lock(sqlite3_file* file, int level) { return Real(file)->pMethods->xLock(Real(file), level); }
int Unlock(sqlite3_file* file, int level) { return Real(file)->pMethods->xUnlock(Real(file), level); }
int CheckReservedLock(sqlite3_file* file, int* out) {
  return Real(file)->pMethods->xCheckReservedLock(Real(file), out);
}
int FileControl(sqlite3_file* file, int op, void* arg) { return Real(file)->pMethods->xFileControl(Real(file), op, arg); }
int SectorSize(sqlite3_file* file) { return Real(file)->pMethods->xSectorSize(Real(file)); }
int DeviceCharacteristics(sqlite3_file* file) { return Real(file)->pMethods->xDeviceCharacteristics(Real(file)); }
int ShmMap(sqlite3_file* file, int page, int size, int extend, void volatile** out) {
  return Real(file)->pMethods->xShmMap(Real(file), page, size, extend, out);
}
int ShmLock(sqlite3_file* file, int offset, int n, int flags) {
  return Real(file)->pMethods->xShmLock(Real(file), offset, n, flags);
}
void ShmBarrier(sqlite3_file* file) { Real(file)->pMethods->xShmBarrier(Real(file)); }
int ShmUnmap(sqlite3_file* file, int deleteFlag) { return Real(file)->pMethods->xShmUnmap(Real(file), deleteFlag); }
// No memory-mapped reads: every read goes through Read.
int Fetch(sqlite3_file*, sqlite3_int64, int, void** out) {
  *out = nullptr;
  return SQLITE_OK;
}
int Unfetch(sqlite3_file*, sqlite3_int64, void*) { return SQLITE_OK; }

const sqlite3_io_methods kMethods = {3,        Close,    Read,      Write,   Truncate,          Sync,
                                     FileSize, Lock,     Unlock,    CheckReservedLock, FileControl, SectorSize,
                                     DeviceCharacteristics, ShmMap, ShmLock, ShmBarrier, ShmUnmap, Fetch, Unfetch};

int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
  auto* faulty = reinterpret_cast<FaultyFile*>(file);
  faulty->path = name;
  faulty->real = reinterpret_cast<sqlite3_file*>(faulty + 1);
  faulty->real->pMethods = nullptr;
  file->pMethods = nullptr;
  if (name && Injected(file, OSSupport::SystemCall::kOpen)) return SQLITE_CANTOPEN;
  const int rc = Kept(g_system.xOpen(&g_system, name, faulty->real, flags, outFlags));
  // Closed through ours even when the open failed half way.
  file->pMethods = &kMethods;
  return rc;
}

}  // namespace

int TakeLastStorageError() {
  const int error = t_lastError;
  t_lastError = 0;
  return error;
}

const char* StorageLayerName() {
  static std::once_flag made;
  static bool registered = false;
  std::call_once(made, [] {
    const sqlite3_vfs* system = sqlite3_vfs_find(nullptr);
    if (!system) return;
    g_system = *system;
    g_layer = *system;
    g_layer.szOsFile = static_cast<int>(sizeof(FaultyFile)) + system->szOsFile;
    g_layer.zName = kLayerName;
    g_layer.pNext = nullptr;
    g_layer.xOpen = Open;
    registered = sqlite3_vfs_register(&g_layer, 0) == SQLITE_OK;
  });
  return registered ? kLayerName : nullptr;
}

}  // namespace Kad
