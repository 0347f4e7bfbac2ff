#pragma once

#include <cstddef>
#include <cstdint>

#include "tool/StartupContext.h"

// The caller's working folder, saved by start-up before it makes the
// program's folder the working folder; commands that take paths relative to
// where the user started the program change back to it. Empty until saved.
constexpr size_t kSavedWorkingFolderRoom = 4096;
extern char SavedWorkingFolder[kSavedWorkingFolderRoom];

// The option words start-up reads from every process argument (any case).
struct StartupOptions {
  bool noRender = false;     // "norender"
  bool zunLog = false;       // "-zunlog"
  bool noKadClient = false;  // "-nokadclient"
};
StartupOptions ReadStartupOptions(int argc, char** argv);
// The engine's option text for those options.
const char* EngineOptionText(const StartupOptions& options);

// Starts the engine and opens the asset database: 0 on success, 255 on
// failure (whatever start-up reached stays for EngineShutdown). The reasons
// it knows are written to the error stream.
uint8_t EngineStartup(StartupContext& context, const char* programPath, int argc, char** argv);
// Takes down whatever start-up made, in its fixed order; safe after a failed
// or partial start-up, and a second call does nothing more. Always false.
bool EngineShutdown(StartupContext& context);
