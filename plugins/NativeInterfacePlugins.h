#pragma once
// Native plug-in libraries of scripts: loaded by name from the
// installation's plug-in folder (bin/plugins/<name>.so), started through
// their entry point "KNIEntryPoint" and their "Init" function, and the native
// objects a script context holds released. Loads and releases run under one
// process-wide lock.

#include <cstdint>

#include "platform/kni/KorvexNativeInterface.h"

// The native objects a script context owns (0 when absent).
struct NativeInterfaceRecord {
  KNIObject first = nullptr;
  KNIObject second = nullptr;
};

// Loads bin/plugins/<name>.so by its full path and calls its entry point
// with context; on success calls the library's "Init" (its result is
// released unexamined) and returns the library object; the library then
// stays loaded for the life of the process. 0, with the library unloaded
// again, when it has no entry point or the entry point refuses. A name
// that could leave the plug-in folder (a separator or "..") or is empty is
// refused.
KNIObject LoadNativeInterfacePlugin(NativeInterfaceRecord* context, const char* name);

// Releases the record's second object, then its first, and clears both.
void ReleaseNativeInterfaceObjects(NativeInterfaceRecord* context);

// Counted native blocks: size bytes with the size kept in front; a
// process-wide total counts the bytes outstanding. Null on failure.
void* AllocCountedNative(uint32_t size);
// Null is ignored.
void FreeCountedNative(void* block);
uint32_t CountedNativeTotal();
