#pragma once

#include "tool/StartupContext.h"

// Starts the engine and opens the asset database; 0 on success.
int EngineStartup(StartupContext& context, const char* programPath, int argc, char** argv);
// Shuts down whatever start-up made, in reverse order; safe after a failed start-up.
void EngineShutdown(StartupContext& context);
