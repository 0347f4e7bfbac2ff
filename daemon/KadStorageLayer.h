#pragma once
// The layer the database reaches its files through: SQLite's own for the
// system, with two things in front of it. The system's reason of a read,
// write or sync that failed is kept as the call returns, before the
// database's clean-up calls overwrite it, so a failed change is told as
// "Input/output error" rather than the database's "disk I/O error". And the
// calls ask the fault seam of platform/os (SystemFaults.h) first, so a test
// can fail the Nth write or sync of the database or its log.

namespace Kad {

// The layer's name, to open the database with (registered on first use);
// null when it cannot be, and the system's own serves.
const char* StorageLayerName();

// The system's reason (an errno value) of this thread's last file call of
// the database that failed, taken: 0 when there was none since.
int TakeLastStorageError();

}  // namespace Kad
