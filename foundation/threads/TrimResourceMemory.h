#pragma once
// Lets go of cached engine resources and interned strings that nothing uses.
// The caches belong to the main thread: another thread only asks for a trim,
// which the main thread's next trim carries out.

// On the main thread: trims the resource and string caches and clears the
// request. On any other thread: only records the request.
void TrimResourceMemory();
// True while a trim asked for off the main thread has not yet happened.
bool IsResourceTrimRequested();
