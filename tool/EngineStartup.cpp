#include "tool/EngineStartup.h"

// The engine and the database client are not in this build yet, so the
// database can never be opened and start-up fails as it would without one.
int EngineStartup(StartupContext&, const char*, int, char**) { return -1; }

void EngineShutdown(StartupContext&) {}
